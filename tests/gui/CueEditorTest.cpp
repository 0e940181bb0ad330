// The cue editor inside the item properties dialog on the real engine: the
// dialog pre-listens its clone on the no-audio device with the virtual
// clock; SET takes the pre-listen position, nudge and clear move and remove
// markers, and the "PFL ..." text commands act on the markers.
#include "editors/CueEditor.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "GUITestSupport.h"
#include "audio/PeakAnalyzer.h"
#include "audio/PeakDataCache.h"
#include "framework/TimeHelpers.h"
#include "editors/ItemPages.h"
#include "editors/WaveformDisplay.h"
#include "model/Factory.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron {
namespace {

class CueEditorTest : public test::PlayoutFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemPages(factory);
      RegisterCueEditors(factory);
      RegisterPeakAnalyzer(factory);
      return factory;
    };
  }
  void TearDown() override {
    fForm.reset();
    test::PlayoutFixture::TearDown();
  }
  // Runs iCall on the GUI thread while the virtual clock moves on in 10 ms
  // steps on another thread (a seek waits for the file reader).
  template <class F>
  void WithTime(F&& iCall) {
    std::atomic<bool> done{false};
    fClock->SetSettleTimeout(20);
    std::thread ticker([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fClock->Advance(10);
      }
    });
    iCall();
    done = true;
    ticker.join();
    fClock->SetSettleTimeout(10000);
  }
  // Plays on for iMilliseconds of virtual time, then lets the GUI catch up.
  void PlayFor(uint64_t iMilliseconds) {
    Advance(iMilliseconds);
    test::ProcessEvents();
  }
  TEditPlaylistItemForm* OpenPlaying(const TRef<IPlaylistItem>& iItem) {
    WithTime([&] {
      fForm.reset(TEditPlaylistItemForm::Create(nullptr, false, false, false, omPlayback, {}, iItem, Inst()));
      fForm->setAttribute(Qt::WA_DeleteOnClose, false);
      fForm->show();
      test::ProcessEvents();
    });
    return fForm.get();
  }
  TBaseCueEditorForm* Editor() {
    auto* page = dynamic_cast<TCueEditorEditPlaylistItemPageForm*>(fForm->FindPage("CueEditor"));
    return page ? page->CueEditor() : nullptr;
  }
  double Position() { return fForm->GetSourceControl()->GetPosition(); }
  // Buttons that only read or write markers: the clock stands still.
  void Click(TCuePositionType iType, TCueButtonType iButton, Qt::KeyboardModifiers iShift = Qt::NoModifier) {
    QTest::mouseClick(Editor()->AllMarkers()->Button(iType, iButton), Qt::LeftButton, iShift);
  }
  // A button that seeks: time runs until the seek is done, and playback goes
  // on from the target meanwhile.
  void ClickSeeking(TCuePositionType iType, TCueButtonType iButton) {
    WithTime([&] { QTest::mouseClick(Editor()->AllMarkers()->Button(iType, iButton), Qt::LeftButton); });
  }
  void ExpectPlayingFrom(double iTarget) {
    EXPECT_GE(Position(), iTarget - 0.01);
    EXPECT_LT(Position(), iTarget + 1.0);
  }

  std::unique_ptr<TEditPlaylistItemForm> fForm;
};

TEST_F(CueEditorTest, SetTakesThePrelistenPositionAndTheClonePlaysFromTheNewCueIn) {
  TRef<IPlaylistItem> item = Item("song", 30);
  OpenPlaying(item);
  ASSERT_TRUE(fForm->GetSourceControl());
  EXPECT_EQ(fForm->ActivePage(), fForm->FindPage("CueEditor"));
  ASSERT_TRUE(Editor());
  EXPECT_TRUE(dynamic_cast<TGraphicalCueEditorForm*>(Editor()));  // the better class wins
  EXPECT_EQ(fForm->GetSourceControl()->GetState(), scsPlaying);
  // The pre-listen plays the clone, with the dialog's own options.
  EXPECT_EQ(fForm->GetSourceControl()->GetItem().get(), fForm->GetClonedItem().get());
  EXPECT_TRUE(fForm->GetSourceControl()->GetOptions().Contains(scoAutoFadeOut));
  EXPECT_TRUE(fForm->GetSourceControl()->GetOptions().Contains(scoAutoCueOut));

  // From when its first frames went out: on a busy machine the reader may
  // still be getting them ready when the dialog is up.
  WithTime([&] { test::ProcessEventsUntil([&] { return Position() > 0; }, 10000); });
  const double started = Position();
  PlayFor(3000);
  const double cueIn = Position();
  EXPECT_GE(cueIn, started + 3.0 - 0.05);
  Click(ptCueIn, btSet);
  const TRef<IPlaylistItem> clone = fForm->GetClonedItem();
  EXPECT_NEAR(clone->GetCuePosition(ptCueIn), cueIn, 0.05);
  EXPECT_EQ(item->GetCuePosition(ptCueIn), 0);  // only the clone
  PlayFor(5000);
  Click(ptStartNext, btSet);
  PlayFor(5000);
  Click(ptCueOut, btSet);
  EXPECT_NEAR(clone->GetCuePosition(ptStartNext), cueIn + 5, 0.05);
  EXPECT_NEAR(clone->GetCuePosition(ptCueOut), cueIn + 10, 0.05);
  test::ProcessEventsUntil([&] { return Editor()->AllMarkers()->PositionLabel(ptCueIn)->text() != "-"; }, 2000);
  EXPECT_EQ(Editor()->AllMarkers()->PositionLabel(ptCueIn)->text().toStdString(),
            FormatDuration("hh:nn:ss.zzz", false, clone->GetCuePosition(ptCueIn)));

  // Played again from the start: the clone begins at its new cue-in.
  WithTime([&] { QTest::mouseClick(fForm->PlayPauseButton(), Qt::LeftButton); });  // pause
  EXPECT_EQ(fForm->GetSourceControl()->GetState(), scsPaused);
  WithTime([&] { Editor()->Reset(); });
  ExpectPlayingFrom(clone->GetCuePosition(ptCueIn));
  // Testing the cue-out plays from 2 seconds before it.
  ClickSeeking(ptCueOut, btTest);
  ExpectPlayingFrom(clone->GetCuePosition(ptCueOut) - 2);

  // Nudge by 0.01, 0.1 (Shift) and 1 s (Ctrl); clear.
  const double before = clone->GetCuePosition(ptStartNext);
  Click(ptStartNext, btPlus);
  EXPECT_NEAR(clone->GetCuePosition(ptStartNext), before + 0.01, 1e-6);
  Click(ptStartNext, btMinus, Qt::ShiftModifier);
  EXPECT_NEAR(clone->GetCuePosition(ptStartNext), before + 0.01 - 0.1, 1e-6);
  Click(ptStartNext, btPlus, Qt::ControlModifier);
  EXPECT_NEAR(clone->GetCuePosition(ptStartNext), before + 0.91, 1e-6);
  Click(ptStartNext, btClear);
  EXPECT_EQ(clone->GetCuePosition(ptStartNext), 0);

  // OK copies the markers into the item.
  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  EXPECT_NEAR(item->GetCuePosition(ptCueIn), cueIn, 0.05);
  EXPECT_NEAR(item->GetCuePosition(ptCueOut), clone->GetCuePosition(ptCueOut), 1e-9);
}

TEST_F(CueEditorTest, SetWithoutAPositionIsDisabledAndKeepsTheMarker) {
  // An editor without pre-listen has no position: SET must not clear a marker.
  TRef<IPlaylistItem> item = Item("song", 30);
  item->SetCuePosition(ptFadeOut, 20);
  std::unique_ptr<TBaseCueEditorForm> editor(
      static_cast<TBaseCueEditorForm*>(FormClassOf<TGraphicalCueEditorForm>().Create(nullptr, Inst())));
  editor->SetItem(item);
  editor->resize(900, 600);
  editor->show();
  test::ProcessEvents();
  QPushButton* set = editor->AllMarkers()->Button(ptFadeOut, btSet);
  EXPECT_FALSE(set->isEnabled());
  QTest::mouseClick(set, Qt::LeftButton);
  Inst()->GetRemoteController()->ExecuteCommand("PFL FADEOUT SET");
  test::ProcessEvents();
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 20);
  // With a position SET takes it.
  editor->SetCurrentPosition(7.5);
  EXPECT_TRUE(set->isEnabled());
  QTest::mouseClick(set, Qt::LeftButton);
  EXPECT_NEAR(item->GetCuePosition(ptFadeOut), 7.5, 1e-9);
}

// The program's factory knows only the text editor until the graphical
// cueing module is loaded; that module brings the waveform editor.
class CueEditorModuleTest : public CueEditorTest {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemPages(factory);
      RegisterFormClass<TTextCueEditorForm>(factory, ICueEditor::IID);
      RegisterPeakAnalyzer(factory);
      return factory;
    };
  }
};

TEST_F(CueEditorModuleTest, TheGraphicalCueingModuleBringsTheWaveformEditor) {
  TRef<IPlaylistItem> item = Item("song", 30);
  InstallGraphicalCueEditor();
  Inst()->AddModule(TRef<IModule>(CreateObject<TGraphicalCueingModule>(Inst()).get()));
  OpenPlaying(item);
  ASSERT_TRUE(Editor());
  auto* graphical = dynamic_cast<TGraphicalCueEditorForm*>(Editor());
  ASSERT_TRUE(graphical);
  // The waveform is there and shows the item.  (The display is a plain
  // widget class without its own meta-object: findChild would answer the
  // first widget of any class.)
  TWaveformDisplay* display = graphical->WaveformDisplay();
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->isVisible());
  EXPECT_TRUE(display->GetItem());
}

TEST_F(CueEditorTest, TextCommandsActOnTheMarkers) {
  TRef<IPlaylistItem> item = Item("song", 30, {{ptCueIn, 1.0}});
  OpenPlaying(item);
  PlayFor(6000);
  TRef<IPlaylistItem> clone = fForm->GetClonedItem();
  struct TCase {
    std::string Command;
    TCuePositionType Type;
    double Expected;  // the marker afterwards; AtPosition: where pre-listen was; Jumped: the position checked
  };
  constexpr double AtPosition = -1, Jumped = -2;
  const std::vector<TCase> cases = {
      {"CUEIN PLUS", ptCueIn, 1.01},     {"CUEIN MINUS", ptCueIn, 1.0},   {"CUEIN DELETE", ptCueIn, 0},
      {"FADEOUT SET", ptFadeOut, AtPosition}, {"CUEIN BOGUS", ptCueIn, 0}, {"NOPE SET", ptCueIn, 0},
      {"OUTRO SET", ptOutro, AtPosition},     {"JUMP -5000", ptCueIn, Jumped},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    const double position = Position();
    if (c.Expected == Jumped)
      WithTime([&] { Editor()->ExecutePFLCommand(c.Command); });
    else
      Editor()->ExecutePFLCommand(c.Command);
    if (c.Expected == Jumped)
      ExpectPlayingFrom(position - 5);
    else if (c.Expected == AtPosition)
      EXPECT_NEAR(clone->GetCuePosition(c.Type), position, 0.05);
    else
      EXPECT_NEAR(clone->GetCuePosition(c.Type), c.Expected, 1e-6);
  }
  // Through the remote controller, as a station's control surface sends it.
  Inst()->GetRemoteController()->ExecuteCommand("PFL CUEOUT SET");
  test::ProcessEventsUntil([&] { return clone->GetCuePosition(ptCueOut) > 0; }, 3000);
  EXPECT_GT(clone->GetCuePosition(ptCueOut), 0);
}

TEST_F(CueEditorTest, AMarkerDroppedOnTheWaveformIsHeardFromThereAndADoubleClickTestsIt) {
  TRef<IPlaylistItem> item = Item("song", 30, {{ptCueIn, 1.0}});
  OpenPlaying(item);
  auto* graphical = dynamic_cast<TGraphicalCueEditorForm*>(Editor());
  ASSERT_TRUE(graphical);
  TWaveformDisplay* display = graphical->WaveformDisplay();
  TCueMarkerTreeView* list = graphical->AllMarkers();
  graphical->Pages()->setCurrentWidget(list->parentWidget());
  test::ProcessEvents();
  const TRef<IPlaylistItem> clone = fForm->GetClonedItem();
  QTest::mouseClick(list->Row(ptStartNext), Qt::LeftButton, {}, QPoint(20, 18));
  // Dropped at a column: the clone's start-next is that column's time, and
  // with "Immediately test cue markers" pre-listen plays from there.
  TWaveformOptions options = display->GetOptions();
  options.Include(woCueDataTest);
  display->SetOptions(options);
  const int column = display->WaveformRect().width() / 2;
  const double expected = display->ColumnToPosition(column + display->Offset());
  WithTime([&] { ASSERT_TRUE(display->CueMarkerDrop(list, column)); });
  EXPECT_NEAR(clone->GetCuePosition(ptStartNext), expected, 1e-9);
  EXPECT_EQ(item->GetCuePosition(ptStartNext), 0);
  ExpectPlayingFrom(expected);
  // A double click on the cue-in row plays from the cue-in.
  WithTime([&] { QTest::mouseDClick(list->Row(ptCueIn), Qt::LeftButton, {}, QPoint(20, 18)); });
  ExpectPlayingFrom(1.0);
}

TEST_F(CueEditorTest, TheMarkerRowsStandApartAndTheLastIsReachedByTheWheel) {
  TRef<IPlaylistItem> item = Item("song", 30, {{ptAnchor, 12.0}});
  OpenPlaying(item);
  TCueMarkerTreeView* list = Editor()->AllMarkers();
  ASSERT_TRUE(list->isVisible());
  test::ProcessEvents();
  // Every row below the one before it, none squeezed.
  int bottom = 0;
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) {
    const QRect row = list->Row(TCuePositionType(p))->geometry();
    EXPECT_GE(row.top(), bottom) << p;
    EXPECT_GE(row.height(), list->Button(TCuePositionType(p), btSet)->height()) << p;
    bottom = row.bottom() + 1;
  }
  // The dialog is lower than the list: it scrolls, and the wheel over the
  // focused list brings the anchor into view.
  auto* area = qobject_cast<QScrollArea*>(list->parentWidget()->parentWidget());
  ASSERT_TRUE(area);
  QWidget* anchor = list->Row(ptAnchor);
  auto anchorShown = [&] {
    const QRect shown(anchor->mapTo(area->viewport(), QPoint(0, 0)), anchor->size());
    return area->viewport()->rect().contains(shown);
  };
  ASSERT_FALSE(anchorShown());
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  QTest::mouseClick(list->PositionLabel(ptCueIn), Qt::LeftButton);
  ASSERT_TRUE(list->hasFocus());
  for (int i = 0; i < 20 && !anchorShown(); ++i) {
    QWheelEvent wheel(QPointF(20, 20), list->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    test::ProcessEvents();
  }
  EXPECT_TRUE(anchorShown());
  // Scrolling moved no marker.
  EXPECT_EQ(fForm->GetClonedItem()->GetCuePosition(ptCueIn), 0);
  EXPECT_EQ(fForm->GetClonedItem()->GetCuePosition(ptAnchor), 12.0);
  test::KeepReferenceImage(fForm->grab().toImage(), "CueEditor_ScrolledToAnchor");
}

TEST_F(CueEditorTest, TheTransportAndPreListenButtonsShowPictures) {
  OpenPlaying(Item("song", 30));
  ASSERT_TRUE(Editor());
  // The dialog's bar with the previous and next buttons shown, as a
  // playlist opens it.
  std::unique_ptr<TEditPlaylistItemForm> stepping(
      TEditPlaylistItemForm::Create(nullptr, true, false, false, omDefault, {}, Item("other", 10), Inst()));
  const std::vector<std::pair<const char*, QToolButton*>> buttons = {
      {"cue editor play", Editor()->PlayButton()},       {"cue editor pause", Editor()->PauseButton()},
      {"cue editor reset", Editor()->ResetButton()},     {"cue editor end monitor", Editor()->EndMonButton()},
      {"dialog play", fForm->PlayPauseButton()},         {"dialog end monitor", fForm->EndMonButton()},
      {"dialog previous", stepping->PreviousButton()},   {"dialog next", stepping->NextButton()}};
  auto pictureOf = [](QToolButton* iButton) {
    return iButton->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  auto drawn = [](const QImage& iPicture) {
    int result = 0;
    for (int y = 0; y < iPicture.height(); ++y)
      for (int x = 0; x < iPicture.width(); ++x) result += qAlpha(iPicture.pixel(x, y)) > 0 ? 1 : 0;
    return result;
  };
  std::vector<QImage> pictures;
  for (const auto& [name, button] : buttons) {
    const QImage picture = pictureOf(button);
    ASSERT_FALSE(picture.isNull()) << name;
    EXPECT_GT(drawn(picture), 10) << name;
    pictures.push_back(picture);
  }
  // Play, pause, back to the start and the end monitor look different.
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(pictures[i], pictures[j]) << buttons[i].first << buttons[j].first;
  EXPECT_NE(pictures[6], pictures[7]);
  // The waveform's zoom and reload buttons: each its own picture beside its caption.
  auto* graphical = dynamic_cast<TGraphicalCueEditorForm*>(Editor());
  ASSERT_NE(graphical, nullptr);
  std::vector<QImage> waveform;
  for (QToolButton* button : graphical->findChildren<QToolButton*>()) {
    if (!button->text().startsWith("Zoom") && button->text() != "Reload Waveform") continue;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << StdStr(button->text());
    waveform.push_back(pictureOf(button));
    EXPECT_GT(drawn(waveform.back()), 10) << StdStr(button->text());
  }
  ASSERT_EQ(waveform.size(), 4u);
  for (size_t i = 0; i < waveform.size(); ++i)
    for (size_t j = i + 1; j < waveform.size(); ++j) EXPECT_NE(waveform[i], waveform[j]) << i << j;
}

TEST_F(CueEditorTest, ReferencePictureOfTheCueEditorPage) {
  TRef<IPlaylistItem> item = Item("song", 30, {{ptCueIn, 2.0}, {ptStartNext, 20.0}, {ptCueOut, 27.0}});
  OpenPlaying(item);
  PlayFor(4000);
  auto* graphical = dynamic_cast<TGraphicalCueEditorForm*>(Editor());
  ASSERT_TRUE(graphical);
  test::ProcessEventsUntil([&] {
    graphical->WaveformDisplay()->Refresh();
    return !graphical->WaveformDisplay()->IncompleteData();
  }, 3000);
  test::KeepReferenceImage(fForm->grab().toImage(), "CueEditor_Graphical");
}

}  // namespace
}  // namespace tessaron
