#include "playoutwindow/PlayoutRunMode.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/BaseModule.h"
#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/AutoMainForm.h"
#include "gui/GUIApplication.h"
#include "gui/BackgroundCall.h"
#include "gui/FirstShowReport.h"
#include "gui/GUIExecutor.h"
#include "interfaces/ConfigObjects.h"
#include "gui/SplashWindow.h"
#include "gui/TerminationRequests.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"
#include "interfaces/Logger.h"
#include "interfaces/Product.h"

namespace tessaron {

namespace {

// Asks the window of a running start of the installation to come to the
// front; false when there is none.
bool RaiseRunningInstance(const QString& iKey) {
  QLocalSocket socket;
  socket.connectToServer(iKey);
  if (!socket.waitForConnected(1000)) return false;
  socket.waitForDisconnected(1000);
  return true;
}

// Every enabled database goes on connecting on its own connect thread.
void ConnectInBackground(const TRef<IDatabaseList>& iDatabases) {
  std::vector<TRef<IDatabase>> enabled;
  {
    TReadScope read(*iDatabases);
    for (int32_t i = 0; i < iDatabases->GetCount(); ++i)
      if (TRef<IDatabase> database = iDatabases->GetItem(i); database && database->GetEnabled())
        enabled.push_back(database);
  }
  for (const TRef<IDatabase>& database : enabled) database->SetActive(true);
}

// Keeps the application's title and icon and puts them back.
struct TApplicationLooks {
  QString Title = QApplication::applicationDisplayName();
  QIcon Icon = QApplication::windowIcon();
  ~TApplicationLooks() {
    QApplication::setApplicationDisplayName(Title);
    QApplication::setWindowIcon(Icon);
  }
};

}  // namespace

void ApplyApplicationLooks(const TRef<IInstanceData>& iInstance) {
  QApplication::setApplicationName(ProductName);
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  // The application's name is its title until the station names another: a
  // display name of its own is added to the captions of its windows.
  const std::string title = config->ReadString("gui", "Options", "ApplicationTitle", ProductName);
  if (title != ProductName) QApplication::setApplicationDisplayName(QString::fromStdString(title));
  const std::string icon = config->ReadString("gui", "Options", "ApplicationIcon", "");
  if (icon.empty()) return;
  // An icon that cannot be read costs only the icon: the program starts.
  QImageReader reader(QString::fromStdString(icon));
  const QImage image = reader.read();
  if (image.isNull()) {
    if (TRef<ILogger> logger = iInstance->GetLogger())
      logger->SystemLog(lcWarning, FormatMessageText(Translate("Error loading application icon %s: %s"),
                                                     {icon, reader.errorString().toStdString()}));
    return;
  }
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void TBasePlayoutMainWindowClass::Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) {
  RunGUIMode({}, [&] {
    // The station's own title and icon for the program (task bar, message
    // boxes); a host application gets its own back when the mode ends.
    TApplicationLooks looks;
    ApplyApplicationLooks(iInstance);
    // One running window per installation, unless another instance is allowed.
    std::unique_ptr<QLocalServer> server;
    const bool multiple = !iInstance->GetOptions().Contains(goOnlyOneInstance) &&
                          FindModule<IMultiInstanceModule>(iInstance, false);
    if (!multiple) {
      const QString key = QString::fromStdString(SingleInstanceKey(iInstance->GetRootFolder()));
      if (RaiseRunningInstance(key)) return;
      server = std::make_unique<QLocalServer>();
      // A server left behind by a program that crashed answers nobody.
      if (!server->listen(key)) {
        QLocalServer::removeServer(key);
        server->listen(key);
      }
    }
    // The splash shows while the main window is built; it closes itself
    // after its time, or with the run at the latest.
    QPointer<TSplashForm> splash;
    if (iInstance->GetOptions().Contains(goSplashScreen)) splash = TSplashForm::Splash(iInstance);
    // The log interfaces deliver from the start on.
    TRef<ILogger> logger = iInstance->GetLogger();
    if (TRef<ILogInterfaceList> interfaces = logger ? logger->GetLogInterfaces() : TRef<ILogInterfaceList>())
      interfaces->SetActive(true);
    // The music databases are connected on a worker while the window is
    // made and shown (a server may take long to answer); the window's start
    // (desktop, start-up and hour actions) waits for the attempt, so that it
    // finds them ready.  A database that cannot be reached now is logged and
    // goes on connecting in the background; the browsers show the
    // connection as it comes.
    struct TDatabaseConnect {
      bool Done = false;
      TMainForm* Form = nullptr;
    };
    auto connect = std::make_shared<TDatabaseConnect>();
    QObject connectReceiver;
    if (TRef<IDatabaseList> databases = iInstance->GetDatabases()) {
      RunInBackground<bool>(
          &connectReceiver, "DatabaseConnect",
          [databases] {
            databases->ConnectAllSync();
            return true;
          },
          [connect, databases](bool, const std::string& iError) {
            // Without a thread the databases connect in the background.
            if (!iError.empty()) ConnectInBackground(databases);
            connect->Done = true;
            if (connect->Form) connect->Form->ReleaseStart();
          });
    } else {
      connect->Done = true;
    }
    {
      std::vector<std::string> parameters;
      for (int32_t i = 0; iFiles && i < iFiles->GetCount(); ++i) parameters.push_back(iFiles->GetItem(i));
      std::unique_ptr<TMainForm> form = DoCreateForm(iInstance, parameters);
      if (!connect->Done) {
        form->HoldStart();
        connect->Form = form.get();
      }
      if (server)
        QObject::connect(server.get(), &QLocalServer::newConnection, form.get(), [&server, window = form.get()] {
          while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            BringWindowBack(window);
          }
        });
      // A termination request (SIGTERM, SIGINT) closes the window without the
      // questions of the close button, so the shutdown actions run and the
      // positions are saved.
      TTerminationRequests termination([window = form.get()] { window->CloseForTermination(); });
      // The remote controls work while the playout runs: they start with the
      // window's start, once it is on the screen (opening their ports and
      // connections need not hold its first painting).
      TRef<IRemoteController> remotes = iInstance->GetRemoteController();
      if (remotes) form->OnStart = [remotes] { remotes->SetActive(true); };
      ReportFirstShow(form.get());
      form->show();
      QApplication::exec();
      if (remotes) remotes->SetActive(false);
      connect->Form = nullptr;
    }
    delete splash.data();
    server.reset();
  });
}

namespace {

class TPlayoutMainWindowClass : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "playout"; }

 protected:
  std::unique_ptr<TMainForm> DoCreateForm(const TRef<IInstanceData>& iInstance,
                                          const std::vector<std::string>& iParameters) override {
    auto form = std::make_unique<TAutoMainForm>(iInstance);
    form->SetParameters(iParameters);
    form->Create();
    form->resize(1280, 800);
    return form;
  }
};

}  // namespace

std::string SingleInstanceKey(const std::string& iRootFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(iRootFolder), QCryptographicHash::Sha1).toHex().left(16);
  return "tessaron-" + hash.toStdString();
}

void RegisterPlayoutRunMode(const TRef<IFactory>& iFactory) {
  if (iFactory) iFactory->RegisterClass(IMainWindowClass::IID, MakeRef<TPlayoutMainWindowClass>(), 0);
}

std::string TPlayoutModule::GetDescription() { return Translate("Playout"); }

void TPlayoutModule::Initialize() {
  TBaseModule::Initialize();
  RegisterPlayoutRunMode(Service<IFactory>());
}

}  // namespace tessaron
