// The peer of the playout window's start: a plain Qt main window (a toolbar,
// a tree view of a few rows, a status bar) at the playout window's size, in
// a program that links Qt's widgets only.  Started with TESSARON_SHOWN_FD
// set, it writes "shown\n" there once its first exposure is painted, as the
// program does, and then runs until it is ended (SIGTERM).
#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QWindow>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

class TExposeWatch : public QObject {
 public:
  TExposeWatch(QWindow* iWindow, int iDescriptor) : fWindow(iWindow), fDescriptor(iDescriptor) {
    iWindow->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    if (iWatched == fWindow && iEvent->type() == QEvent::Expose && fWindow->isExposed() && fDescriptor >= 0) {
      const int descriptor = fDescriptor;
      fDescriptor = -1;
      QMetaObject::invokeMethod(this, [descriptor] {
        static const char text[] = "shown\n";
        if (::write(descriptor, text, sizeof(text) - 1) < 0) std::abort();
        ::close(descriptor);
      }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWindow* fWindow;
  int fDescriptor;
};

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM ends the loop as the program's does.
  static int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return 1;
  ::signal(SIGTERM, [](int) {
    const char byte = 1;
    (void)!::write(pipeEnds[1], &byte, 1);
  });
  QApplication app(argc, argv);
  QMainWindow window;
  auto* toolbar = window.addToolBar("Main");
  for (const char* name : {"New", "Open", "Save", "Insert", "Edit", "Delete"}) toolbar->addAction(name);
  auto* view = new QTreeView(&window);
  auto* model = new QStandardItemModel(0, 7, view);
  for (int i = 0; i < 40; ++i) {
    QList<QStandardItem*> row;
    row << new QStandardItem(QString::number(i + 1)) << new QStandardItem("12:00:00")
        << new QStandardItem("Artist " + QString::number(i)) << new QStandardItem("Item " + QString::number(i))
        << new QStandardItem("0:03") << new QStandardItem("0:00") << new QStandardItem("item.wav");
    model->appendRow(row);
  }
  view->setModel(model);
  window.setCentralWidget(view);
  window.statusBar()->showMessage("Ready");
  window.resize(1280, 800);
  window.winId();
  const char* fd = std::getenv("TESSARON_SHOWN_FD");
  TExposeWatch watch(window.windowHandle(), fd ? std::atoi(fd) : -1);
  QSocketNotifier ended(pipeEnds[0], QSocketNotifier::Read);
  QObject::connect(&ended, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
  window.show();
  return app.exec();
}
