#include "gui/SystemLogViewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <thread>

#include "GUIConfigTestSupport.h"
#include "framework/TimeHelpers.h"

namespace tessaron {
namespace {

class SystemLogViewerTest : public ::testing::Test {
 protected:
  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<ILogger> logger = inst->GetLogger();

  std::unique_ptr<TSystemLogViewerForm> NewViewer() {
    return std::unique_ptr<TSystemLogViewerForm>(
        static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(nullptr, inst)));
  }
  static std::vector<std::string> VisibleMessages(TSystemLogTreeView* iView) {
    std::vector<std::string> result;
    for (int row = 0; row < iView->Model().rowCount(); ++row)
      if (!iView->isRowHidden(row, {}))
        result.push_back(iView->Model().data(iView->Model().index(row, 1), Qt::DisplayRole).toString().toStdString());
    return result;
  }
  static QAction* FilterItem(TSystemLogViewerForm& iForm, TLogCategory iCategory) {
    for (QAction* item : iForm.mnuView->actions())
      if (item->data().toInt() == int(iCategory)) return item;
    return nullptr;
  }
};

TEST_F(SystemLogViewerTest, AThousandLinesFromAWorkerThreadAppearInOrderAndFilter) {
  auto viewer = NewViewer();
  TSystemLogTreeView* view = viewer->GetTreeView();
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i)
      logger->SystemLog(i % 4 == 3 ? lcDebug : lcInfo, "line " + std::to_string(i));
  });
  worker.join();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().rowCount() == 1000; })) << view->Model().rowCount();
  // Newest first; debug lines are in the view but hidden.
  std::vector<std::string> expected;
  for (int i = 999; i >= 0; --i)
    if (i % 4 != 3) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(VisibleMessages(view), expected);

  // Ticking "Debug" shows them at their places.
  viewer->UpdateFilterMenu();
  QAction* debug = FilterItem(*viewer, lcDebug);
  ASSERT_NE(debug, nullptr);
  EXPECT_FALSE(debug->isChecked());
  debug->setChecked(true);
  std::vector<std::string> all;
  for (int i = 999; i >= 0; --i) all.push_back("line " + std::to_string(i));
  EXPECT_EQ(VisibleMessages(view), all);
  // Oldest first when sorted ascending by time: the order of logging, also
  // within one second.
  view->header()->setSortIndicator(0, Qt::AscendingOrder);
  std::reverse(all.begin(), all.end());
  EXPECT_EQ(VisibleMessages(view), all);
  // Hiding information leaves only the debug lines.
  FilterItem(*viewer, lcInfo)->setChecked(false);
  EXPECT_EQ(VisibleMessages(view).size(), 250u);
  EXPECT_EQ(VisibleMessages(view).front(), "line 3");
}

TEST_F(SystemLogViewerTest, CopyListsTheSelectedEntriesOldestFirst) {
  logger->SystemLog(lcInfo, "first");
  logger->SystemLog(lcError, "second");
  logger->SystemLog(lcWarning, "third");
  auto viewer = NewViewer();
  TSystemLogTreeView* view = viewer->GetTreeView();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().rowCount() == 3; }));
  view->UpdatePopupMenu();
  EXPECT_FALSE(view->CopyAction()->isEnabled());
  view->selectAll();
  view->UpdatePopupMenu();
  EXPECT_TRUE(view->CopyAction()->isEnabled());
  view->CopySelection();
  const std::string text = QApplication::clipboard()->text().toStdString();
  const TRef<ILogEntryList> entries = logger->GetEntries();
  auto line = [&](int i, const std::string& iCaption) {
    return FormatDateTimeEx("ddddd tt", entries->GetItem(i)->GetTime()) + " " + iCaption +
           std::string(12 - iCaption.size(), ' ') + " " + entries->GetItem(i)->GetMessage() + "\n";
  };
  EXPECT_EQ(text, line(0, "Information") + line(1, "Error") + line(2, "Warning"));
}

TEST_F(SystemLogViewerTest, ClearAsksFirstAndTheLayoutIsKept) {
  logger->SystemLog(lcInfo, "keep me");
  {
    auto viewer = NewViewer();
    viewer->show();
    EXPECT_EQ(viewer->windowTitle(), "System Log - Studio 1");
    EXPECT_TRUE(viewer->pnlModalButtons->isHidden());
    {
      test::TModalDriver driver([](QWidget* iWindow) {
        EXPECT_EQ(test::MessageOf(iWindow), "Are you sure you want to clear the system log?");
        test::PressMessageButton(iWindow, 1);  // "No"
      });
      viewer->Clear();
    }
    EXPECT_EQ(logger->GetEntries()->GetCount(), 1);
    viewer->GetTreeView()->header()->resizeSection(0, 250);
  }
  {
    auto viewer = NewViewer();
    EXPECT_EQ(viewer->GetTreeView()->header()->sectionSize(0), 250);
    {
      test::TModalDriver driver([](QWidget* iWindow) { test::PressMessageButton(iWindow, 0); });
      viewer->Clear();
    }
    EXPECT_EQ(logger->GetEntries()->GetCount(), 0);
  }
}

}  // namespace
}  // namespace tessaron
