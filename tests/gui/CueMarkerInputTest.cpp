// The cue editor's lists under the mouse: the marker list's wheel, double
// click and drag onto a waveform, and the cue data page with its Add and
// its cue sheet import.
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMimeData>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <fstream>

#include "GUIConfigTestSupport.h"
#include "framework/Enum.h"
#include "framework/TimeHelpers.h"
#include "editors/CueEditor.h"
#include "editors/EditCueData.h"
#include "gui/GUIHelpers.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/CueData.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

// Each test builds its widgets directly on a fresh instance, with no dialog or pre-listen around
// them. In the list and waveform tests, callbacks that push into vectors stand in for playback, so
// a test can check both the marker and what would have been played. Widgets are locals of the test
// body and so are destroyed before fInstance.
class CueMarkerInputTest : public ::testing::Test {
 protected:
  void SetUp() override { fInstance = test::NewGUIConfigTestInstance(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // 100 seconds: cue-in 10, start-next 50, cue-out 90.
  TRef<IPlaylistItem> Item() {
    return test::NewCuedFileItem(Inst());
  }
  // Sends the event straight to the widget, so neither the real mouse position nor the focus
  // decides who receives it. iDelta is the vertical angle delta; 120 is one notch of an ordinary
  // wheel, positive away from the user.
  static void Wheel(QWidget* iWidget, int iDelta, Qt::KeyboardModifiers iShift = Qt::NoModifier) {
    const QPointF at(iWidget->width() / 2.0, iWidget->height() / 2.0);
    QWheelEvent wheel(at, iWidget->mapToGlobal(at), QPoint(), QPoint(0, iDelta), Qt::NoButton, iShift,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(iWidget, &wheel);
  }
  // A point on a row away from its buttons (the caption).
  static QPoint RowCaption() { return QPoint(20, 18); }
  // Numbers the tracks in the order given and does not sort them by time, so a caller can write a
  // sheet whose tracks run backwards. An index is minutes:seconds:frames, so "00:20:00" is 20
  // seconds. The stream closes on return, which means the file is complete before anyone reads it.
  std::string WriteCueSheet(const std::string& iName, const std::vector<std::pair<std::string, std::string>>& iTracks) {
    const std::string path = (fInstance->Folder() / iName).string();
    std::ofstream out(path);
    out << "PERFORMER \"Band\"\nFILE \"mix.wav\" WAVE\n";
    int number = 1;
    for (const auto& [title, index] : iTracks) {
      out << "  TRACK " << (number < 10 ? "0" : "") << number << " AUDIO\n    TITLE \"" << title
          << "\"\n    INDEX 01 " << index << "\n";
      ++number;
    }
    return path;
  }
  // Lists the entries in their stored order, not by time, with positions cut to whole seconds:
  // entries at 20 s and 5 s give "Two@20 One@5".
  static std::string Describe(const TRef<ICueData>& iCueData) {
    std::string text;
    for (int32_t i = 0; i < iCueData->GetCount(); ++i)
      text += (i ? " " : "") + iCueData->GetItem(i)->GetParameters() + "@" +
              std::to_string(int(iCueData->GetItem(i)->GetPosition()));
    return text;
  }

  TRef<test::TGUIConfigTestInstance> fInstance;
};

TEST_F(CueMarkerInputTest, TheWheelNudgesTheSelectedRowOnlyWhileTheListLacksTheFocus) {
  // One bit for each position type: with a count of 3 the mask would be 7, binary 111. The list
  // thus gets the full set of types.
  TCueMarkerTreeView list(nullptr, Inst(), TCuePositionTypes::FromBits((1u << CUE_POSITION_COUNT) - 1));
  TRef<IPlaylistItem> item = Item();
  list.SetItem(item);
  list.resize(700, 500);
  std::vector<double> cueMode;
  list.OnCueModeOn = [&](double iValue) { cueMode.push_back(iValue); };
  list.show();
  test::ProcessEvents();
  QWidget* row = list.Row(ptStartNext);
  QTest::mouseClick(row, Qt::LeftButton, {}, RowCaption());
  TCuePositionType selected;
  ASSERT_TRUE(list.GetSelectedPositionType(selected));
  EXPECT_EQ(selected, ptStartNext);
  // The click that selects the row can also leave the focus on the list, and a focused list does
  // not nudge. The selection has to outlast the loss of focus for the cases below.
  list.clearFocus();
  ASSERT_FALSE(list.hasFocus());
  struct TCase {
    int Delta;
    Qt::KeyboardModifiers Shift;
    double Expected;
  };
  // The cases build on each other, starting at 50: one notch adds 0.01, Shift takes off 0.1
  // (49.91), Ctrl adds 1 (50.91), and a plain notch back takes off 0.01. Reordering them changes
  // the expected values.
  for (const TCase& c : {TCase{120, Qt::NoModifier, 50.01}, TCase{-120, Qt::ShiftModifier, 49.91},
                         TCase{120, Qt::ControlModifier, 50.91}, TCase{-120, Qt::NoModifier, 50.90}}) {
    Wheel(&list, c.Delta, c.Shift);
    EXPECT_NEAR(item->GetCuePosition(ptStartNext), c.Expected, 1e-9);
  }
  // One report for each of the four nudges.
  EXPECT_EQ(cueMode.size(), 4u);
  // With the focus the wheel is left to scrolling.
  list.setFocus();
  ASSERT_TRUE(list.hasFocus());
  Wheel(&list, 120);
  EXPECT_NEAR(item->GetCuePosition(ptStartNext), 50.90, 1e-9);
}

TEST_F(CueMarkerInputTest, ADoubleClickTestsTheRowAndWithShiftAsksForItsTime) {
  TCueMarkerTreeView list(nullptr, Inst(), TCuePositionTypes::FromBits((1u << CUE_POSITION_COUNT) - 1));
  TRef<IPlaylistItem> item = Item();
  list.SetItem(item);
  list.resize(700, 500);
  std::vector<double> played;
  list.OnPlayFromPosition = [&](double iValue) { played.push_back(iValue); };
  list.show();
  test::ProcessEvents();
  QTest::mouseDClick(list.Row(ptCueIn), Qt::LeftButton, {}, RowCaption());
  QTest::mouseDClick(list.Row(ptCueOut), Qt::LeftButton, {}, RowCaption());
  EXPECT_EQ(played, (std::vector<double>{10, 88}));  // the cue-out from 2 s before it

  struct TCase {
    std::string Typed;
    double Expected;
    bool Refused;
  };
  // The marker carries over from case to case: "3:10" is 3 * 60 + 10 = 190, and the refused
  // "later" must leave that 190 in place. A time past the item's 100 seconds is accepted here, and
  // a bare number counts as seconds.
  for (const TCase& c : {TCase{"0:42.5", 42.5, false}, TCase{"3:10", 190, false}, TCase{"later", 190, true},
                         TCase{"12", 12, false}}) {
    SCOPED_TRACE(c.Typed);
    std::string shownDefault, title, label, error;
    // Must exist before the double click, because the input dialog blocks inside that click until
    // it is answered. The same handler serves a second modal window, the error message that
    // follows a refused entry.
    test::TModalDriver driver([&](QWidget* iModal) {
      if (auto* input = qobject_cast<QInputDialog*>(iModal)) {
        // Read before the typed text overwrites it; this is the default the user would see.
        shownDefault = input->textValue().toStdString();
        title = input->windowTitle().toStdString();
        label = input->labelText().toStdString();
        input->setTextValue(QString::fromStdString(c.Typed));
        input->accept();
      } else {
        error = test::MessageOf(iModal);
        test::PressMessageButton(iModal, 0);
      }
    });
    // Taken before the click changes the marker, since the dialog has to offer the old time.
    const double before = item->GetCuePosition(ptStartNext);
    QTest::mouseDClick(list.Row(ptStartNext), Qt::LeftButton, Qt::ShiftModifier, RowCaption());
    EXPECT_EQ(title, "Start Next");
    EXPECT_EQ(label, "Enter new value for Start Next:");
    EXPECT_EQ(shownDefault, FormatDuration("hh:n!n:ss.zzz", true, before));
    EXPECT_NEAR(item->GetCuePosition(ptStartNext), c.Expected, 1e-9);
    EXPECT_EQ(!error.empty(), c.Refused) << error;
    if (c.Refused) {
      EXPECT_NE(error.find("later"), std::string::npos);
    }
  }
  EXPECT_EQ(played.size(), 2u);  // Shift never tests
}

TEST_F(CueMarkerInputTest, AMarkerDraggedFromTheListIsDroppedAtTheTimeUnderTheMouse) {
  TCueMarkerTreeView list(nullptr, Inst(), TCuePositionTypes::FromBits((1u << CUE_POSITION_COUNT) - 1));
  TWaveformDisplay display(nullptr, Inst());
  TRef<IPlaylistItem> item = Item();
  display.resize(400, 160);
  display.SetItem(item);
  display.show();
  list.resize(700, 500);
  list.show();
  test::ProcessEvents();
  // Without an item or a selected row the list offers nothing.
  EXPECT_EQ(list.CreateDragMimeData(), nullptr);
  list.SetItem(item);
  EXPECT_EQ(list.CreateDragMimeData(), nullptr);
  QTest::mouseClick(list.Row(ptFadeOut), Qt::LeftButton, {}, RowCaption());
  // The caller owns the returned data, hence the unique_ptr.
  std::unique_ptr<QMimeData> data(list.CreateDragMimeData());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data(TCueMarkerTreeView::MimeFormat).toStdString(), "FadeOut");

  std::vector<double> tested;
  display.SetOnSetPosition([&](TWaveformDisplay*, double iValue) { tested.push_back(iValue); });
  TWaveformOptions options = display.GetOptions();
  options.Include(woCueDataTest);
  display.SetOptions(options);
  // 4 columns a second: column 300 is 75 s.  Moving over it draws the marker there.
  ASSERT_TRUE(display.CueMarkerDragOver(&list, 300));
  EXPECT_DOUBLE_EQ(display.TempPosition(), 75);
  const QImage over = display.grab().toImage();
  // Samples a pixel near the top of column 300, where the marker line must have the colour of the
  // fade-out's group.
  EXPECT_EQ(QColor(over.pixel(300, 3)), ToQColor(GetCueGroupColor(GetCuePositionGroup(ptFadeOut))));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 0);  // not yet written
  display.CueMarkerDragLeave();
  // -1 means that no marker is being dragged over the display.
  EXPECT_EQ(display.TempPosition(), -1);
  // 280 columns at 4 a second are 70 s.
  ASSERT_TRUE(display.CueMarkerDrop(&list, 280));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 70);
  EXPECT_EQ(tested, std::vector<double>{70});  // tested at once
  // Without that option a drop only sets the marker.
  options.Exclude(woCueDataTest);
  display.SetOptions(options);
  ASSERT_TRUE(display.CueMarkerDrop(&list, 240));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 60);
  EXPECT_EQ(tested.size(), 1u);
  // Zoomed in twice and scrolled by half a page: 8 columns a second, the
  // left edge at 25 s, so column 160 is 45 s.
  display.ZoomIn(0);
  ASSERT_EQ(display.ZoomLevel(), 2);
  display.SetOffset(200);
  ASSERT_EQ(display.Offset(), 200);
  // The offset counts in zoomed columns: (160 + 200) / 8 = 45 s.
  ASSERT_TRUE(display.CueMarkerDragOver(&list, 160));
  EXPECT_DOUBLE_EQ(display.TempPosition(), 45);
  ASSERT_TRUE(display.CueMarkerDrop(&list, 160));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 45);
  display.ZoomOutFull();

  // Nothing else is taken: another widget, or a list without a selected row.
  QWidget other;
  EXPECT_FALSE(display.CueMarkerDragOver(&other, 100));
  // An empty set of types, so there is no row that could be selected.
  TCueMarkerTreeView unselected(nullptr, Inst(), {});
  unselected.SetItem(item);
  EXPECT_FALSE(display.CueMarkerDrop(&unselected, 100));
  // The list still has its item and its selected row; the missing item in the display alone makes
  // the drop fail.
  display.SetItem({});
  EXPECT_FALSE(display.CueMarkerDrop(&list, 100));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 45);
}

TEST_F(CueMarkerInputTest, TheCueDataPageAddsEntriesAndImportsCueSheets) {
  std::unique_ptr<TEditCueDataForm> page(
      static_cast<TEditCueDataForm*>(FormClassOf<TEditCueDataForm>().Create(nullptr, Inst())));
  TRef<IPlaylistItem> item = Item();
  TRef<ICueData> cueData = item->GetCueData();
  ASSERT_TRUE(cueData);
  page->SetCueData(cueData);
  page->resize(500, 300);
  page->show();
  test::ProcessEvents();
  EXPECT_EQ(page->acConfigure->text().toStdString(), "Edit");
  ASSERT_EQ(page->GetAddClasses().size(), 1u);  // the track marker
  page->acAdd->trigger();
  ASSERT_EQ(cueData->GetCount(), 1);
  EXPECT_TRUE(Supports<ITrackCueDataItem>(cueData->GetItem(0)));
  // Back to no track markers, otherwise the import below would ask whether to replace them.
  cueData->Clear();

  // The later track comes first, so that stored order and time order differ and the checks below
  // can tell them apart.
  const std::string sheet = WriteCueSheet("mix.cue", {{"Two", "00:20:00"}, {"One", "00:05:00"}});
  // Into cue data without track markers: nothing is asked.  The button runs
  // the file dialog.
  {
    int asked = 0;
    test::TModalDriver driver([&](QWidget* iModal) {
      if (auto* dialog = qobject_cast<QFileDialog*>(iModal)) {
        EXPECT_TRUE(test::AnswerFileDialog(dialog, sheet));
      } else {
        // An unexpected question is counted and answered, so the test fails on the count instead
        // of hanging in a modal window.
        ++asked;
        test::PressMessageButton(iModal, 2);
      }
    });
    QTest::mouseClick(page->tbImport, Qt::LeftButton);
    EXPECT_EQ(asked, 0);
  }
  EXPECT_EQ(Describe(cueData), "Two@20 One@5");
  // The list shows them by time.
  test::ProcessEventsUntil([&] { return page->GetTreeView()->model()->rowCount() == 2; }, 2000);
  // Column 0 holds the time and column 2 the title; the row order differs from the stored order
  // checked above.
  EXPECT_EQ(page->GetTreeView()->model()->index(0, 0).data().toString().toStdString(), "00:00:05.000");
  EXPECT_EQ(page->GetTreeView()->model()->index(1, 2).data().toString().toStdString(), "Two");
  test::KeepReferenceImage(page->grab().toImage(), "CueEditor_CueData");

  const std::string other = WriteCueSheet("other.cue", {{"Three", "00:30:00"}});
  struct TCase {
    int Answer;  // 0 Yes (replace), 1 No (keep), 2 Cancel
    std::string Expected;
  };
  // The order matters: Cancel leaves both entries, No appends the third, and Yes then replaces all
  // three with the one from the sheet.
  for (const TCase& c : {TCase{2, "Two@20 One@5"}, TCase{1, "Two@20 One@5 Three@30"},
                         TCase{0, "Three@30"}}) {
    SCOPED_TRACE(c.Answer);
    std::string question;
    test::TModalDriver driver([&](QWidget* iModal) {
      question = test::MessageOf(iModal);
      test::PressMessageButton(iModal, c.Answer);
    });
    // Called with a path, the import skips the file dialog, so the question is the one modal
    // window the driver has to answer.
    page->ImportCueSheet(other);
    EXPECT_EQ(question, "Replace existing track markers?");
    EXPECT_EQ(Describe(cueData), c.Expected);
  }
  // A sheet that cannot be read changes nothing.
  EXPECT_THROW(page->ImportCueSheet((fInstance->Folder() / "missing.cue").string()), std::exception);
  EXPECT_EQ(Describe(cueData), "Three@30");
}

}  // namespace
}  // namespace tessaron
