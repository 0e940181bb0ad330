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

#include "app/BaseModule.h"
#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "playoutwindow/AutoMainForm.h"
#include "gui/GUIApplication.h"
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
    // The log interfaces deliver from the start on, and the music databases
    // are connected before the window is made, so that its browsers and hour
    // actions find them ready; a database that cannot be reached now is
    // logged and goes on connecting in the background.
    TRef<ILogger> logger = iInstance->GetLogger();
    if (TRef<ILogInterfaceList> interfaces = logger ? logger->GetLogInterfaces() : TRef<ILogInterfaceList>())
      interfaces->SetActive(true);
    if (TRef<IDatabaseList> databases = iInstance->GetDatabases()) databases->ConnectAllSync();
    {
      std::vector<std::string> parameters;
      for (int32_t i = 0; iFiles && i < iFiles->GetCount(); ++i) parameters.push_back(iFiles->GetItem(i));
      std::unique_ptr<TMainForm> form = DoCreateForm(iInstance, parameters);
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
      // The remote controls work while the playout runs: the engine they
      // command exists now.
      TRef<IRemoteController> remotes = iInstance->GetRemoteController();
      if (remotes) remotes->SetActive(true);
      ReportFirstShow(form.get());
      form->show();
      QApplication::exec();
      if (remotes) remotes->SetActive(false);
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
