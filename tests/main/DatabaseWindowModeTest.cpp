// The database window as the program reaches it, in this process and
// offscreen: the "db" run mode on a new root folder makes the library file
// and shows the window; the playout window's Database button shows and
// hides the window of a connected library.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QTableWidget>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <vector>

#include "OffscreenApplication.h"
#include "app/InstanceHelpers.h"
#include "app/ProcessExitCode.h"
#include "app/TessaronInstance.h"
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBLogin.h"
#include "gui/AboutForm.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBTemplateWindows.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "gui/ProgressDialog.h"
#include "model/PlaylistItemFactory.h"
#include "toolwindows/SystemLogViewer.h"
#include "gui/MessageDialogEx.h"
#include "main/Startup.h"
#include "playoutwindow/AutoMainForm.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "interfaces/Actions.h"
#include "main/ProgramInstanceTest.h"
#include "support/LoopbackServers.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class DatabaseWindowModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fApplication = test::MakeOffscreenApplication();
    if (fApplication) QApplication::setFont(QFont("DejaVu Sans", 9));
    // The program's start-up makes the root's folders.
    fs::create_directories(fDir.Path() / "config");
  }
  void TearDown() override { fApplication.reset(); }

  // Runs mode iMode on the root; iInspect gets each top-level window until
  // it answers true, then the windows close.
  void Run(const std::string& iMode, const std::function<void(TRef<IInstanceData>)>& iBefore,
           const std::function<bool(QWidget*)>& iInspect) {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(fDir.Path().string() + "/", iMode, ProgramServiceCreators());
    instance->Initialize();
    if (iBefore) iBefore(TRef<IInstanceData>(instance));
    RegisterPlayoutRunMode(instance->GetFactory());
    bool done = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (fOnModal && fOnModal(modal)) return;
        // Questions at the end (save the desktop?) are answered "No"; any
        // other window fails the test rather than waiting for ever.
        auto* message = dynamic_cast<TMessageForm*>(modal);
        if (message && message->Buttons().size() == 3) {
          message->Buttons()[1]->click();
        } else {
          ADD_FAILURE() << "unexpected window: " << (message ? message->MessageLabel()->text().toStdString() : "");
          modal->close();
        }
        return;
      }
      if (done) return;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && iInspect(window)) {
          done = true;
          // A window closed may free others of the list.
          std::vector<QPointer<QWidget>> tops;
          for (QWidget* top : QApplication::topLevelWidgets()) tops.emplace_back(top);
          for (const QPointer<QWidget>& top : tops)
            if (top && top->isVisible()) top->close();
          return;
        }
    });
    poll.start();
    EXPECT_TRUE(RunMainWindowClass(TRef<IInstanceData>(instance), iMode, TRef<IStrings>(new TStringsAdapter())));
    EXPECT_TRUE(done);
    instance->Finalize();
  }

  // The root's library file, made when missing, connected.
  static TRef<IDBConnection> ConnectLibrary(const TRef<IInstanceData>& iInstance) {
    TRef<IDBConnection> library = Supports<IDBConnection>(EnsureLocalDatabase(iInstance));
    if (library) library->SetActiveSync();
    return library;
  }

  std::unique_ptr<QApplication> fApplication;
  test::TTempDir fDir;
  // Acts on a modal window first (true: it did).
  std::function<bool(QWidget*)> fOnModal;
};

TEST_F(DatabaseWindowModeTest, TheDBModeOnANewRootFolderMakesTheLibraryAndShowsTheWindow) {
  std::string title;
  Run("db", nullptr, [&](QWidget* iWindow) {
    auto* form = dynamic_cast<TDBMainForm*>(iWindow);
    if (!form) return false;
    title = form->windowTitle().toStdString();
    EXPECT_EQ(form->ItemList()->Model().rowCount(), 0);
    EXPECT_EQ(form->Database()->GetState(), dsConnected);
    return true;
  });
  EXPECT_EQ(title.rfind("PELLADO DB - ", 0), 0u) << title;
  EXPECT_TRUE(fs::exists(fDir.Path() / "Library.qxdb"));
  EXPECT_TRUE(fs::exists(fDir.Path() / "config" / "database.ini"));
}

// A library of a few songs and station jingles, a template for every hour
// and a run of Generate Playlists with a seed: the run's window lists
// each hour and the count, and File > System Log shows the same run.
TEST_F(DatabaseWindowModeTest, AGeneratedRunIsListedInItsWindowAndInTheSystemLog) {
  TRef<IDBConnection> library;
  const auto prepare = [&](TRef<IInstanceData> iInstance) {
    library = ConnectLibrary(iInstance);
    ASSERT_TRUE(library);
    const auto send = [&](const std::string& iMethod, const std::string& iURL, const std::string& iJSON) {
      return library->ProcessRequest(iMethod, iURL, PersistentStorageFromJSON(iJSON), nullptr);
    };
    const auto folder = [&](const std::string& iName, int iCount, TPlaylistItemType iType) {
      std::string ids;
      for (int i = 0; i < iCount; ++i) {
        TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
        item->SetArtist(iType == pitJingle ? "Station" : "Artist " + std::to_string(i));
        item->SetTitle(iName + " " + std::to_string(i));
        item->SetDuration(iType == pitJingle ? 10 : 200);
        item->SetItemType(iType);
        item->AsFile()->SetFilename("http://radio.example/" + iName + std::to_string(i) + ".mp3");
        ids += std::string(ids.empty() ? "" : ",") + "\"" + library->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID() + "\"";
      }
      const std::string id = send("POST", "/folders/", "{\"Name\":\"" + iName + "\"}")->AsObject()->FindString("_id", "");
      send("POST", "/folders/" + id + "/items/", "[" + ids + "]");
      return id;
    };
    const std::string songs = folder("Songs", 60, pitMusic), jingles = folder("Jingles", 2, pitJingle);
    TRef<TDBTemplate> hour = CreateObject<TDBTemplate>(iInstance);
    hour->SetName("Every hour");
    for (int i = 0; i < 6; ++i) {
      TRef<TRandomDBTemplateItem> item = CreateObject<TRandomDBTemplateItem>(iInstance);
      item->SetFolder(i % 3 == 0 ? jingles : songs);
      item->SetFixed(i == 0);
      hour->Add(TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(item.get())));
    }
    send("PUT", "/subplaylists/", R"([{"Name":"Master","TargetDuration":820}])");
    send("POST", "/hourtemplates/", hour->Save(0)->AsJSon(false, false));
    const std::string id =
        library->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)->AsArray()->GetItem(0)->AsObject()->FindString("_id", "");
    std::string plan;
    for (int day = 1; day <= 7; ++day)
      for (int h = 0; h < 24; ++h)
        plan += std::string(plan.empty() ? "" : ",") + "{\"Day\":" + std::to_string(day) + ",\"Hour\":" +
                std::to_string(h) + ",\"Template\":\"" + id + "\"}";
    send("PUT", "/hourtemplateassignments/0", "[" + plan + "]");
  };
  std::string run, log;
  std::vector<std::string> boxes;
  bool generating = false, logging = false;
  fOnModal = [&](QWidget* iModal) {
    if (auto* settings = dynamic_cast<TDBGeneratePlaylistsActionConfigForm*>(iModal)) {
      settings->udHours->setValue(6);
      settings->udSeed->setValue(4711);
      settings->btnOk->click();
    } else if (auto* progress = dynamic_cast<TProgressForm*>(iModal)) {
      const std::string text = progress->memMessages->toPlainText().toStdString();
      if (text.find("playlists saved") == std::string::npos) return true;
      run = text;
      progress->btnCancel->click();
    } else if (auto* viewer = dynamic_cast<TSystemLogViewerForm*>(iModal)) {
      TSystemLogTreeView* tree = viewer->GetTreeView();
      log = tree ? "" : "(no view of the log)";
      for (int row = 0; tree && row < tree->model()->rowCount(); ++row)
        log += tree->model()->index(row, 1).data().toString().toStdString() + "\n";
      viewer->close();
    } else {
      auto* message = dynamic_cast<TMessageForm*>(iModal);
      boxes.push_back(message ? message->MessageLabel()->text().toStdString() : "?");
      iModal->close();
    }
    return true;
  };
  Run("db", prepare, [&](QWidget* iWindow) {
    auto* form = dynamic_cast<TDBMainForm*>(iWindow);
    if (!form) return false;
    if (!generating) {
      generating = true;
      QTimer::singleShot(0, form->acGenerate, &QAction::trigger);
      return false;
    }
    if (run.empty()) return false;
    if (!logging) {
      logging = true;
      QAction* systemLog = nullptr;
      for (QAction* menu : form->menuBar()->actions())
        if (menu->menu())
          for (QAction* action : menu->menu()->actions())
            if (action->text() == "System Log") systemLog = action;
      EXPECT_TRUE(systemLog);
      if (systemLog) QTimer::singleShot(0, systemLog, &QAction::trigger);
      return !systemLog;
    }
    return !log.empty();
  });
  EXPECT_EQ(boxes, std::vector<std::string>{});
  // Six hours from the next one, each with its seed; the jingles' one
  // artist is not reported, the songs keep their separations.
  EXPECT_NE(run.find(": 6 playlists saved, 0 warnings"), std::string::npos) << run;
  EXPECT_EQ(run.find("STATION"), std::string::npos) << run;
  EXPECT_NE(run.find("Random seed for"), std::string::npos) << run;
  // The system log holds the run's lines too.
  EXPECT_NE(log.find("Initializing Mini Scheduler"), std::string::npos) << log;
  EXPECT_NE(log.find("with template \"Every hour\""), std::string::npos) << log;
  if (library) library->SetActive(false);
}

// The db mode's Administration menu: the week's assignments come under a
// progress window, and a template's folder cell is chosen in place, with
// the keys, and stored with the template.
TEST_F(DatabaseWindowModeTest, TheDBModesTemplateWindowsLoadTheWeekAndChooseAFolderInPlace) {
  TRef<IDBConnection> library;
  std::string news, hits, templateID;
  const auto prepare = [&](TRef<IInstanceData> iInstance) {
    library = ConnectLibrary(iInstance);
    ASSERT_TRUE(library);
    const auto send = [&](const std::string& iMethod, const std::string& iURL, const std::string& iJSON) {
      return library->ProcessRequest(iMethod, iURL, PersistentStorageFromJSON(iJSON), nullptr);
    };
    hits = send("POST", "/folders/", R"({"Name":"Hits"})")->AsObject()->FindString("_id", "");
    news = send("POST", "/folders/", R"({"Name":"News"})")->AsObject()->FindString("_id", "");
    TRef<TDBTemplate> hour = CreateObject<TDBTemplate>(iInstance);
    hour->SetName("Morning");
    TRef<TRandomDBTemplateItem> item = CreateObject<TRandomDBTemplateItem>(iInstance);
    item->SetFolder(hits);
    hour->Add(TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(item.get())));
    send("POST", "/hourtemplates/", hour->Save(0)->AsJSon(false, false));
    templateID = library->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)
                     ->AsArray()->GetItem(0)->AsObject()->FindString("_id", "");
    send("PUT", "/hourtemplateassignments/0", R"([{"Day":1,"Hour":6,"Template":")" + templateID + R"("}])");
  };
  enum { tsStart, tsGrid, tsList, tsListOpening, tsEdit, tsDone } step = tsStart;
  std::string gridCell, storedFolder;
  bool loaded = false, chosen = false;
  int editorWaits = 0, listWaits = 0, rowWaits = 0;
  fOnModal = [&](QWidget* iModal) {
    if (dynamic_cast<TProgressForm*>(iModal)) return true;  // closes by itself
    if (auto* grid = dynamic_cast<TDBAdminTemplateGridForm*>(iModal)) {
      loaded = grid->Loaded();
      gridCell = grid->sgAssignments->item(6, 1)->text().toStdString();
      grid->reject();
      step = tsList;
    } else if (auto* list = dynamic_cast<TDBAdminTemplatesForm*>(iModal)) {
      // The list, the template and its store come on workers.
      if (list->Busy()) return true;
      if (step == tsListOpening) {
        if (list->lbTemplates->count() == 0 && ++rowWaits < 3000) return true;
        step = tsEdit;
        list->lbTemplates->setCurrentRow(0);
        list->EditClicked();
      } else {
        // The edit went back to the library.
        TRef<IDBTemplate> stored = library->LoadTemplate(templateID);
        if (stored->GetCount() == 1) storedFolder = Supports<IRandomDBTemplateItem>(stored->GetItem(0))->GetFolder();
        list->accept();
        step = tsDone;
      }
    } else if (auto* edit = dynamic_cast<TDBAdminTemplateEditForm*>(iModal)) {
      TDBTemplateTreeView* view = edit->fItems->tvItems;
      // The cells open their editors once the library's folders came.
      if (view->ListsLoading() && ++listWaits < 3000) return true;
      const QModelIndex cell = view->model()->index(0, colFolderCategory);
      auto* editor = qobject_cast<QComboBox*>(view->indexWidget(cell));
      if (!editor && ++editorWaits > 500) {
        ADD_FAILURE() << "no editor opened in the folder cell";
        edit->reject();
        return true;
      }
      if (!editor) {
        if (view->currentIndex() != cell) {
          view->setFocus();
          view->setCurrentIndex(cell);  // the editor opens by itself
        }
        return true;
      }
      while (editor->currentIndex() >= 0 && editor->currentText().trimmed() != "News" &&
             editor->currentIndex() + 1 < editor->count())
        QTest::keyClick(editor, Qt::Key_Down);
      chosen = editor->currentText().trimmed() == "News";
      QTest::keyClick(editor, Qt::Key_Return);
      edit->OkClicked();
    } else {
      ADD_FAILURE() << "unexpected window";
      iModal->close();
    }
    return true;
  };
  Run("db", prepare, [&](QWidget* iWindow) {
    auto* form = dynamic_cast<TDBMainForm*>(iWindow);
    if (!form) return false;
    if (step == tsStart) {
      step = tsGrid;
      QTimer::singleShot(0, form->acTemplateGrid, &QAction::trigger);
    } else if (step == tsList) {
      step = tsListOpening;
      QTimer::singleShot(0, form->acTemplates, &QAction::trigger);
    }
    return step == tsDone;
  });
  EXPECT_TRUE(loaded);
  EXPECT_EQ(gridCell, "Morning");
  EXPECT_TRUE(chosen);
  EXPECT_EQ(storedFolder, news);
  if (library) library->SetActive(false);
}

TEST_F(DatabaseWindowModeTest, ThePlayoutWindowsDatabaseButtonShowsAndHidesTheWindow) {
  TRef<IDBConnection> library;
  const auto prepare = [&](TRef<IInstanceData> iInstance) {
    library = Supports<IDBConnection>(EnsureLocalDatabase(iInstance));
    ASSERT_TRUE(library);
    library->SetActiveSync();
  };
  bool shown = false, hidden = false;
  Run("playout", prepare, [&](QWidget* iWindow) {
    auto* form = dynamic_cast<TAutoMainForm*>(iWindow);
    if (!form || !form->IsStarted()) return false;
    QAction* database = form->Action("acDatabase");
    EXPECT_TRUE(bool(GetDatabaseWindowMaker()));
    EXPECT_EQ(form->DatabaseButtonConnections().size(), 1u);
    EXPECT_TRUE(database->isVisible());
    EXPECT_TRUE(database->isEnabled());
    database->trigger();
    QWidget* window = form->DatabaseWindow(library->GetUniqueID());
    shown = dynamic_cast<TDBMainForm*>(window) && window->isVisible();
    database->trigger();
    hidden = window && !window->isVisible();
    database->trigger();
    EXPECT_EQ(form->DatabaseWindow(library->GetUniqueID()), window);
    return true;
  });
  EXPECT_TRUE(shown);
  EXPECT_TRUE(hidden);
  if (library) library->SetActive(false);
}

// SIGTERM while the database window's save waits for a library file another
// program holds: the save is left behind, and the mode still ends at once,
// after its shutdown actions, with exit code 0 and its settings saved.
TEST_F(DatabaseWindowModeTest, ASaveWaitingForAHeldLibraryKeepsNeitherTheShutdownActionsNorTheEndWaiting) {
  test::TLoopbackHttpServer server;
  ASSERT_TRUE(server.Bound());
  server.Route("/shutdown", [](test::THttpConnection& c) {
    const std::string body = "ran /shutdown\n";
    c.SendHeader("200 OK", {"Content-Length: " + std::to_string(body.size())});
    c.Send(body);
  });
  const fs::path stopped = fDir.Path() / "stopped.txt";
  TRef<IDBConnection> library;
  std::string file;
  const auto prepare = [&](TRef<IInstanceData> iInstance) {
    library = ConnectLibrary(iInstance);
    ASSERT_TRUE(library);
    file = (fDir.Path() / "Library.qxdb").string();
    ASSERT_TRUE(fs::exists(file));
    TRef<IActionList> list = LoadDefaultActionList(iInstance, salShutdown);
    TRef<IDownloadFileAction> download =
        Supports<IDownloadFileAction>(test::NewProgramAction(iInstance, "DownloadFile"));
    ASSERT_TRUE(list && download);
    download->SetURL(server.Url("/shutdown"));
    download->SetLocalFilename(stopped.string());
    list->Add(TRef<IInterface>(download));
    SaveDefaultActionList(iInstance, salShutdown, list);
    SetProcessExitCode(0);
  };
  // Another program holds the library file once the hour is loaded.
  TRef<ISQLConnection> other;
  // The signal once the save's progress window showed for a few ticks: its
  // request waits for the file by then.
  bool raised = false;
  int ticks = 0;
  std::chrono::steady_clock::time_point requested;
  QTimer signal;
  QObject::connect(&signal, &QTimer::timeout, [&] {
    if (!raised && dynamic_cast<TProgressForm*>(QApplication::activeModalWidget()) && ++ticks >= 5) {
      raised = true;
      requested = std::chrono::steady_clock::now();
      std::raise(SIGTERM);
    }
  });
  bool saved = true;
  Run("playout", prepare, [&](QWidget* iWindow) {
    auto* form = dynamic_cast<TAutoMainForm*>(iWindow);
    if (!form || !form->IsStarted()) return false;
    form->Action("acDatabase")->trigger();
    auto* window = dynamic_cast<TDBMainForm*>(form->DatabaseWindow(library->GetUniqueID()));
    EXPECT_TRUE(window);
    if (!window) return true;
    EXPECT_TRUE(window->LoadSlot(true, 46000 + 8.0 / 24));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->SlotLoading(); }, 20000));
    other = TDBConnectionLite::CreateConnection(file, "");
    other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
    signal.start(5);
    saved = window->SavePlaylists();
    signal.stop();
    return true;
  });
  const auto took = std::chrono::steady_clock::now() - requested;
  EXPECT_TRUE(raised);
  EXPECT_FALSE(saved);
  // The mode's end, the shutdown actions and the instance's end included.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(GetProcessExitCode(), 0);
  EXPECT_EQ(test::ReadFileBytes(stopped), "ran /shutdown\n");
  EXPECT_TRUE(fs::exists(fDir.Path() / "config" / "position.ini"));
  // The save left behind ends once the file is free, and lets the library
  // go before the application does.
  if (other) other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  const auto references = [&] {
    const int32_t count = library->_AddRef() - 1;
    library->_Release();
    return count;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return references() == 1; }, 60000)) << references();
  if (library) library->SetActive(false);
}

TEST_F(DatabaseWindowModeTest, TheDBModesPlaylistPageHasTheEditorsAndHelpAboutIsItsOwn) {
  std::string about;
  fOnModal = [&](QWidget* iModal) {
    auto* form = dynamic_cast<TAboutForm*>(iModal);
    if (!form) return false;
    about = form->windowTitle().toStdString() + "|" + form->VersionLabel()->text().toStdString();
    form->CloseButton()->click();
    return true;
  };
  bool checked = false;
  Run("db", nullptr, [&](QWidget* iWindow) {
    auto* form = dynamic_cast<TDBMainForm*>(iWindow);
    // The editors are on once the hour the Playlist page shows came.
    if (!form || form->SlotLoading()) return false;
    // The program loads the mix editor and voice-tracking modules.
    EXPECT_TRUE(form->acMixEditor->isVisible());
    EXPECT_TRUE(form->acVoiceTrack->isVisible());
    EXPECT_TRUE(form->acMixEditor->isEnabled());
    EXPECT_TRUE(form->acVoiceTrack->isEnabled());
    // The pre-listen panel takes drops.
    EXPECT_TRUE(form->tbPrelisten->acceptDrops());
    // Help, About...: from the event loop, whose poll answers the box.
    if (!checked) QTimer::singleShot(0, form->acAbout, &QAction::trigger);
    checked = true;
    return !about.empty();
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(about.rfind("About PELLADO DB...|PELLADO DB version ", 0), 0u) << about;
}

}  // namespace
}  // namespace tessaron
