// The mix editor over real files on the no-audio device and the virtual
// clock: the lanes' offsets on the common time line, a transition dragged
// with the mouse, undo and redo of it, snapshots of another entry count,
// and the audition playing the changed transition where it was set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <array>
#include <tuple>
#include <atomic>
#include <thread>

#include "GUITestSupport.h"
#include "app/BaseModule.h"
#include "app/FileManager.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/DSPPluginClasses.h"
#include "interfaces/Configuration.h"
#include "framework/Enum.h"
#include "gui/GUIHelpers.h"
#include "editors/MixEditor.h"
#include "editors/MixEditorModule.h"
#include "editors/MultiItemEditor.h"
#include "interfaces/Playout.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/FilePlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

using TCueState = std::array<double, CUE_POSITION_COUNT>;

class MixEditorTest : public PlaybackFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    // The audition reads every entry's file through the file manager.
    AddFileManagerServiceCreator(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      // The built-in effects, file effects among them.
      RegisterBuiltInDSPPlugins(TRef<IFactory>(factory.get()));
      return TRef<IFactory>(factory.get());
    };
  }
  void TearDown() override {
    if (fForm) RunWithClock([&] { fForm.reset(); });
    ProcessEvents();
    PlaybackFixture::TearDown();
  }
  // Runs iCall in the GUI thread while virtual time moves on in another
  // (building and starting the audition may wait on the program's clock).
  template <class F>
  void RunWithClock(F&& iCall) {
    std::atomic<bool> done{false};
    // The GUI thread waits outside the clock's view meanwhile: time moves on
    // without waiting long for it to settle.
    fClock->SetSettleTimeout(20);
    std::thread ticker([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fClock->Advance(10);
      }
    });
    std::exception_ptr error;
    try {
      iCall();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    ticker.join();
    fClock->SetSettleTimeout(10000);
    if (error) std::rethrow_exception(error);
  }

  // Three items whose audio is a constant level each (0.1, 0.2, 0.3), so
  // the mix tells when each one begins: a four-minute first item, a second
  // one with a cue-in of 2 s, a third one.
  TRef<IPlaylist> ThreeItems() {
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
    playlist->Add(TRef<IInterface>(LevelItem("First", 240, 0.1f).get()));
    playlist->Add(TRef<IInterface>(LevelItem("Second", 40, 0.2f, {{ptCueIn, 2}}).get()));
    playlist->Add(TRef<IInterface>(LevelItem("Third", 20, 0.3f).get()));
    return TRef<IPlaylist>(playlist.get());
  }
  TMixEditorForm& Form(const TRef<IPlaylist>& iPlaylist) {
    fForm = std::make_unique<TMixEditorForm>(nullptr, Inst());
    fForm->SetPlaylist(iPlaylist);
    fForm->resize(1000, 520);
    fForm->show();
    ProcessEvents();
    return *fForm;
  }
  static std::vector<TCueState> CueStates(const TRef<IPlaylist>& iPlaylist) {
    std::vector<TCueState> result;
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) {
      TCueState state{};
      for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) state[p] = iPlaylist->GetItem(i)->GetCuePosition(TCuePositionType(p));
      result.push_back(state);
    }
    return result;
  }
  // A left-button drag through real mouse events, in steps of 10 columns.
  static void Drag(QWidget* iWidget, QPoint iFrom, QPoint iTo) {
    QTest::mousePress(iWidget, Qt::LeftButton, {}, iFrom);
    const int steps = std::max(1, std::abs(iTo.x() - iFrom.x()) / 10);
    for (int s = 1; s <= steps; ++s) {
      const QPoint at(iFrom.x() + (iTo.x() - iFrom.x()) * s / steps, iFrom.y() + (iTo.y() - iFrom.y()) * s / steps);
      QTest::mouseMove(iWidget, at);
    }
    QTest::mouseRelease(iWidget, Qt::LeftButton, {}, iTo);
    ProcessEvents();
  }

  // A recorded voice track: a WAV file of the constant level iLevel held
  // in memory under a "ram:" name.
  TRef<IPlaylistItem> MemoryItem(const std::string& iTitle, double iSeconds, float iLevel) {
    const std::string path = (fDir.Path() / (iTitle + ".wav")).string();
    WriteFloatWav(path, 44100, 2, uint64_t(iSeconds * 44100), [iLevel](uint64_t, uint32_t) { return iLevel; });
    TRef<TStreamFileData> data = MakeRef<TStreamFileData>(std::make_unique<TMemoryStream>());
    const std::string bytes = ReadFileBytes(path);
    data->Append(bytes.data(), int32_t(bytes.size()));
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
    item->SetFilename("ram:VoiceTrack-{" + iTitle + "}.wav");
    item->SetRAMFileData(TRef<IFileData>(data.get()));
    item->SetTitle(iTitle);
    item->SetDuration(iSeconds);
    return TRef<IPlaylistItem>(item.get());
  }
  // The first sample of a 32-bit float WAV file's data chunk.
  static float FirstFloatSample(const TRef<IFileData>& iData) {
    std::string bytes(size_t(std::min<int64_t>(iData->GetSize(), 4096)), '\0');
    bytes.resize(size_t(std::max(0, iData->Read(0, bytes.data(), int32_t(bytes.size())))));
    const size_t at = bytes.find("data");
    float sample = 0;
    if (at != std::string::npos && at + 12 <= bytes.size()) std::memcpy(&sample, bytes.data() + at + 8, sizeof sample);
    return sample;
  }
  // The actions of the editor's context menu opened by a right click at
  // iAt: each visible top-level entry with its visible sub-entries; iPick
  // (a sub-entry's text) is chosen from the menu when given.
  std::vector<std::pair<std::string, std::vector<std::string>>> ContextMenu(TMultiWaveformEditor& iEditor, QPoint iAt,
                                                                          const std::string& iPick = {}) {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    QTimer::singleShot(0, [&] {
      QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      QAction* picked = nullptr;
      for (QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        std::vector<std::string> inner;
        if (QMenu* sub = action->menu())
          for (QAction* a : sub->actions()) {
            if (!a->isVisible()) continue;
            if (a->menu())
              for (QAction* b : a->menu()->actions()) {
                inner.push_back(a->text().toStdString() + "/" + b->text().toStdString());
                if (b->text().toStdString() == iPick) picked = b;
              }
            else
              inner.push_back(a->text().toStdString());
            if (a->text().toStdString() == iPick) picked = a;
          }
        entries.emplace_back(action->text().toStdString(), inner);
      }
      menu->close();
      if (picked) picked->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, iAt, iEditor.mapToGlobal(iAt));
    QApplication::sendEvent(&iEditor, &event);
    ProcessEvents();
    return entries;
  }

  std::unique_ptr<TMixEditorForm> fForm;
};

TEST_F(MixEditorTest, EachLaneStartsWhereThePreviousItemHandsOver) {
  // The first item hands over at its fade-out (170 s), the second one's
  // cue-in (2 s) lies there: its time 0 is at 168 s.
  TRef<IPlaylist> playlist = ThreeItems();
  playlist->GetItem(0)->SetCuePosition(ptFadeOut, 170);
  TMixEditorForm& form = Form(playlist);
  TMultiWaveformEditor& editor = *form.WaveformEditor();
  ASSERT_EQ(editor.LaneCount(), 3);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(0), 0);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 168);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(2), 208);
  EXPECT_DOUBLE_EQ(editor.TotalDuration(), 228);
  // A start-next before the cue-in is not looked at; one after it wins over
  // the fade-out.
  struct TCase {
    double StartNext;
    double Expected;
  };
  playlist->GetItem(0)->SetCuePosition(ptCueIn, 10);
  for (const TCase& c : {TCase{5, 168}, TCase{150, 148}}) {
    playlist->GetItem(0)->SetCuePosition(ptStartNext, c.StartNext);
    ProcessEvents();
    SCOPED_TRACE(c.StartNext);
    EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), c.Expected);
  }
  // An entry that cannot be cued is refused, leaving no lanes.
  TRef<TPlaylist> bad = CreateObject<TPlaylist>(Inst());
  bad->Add(TRef<IInterface>(CreatePlaylistItemByClassID(Inst(), "Break").get()));
  EXPECT_THROW(editor.SetPlaylist(TRef<IPlaylist>(bad.get())), Exception);
  EXPECT_EQ(editor.LaneCount(), 0);
}

TEST_F(MixEditorTest, DraggingTheSecondItemSetsTheStartNextWithUndoRedoAndPlaysTheTransitionThere) {
  TRef<IPlaylist> playlist = ThreeItems();
  TMixEditorForm& form = Form(playlist);
  TMultiWaveformEditor& editor = *form.WaveformEditor();
  ASSERT_EQ(editor.LaneCount(), 3);
  // Without a start-next the first item plays to its end: the second one's
  // cue-in lies at 240 s, its time 0 at 238 s.
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 238);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(2), 278);
  const std::vector<TCueState> before = CueStates(playlist);
  // Two columns per second from 100 s on: column x shows 100 + x / 2 seconds.
  ASSERT_EQ(editor.width() % 2, 0) << "an even width keeps the resolution exact";
  editor.ZoomTo(100, editor.width() / 2.0);
  editor.Refresh();
  ASSERT_DOUBLE_EQ(editor.Resolution(), 2.0);
  ASSERT_EQ(editor.ColumnOf(250), 300);
  const int y = editor.LaneRect(1).center().y();
  ASSERT_TRUE(editor.LaneWaveformRect(1).contains(300, y));
  // The second item grabbed at 250 s and moved 70 s to the left: its time 0
  // comes to 168 s of the first item, whose start-next becomes 240 − 70.
  Drag(&editor, QPoint(300, y), QPoint(160, y));
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), 170);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 168);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(2), 208);
  EXPECT_EQ(form.UndoCount(), 1);
  EXPECT_EQ(form.RedoCount(), 0);
  const std::vector<TCueState> after = CueStates(playlist);
  // The start-next marker of the first item stands at 170 s (column 140)
  // over its lane; the second lane's waveform begins at 168 s (column 136).
  editor.Refresh();
  QImage shot = form.grab().toImage();
  KeepReferenceImage(shot, "MixEditor_Transition");
  const QPoint lane0 = editor.mapTo(&form, editor.LaneRect(0).topLeft());
  EXPECT_EQ(QColor(shot.pixel(lane0.x() + 140, lane0.y() + 2)),
            ToQColor(GetCueGroupColor(GetCuePositionGroup(ptStartNext))));
  EXPECT_EQ(editor.LaneWaveformRect(1).left(), 136);

  // Undo and redo restore both states exactly, through the buttons.
  QTest::mouseClick(form.Button("btnUndo"), Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(CueStates(playlist), before);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 238);
  EXPECT_EQ(form.UndoCount(), 0);
  EXPECT_EQ(form.RedoCount(), 1);
  EXPECT_FALSE(form.Button("btnUndo")->isEnabled());
  QTest::mouseClick(form.Button("btnRedo"), Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(CueStates(playlist), after);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 168);
  EXPECT_EQ(form.UndoCount(), 1);
  EXPECT_EQ(form.RedoCount(), 0);

  // The changed playlist plays the transition at 170 s: from 165 s the
  // first item is heard (level 0.1), five seconds later the second one joins
  // (0.2 more).
  TOnsetListener listener(Mixer());
  RunWithClock([&] { form.PlayFrom(165); });
  ASSERT_TRUE(form.SourceControl());
  for (int i = 0; i < 80; ++i) fClock->Advance(100);
  const std::vector<TOnsetListener::TOnset> onsets = listener.Onsets();
  ASSERT_GE(onsets.size(), 2u);
  EXPECT_NEAR(onsets[0].Rise, 0.1f, 0.01f);
  EXPECT_NEAR(onsets[1].Rise, 0.2f, 0.01f);
  EXPECT_EQ(onsets[1].Frame - onsets[0].Frame, uint64_t(5 * 44100));
  RunWithClock([&] { form.Pause(); });
}

TEST_F(MixEditorTest, SpacePlaysAndPausesWhereverTheFocusIsInTheWindow) {
  TRef<IPlaylist> playlist = ThreeItems();
  TMixEditorForm& form = Form(playlist);
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  // A click on a tool bar button, then Space: the audition starts, the
  // button is not pressed again.
  QTest::mouseClick(form.Button("btnZoomIn"), Qt::LeftButton);
  ProcessEvents();
  const double zoomed = form.WaveformEditor()->Resolution();
  auto space = [&] {
    QWidget* focused = QApplication::focusWidget();
    RunWithClock([&] { QTest::keyClick(focused ? focused : &form, Qt::Key_Space); });
    ProcessEvents();
  };
  space();
  ASSERT_TRUE(form.SourceControl());
  EXPECT_EQ(form.SourceControl()->GetState(), scsPlaying);
  EXPECT_DOUBLE_EQ(form.WaveformEditor()->Resolution(), zoomed);
  space();
  EXPECT_EQ(form.SourceControl()->GetState(), scsPaused);
  // The same with the focus in the waveform editor.
  QTest::mouseClick(form.WaveformEditor(), Qt::LeftButton, {}, QPoint(5, 5));
  form.WaveformEditor()->setFocus();
  ProcessEvents();
  space();
  EXPECT_EQ(form.SourceControl()->GetState(), scsPlaying);
  RunWithClock([&] { form.Pause(); });
}

TEST_F(MixEditorTest, MarkerEnvelopeAndShiftDragsAreWrittenOnReleaseAndReported) {
  TRef<TPlaylist> list = CreateObject<TPlaylist>(Inst());
  list->Add(TRef<IInterface>(LevelItem("A", 100, 0.1f).get()));
  list->Add(TRef<IInterface>(LevelItem("B", 50, 0.2f, {{ptCueIn, 5}}).get()));
  list->Add(TRef<IInterface>(LevelItem("C", 20, 0.3f).get()));
  TRef<IPlaylist> playlist(list.get());
  TMultiWaveformEditor editor(nullptr, Inst());
  std::vector<std::string> reports;
  editor.SetOnAfterOperation(
      [&](TMultiWaveformEditor*, const std::string& iDescription, int32_t iIndex) {
        reports.push_back(iDescription);
        EXPECT_EQ(iIndex, -1);
      });
  editor.resize(800, 400);
  editor.SetPlaylist(playlist);
  editor.show();
  ProcessEvents();
  editor.ZoomTo(0, 400);  // two columns per second from 0 s
  editor.Refresh();
  ASSERT_DOUBLE_EQ(editor.PlaybackOffset(1), 95);
  TRef<IPlaylistItem> b = playlist->GetItem(1);
  const int yB = editor.LaneRect(1).center().y();
  // B's cue-in (100 s on the time line, column 200) dragged 10 s later: B and
  // C move along while dragging; the cue-in changes on release only.
  QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(200, yB));
  QTest::mouseMove(&editor, QPoint(210, yB));
  QTest::mouseMove(&editor, QPoint(220, yB));
  EXPECT_DOUBLE_EQ(b->GetCuePosition(ptCueIn), 5);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 85);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(2), 135);
  QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(220, yB));
  EXPECT_DOUBLE_EQ(b->GetCuePosition(ptCueIn), 15);
  editor.Refresh();
  // Dragged out of its lane and released there, the marker is cleared.
  const int yA = editor.LaneRect(0).center().y();
  QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(200, yB));
  QTest::mouseMove(&editor, QPoint(200, yA));
  QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(200, yA));
  EXPECT_DOUBLE_EQ(b->GetCuePosition(ptCueIn), 0);
  EXPECT_DOUBLE_EQ(editor.PlaybackOffset(1), 100);
  editor.Refresh();
  // The envelope line of B (0 dB: the lane's top row) pulled down to half
  // the height adds a point of about -6 dB on release.
  const QRect laneB = editor.LaneRect(1);
  const int x = editor.ColumnOf(100 + 20);
  QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(x, laneB.top()));
  QTest::mouseMove(&editor, QPoint(x + 5, laneB.top() + laneB.height() / 4));
  EXPECT_EQ(b->GetVolumeEnvelope()->GetCount(), 0);
  QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(x + 5, laneB.top() + laneB.height() / 4));
  ASSERT_EQ(b->GetVolumeEnvelope()->GetCount(), 1);
  EXPECT_NEAR(b->GetVolumeEnvelope()->GetItem(0)->GetPosition(), 22.5, 0.51);
  EXPECT_NEAR(b->GetVolumeEnvelope()->GetItem(0)->GetValue(), -6.0, 0.3);
  editor.Refresh();
  // With Shift the transition gesture sets the fade-out of the item before.
  const int yC = editor.LaneRect(2).center().y();
  const int from = editor.ColumnOf(editor.PlaybackOffset(2) + 10);
  QTest::mousePress(&editor, Qt::LeftButton, Qt::ShiftModifier, QPoint(from, yC));
  QMouseEvent move(QEvent::MouseMove, QPointF(from - 20, yC), editor.mapToGlobal(QPointF(from - 20, yC)),
                   Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(&editor, &move);
  QTest::mouseRelease(&editor, Qt::LeftButton, Qt::ShiftModifier, QPoint(from - 20, yC));
  EXPECT_DOUBLE_EQ(b->GetCuePosition(ptFadeOut), 40);
  EXPECT_DOUBLE_EQ(b->GetCuePosition(ptStartNext), 0);
  EXPECT_EQ(reports, (std::vector<std::string>{"Move Cue In", "Delete Cue In", "Add envelope point", "Set Fade Out"}));
}

TEST_F(MixEditorTest, ARampOverlayLandsTheRampOnThePreviousEndAndTheViewZoomsToTheFirstMixPoint) {
  struct TCase {
    double Ramp;            // the second item's ramp 1 (its cue-in is 5 s)
    double StartNext;       // the first item's start-next afterwards
    double EnvelopeRamp;    // where the envelope rises to full level
  };
  // The first item plays from 10 s to 100 s: a ramp 10 s into the second
  // item overlaps 10 s; one of 100 s is cut to the 90 s there are.
  for (const TCase& c : {TCase{15, 90, 15}, TCase{105, 10, 95}}) {
    SCOPED_TRACE(c.Ramp);
    TRef<TPlaylist> list = CreateObject<TPlaylist>(Inst());
    list->Add(TRef<IInterface>(LevelItem("A", 100, 0.1f, {{ptCueIn, 10}}).get()));
    list->Add(TRef<IInterface>(LevelItem("B", 150, 0.2f, {{ptCueIn, 5}, {ptRamp1, c.Ramp}}).get()));
    TRef<IPlaylist> playlist(list.get());
    TMixEditorForm& form = Form(playlist);
    form.WaveformEditor()->ApplyRampOverlay(1, ptRamp1, "Ramp 1 overlay");
    EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), c.StartNext);
    TRef<IEnvelope> envelope = playlist->GetItem(1)->GetVolumeEnvelope();
    ASSERT_EQ(envelope->GetCount(), 3);
    std::vector<std::tuple<std::string, double, float>> points;
    for (int32_t i = 0; i < envelope->GetCount(); ++i) {
      TRef<IEnvelopePoint> point = envelope->GetItem(i);
      points.emplace_back(point->GetTag(), point->GetPosition(), point->GetValue());
    }
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return std::get<1>(a) < std::get<1>(b); });
    EXPECT_EQ(points, (std::vector<std::tuple<std::string, double, float>>{
                          {"#ramp_in#", 0.0, -6.0f},
                          {"#ramp_fade#", c.EnvelopeRamp - 0.25, -6.0f},
                          {"#ramp_full#", c.EnvelopeRamp + 0.25, 0.0f}}));
    EXPECT_EQ(form.UndoCount(), 1);
    // B's cue-in lies at A's new start-next.
    EXPECT_DOUBLE_EQ(form.WaveformEditor()->PlaybackOffset(1), c.StartNext - 5);
  }
  // A first item ending at 5 s: the view shows 0 .. 20 s.
  TRef<TPlaylist> list = CreateObject<TPlaylist>(Inst());
  list->Add(TRef<IInterface>(LevelItem("Short", 5, 0.1f).get()));
  list->Add(TRef<IInterface>(LevelItem("Long", 30, 0.2f).get()));
  TMixEditorForm& form = Form(TRef<IPlaylist>(list.get()));
  form.ZoomToFirstMixPoint();
  EXPECT_EQ(form.WaveformEditor()->Offset(), 0);
  EXPECT_DOUBLE_EQ(form.WaveformEditor()->Resolution(), form.WaveformEditor()->width() / 20.0);
}

TEST_F(MixEditorTest, ANewEditAfterUndosEmptiesRedoAndOkMarksEveryEntryCustomized) {
  TRef<IPlaylist> playlist = ThreeItems();
  TMixEditorForm& form = Form(playlist);
  TMultiWaveformEditor& editor = *form.WaveformEditor();
  editor.ZoomTo(100, editor.width() / 2.0);
  editor.Refresh();
  const int y = editor.LaneRect(1).center().y();
  // Three edits: the second item moved left three times by 5 s.
  for (int i = 0; i < 3; ++i) {
    const int x = editor.ColumnOf(editor.PlaybackOffset(1) + 12);
    Drag(&editor, QPoint(x, y), QPoint(x - 10, y));
  }
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), 225);
  form.Undo();
  form.Undo();
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), 235);
  EXPECT_EQ(form.RedoCount(), 2);
  const int x = editor.ColumnOf(editor.PlaybackOffset(1) + 12);
  Drag(&editor, QPoint(x, y), QPoint(x - 20, y));
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), 225);
  EXPECT_EQ(form.UndoCount(), 2);
  EXPECT_EQ(form.RedoCount(), 0);
  EXPECT_FALSE(form.Button("btnRedo")->isEnabled());
  // OK with the flag marks every entry, the unedited ones too.
  form.SetSetCustomizedFlag(true);
  QTest::mouseClick(form.Button("btnOk"), Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  for (int32_t i = 0; i < playlist->GetCount(); ++i) EXPECT_TRUE(playlist->GetItem(i)->GetCustomized()) << i;
}

TEST_F(MixEditorTest, ASnapshotOfAnotherEntryCountRestoresTheEntriesThatStillExist) {
  TRef<IPlaylist> playlist = ThreeItems();
  TMixEditorForm& form = Form(playlist);
  TMultiWaveformEditor& editor = *form.WaveformEditor();
  editor.ZoomTo(100, editor.width() / 2.0);
  editor.Refresh();
  const int y = editor.LaneRect(1).center().y();
  Drag(&editor, QPoint(300, y), QPoint(160, y));
  ASSERT_EQ(form.UndoCount(), 1);
  // The host adds an entry meanwhile: the snapshot's three entries go back
  // to their places, the fourth keeps its own state.
  TRef<IPlaylistItem> extra = LevelItem("Extra", 5, 0.4f, {{ptStartNext, 3}});
  playlist->Add(TRef<IInterface>(extra.get()));
  ASSERT_EQ(playlist->GetCount(), 4);
  form.Undo();
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), 0);
  EXPECT_DOUBLE_EQ(playlist->GetItem(1)->GetCuePosition(ptCueIn), 2);
  EXPECT_EQ(playlist->GetItem(2)->GetTitle(), "Third");
  EXPECT_EQ(playlist->GetItem(3)->GetTitle(), "Extra");
  EXPECT_DOUBLE_EQ(playlist->GetItem(3)->GetCuePosition(ptStartNext), 3);
  // Fewer entries than the snapshot: only those that exist take it over.
  for (int32_t i = playlist->GetCount() - 1; i >= 1; --i) playlist->Delete(i);
  form.Redo();
  ASSERT_EQ(playlist->GetCount(), 1);
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetCuePosition(ptStartNext), 170);
}

TEST_F(MixEditorTest, EffectsApplyToAnEntryHeldInMemoryWithUndoAndRedoOfItsAudio) {
  TRef<TPlaylist> list = CreateObject<TPlaylist>(Inst());
  list->Add(TRef<IInterface>(LevelItem("Song", 20, 0.1f, {{ptStartNext, 15}}).get()));
  list->Add(TRef<IInterface>(MemoryItem("Voice", 4, 0.2f).get()));
  TRef<IPlaylist> playlist(list.get());
  TMixEditorForm& form = Form(playlist);
  TMultiWaveformEditor& editor = *form.WaveformEditor();
  editor.Refresh();
  ASSERT_FALSE(editor.EffectClasses().empty());
  // The last run's settings of an effect class are kept under "VT " + its ID:
  // +6.02 dB doubles the level.
  Inst()->GetConfig()->WriteString("preferences", "VT Amplification", "Volume", "6.0206");

  // On the song (a file on disk) the menu offers no effects.
  const QRect song = editor.LaneWaveformRect(0);
  auto entries = ContextMenu(editor, QPoint(song.left() + 20, song.center().y()));
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) EXPECT_NE(entry.first, "Effects");

  // On the voice track the effects are offered by category; picking one
  // runs it over the audio in memory.
  TRef<IFilePlaylistItem> voice = playlist->GetItem(1)->AsFile();
  const TRef<IFileData> original = voice->GetRAMFileData();
  const QRect lane = editor.LaneWaveformRect(1);
  const QPoint at(lane.center().x(), lane.center().y());
  RunWithClock([&] { entries = ContextMenu(editor, at, "Amplification"); });
  const auto effects = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "Effects"; });
  ASSERT_NE(effects, entries.end());
  EXPECT_NE(std::find_if(effects->second.begin(), effects->second.end(),
                         [](const std::string& t) { return t == "Amplification" || t.ends_with("/Amplification"); }),
            effects->second.end());
  const TRef<IFileData> processed = voice->GetRAMFileData();
  ASSERT_TRUE(processed);
  ASSERT_NE(processed.get(), original.get());
  EXPECT_NEAR(FirstFloatSample(processed), 0.4f, 0.001f);
  EXPECT_NEAR(Inst()->GetConfig()->ReadFloat("preferences", "VT Amplification", "Volume", 0), 6.0206f, 0.001f);
  ASSERT_EQ(form.UndoCount(), 1);
  // The audition was rebuilt for the changed audio.
  EXPECT_TRUE(form.SourceControl());

  // Undo brings the recorded audio back, redo the processed one.
  RunWithClock([&] { form.Undo(); });
  EXPECT_EQ(voice->GetRAMFileData().get(), original.get());
  RunWithClock([&] { form.Redo(); });
  EXPECT_EQ(voice->GetRAMFileData().get(), processed.get());
}

TEST_F(MixEditorTest, CancelPutsTheHandedOverStateBackAndTheModuleMarksTheEditorAvailable) {
  TRef<IPlaylist> playlist = ThreeItems();
  TMixEditorForm& form = Form(playlist);
  TMultiWaveformEditor& editor = *form.WaveformEditor();
  const std::vector<TCueState> before = CueStates(playlist);
  editor.ZoomTo(100, editor.width() / 2.0);
  editor.Refresh();
  const int y = editor.LaneRect(1).center().y();
  Drag(&editor, QPoint(300, y), QPoint(160, y));
  ASSERT_NE(CueStates(playlist), before);
  // Answered No, nothing changes; answered Yes, all goes back.
  std::vector<std::string> questions;
  bool answer = false;
  form.OnConfirm = [&](const std::string& iQuestion) {
    questions.push_back(iQuestion);
    return answer;
  };
  QTest::mouseClick(form.Button("btnCancel"), Qt::LeftButton);
  EXPECT_NE(CueStates(playlist), before);
  answer = true;
  EXPECT_TRUE(form.ExecuteCommand("MIXEDITOR CANCEL"));
  EXPECT_EQ(CueStates(playlist), before);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(questions, std::vector<std::string>(2, "Discard all changes?"));
  EXPECT_FALSE(form.ExecuteCommand("MIXEDITOR SOMETHING"));
  // With no item selected every cue button is disabled.
  for (size_t t = 0; t < CUE_POSITION_COUNT; ++t) {
    form.WaveformEditor()->SetItemIndex(-1);
    EXPECT_FALSE(form.CueButton(TCuePositionType(t))->isEnabled());
    EXPECT_EQ(form.CueButton(TCuePositionType(t))->toolTip().toStdString(), "No item selected");
  }
  TRef<TMixEditorModule> module = CreateObject<TMixEditorModule>(Inst());
  EXPECT_EQ(module->GetID(), "MixEditor");
  EXPECT_EQ(module->GetDescription(), "Mix Editor");
  EXPECT_TRUE(Supports<IMixEditorModule>(TRef<IModule>(module.get())));
}

}  // namespace
}  // namespace tessaron::test
