// The splash window shown while a playout run mode builds its main window:
// the program's picture, its version and the latest status line of the
// system log.  Status lines logged meanwhile (from any thread) reach it
// through a catch-all GUI-thread queue.  It closes itself three seconds
// after it was made, on the program's clock, at the first event processing
// after that time.  One splash window at a time is current.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "interfaces/Graphics.h"
#include "interfaces/InstanceData.h"

class QLabel;
class QTimer;

namespace tessaron {

class IBaseMessage;
class TGUIMessageQueue;

class TSplashForm : public QWidget {
 public:
  static constexpr int ClientWidth = 404;
  static constexpr int ClientHeight = 348;
  static constexpr uint64_t CloseAfterMs = 3000;

  // Makes, shows and returns the current splash window (it deletes
  // itself when it closes).  The transparency and
  // colour key have no effect.
  static TSplashForm* Splash(const TRef<IInstanceData>& iInstance, bool iTransparency = false,
                             TColor iColorKey = 0);
  // The status line of the current splash window, shown at once.
  static void SetStatus(const std::string& iText);
  // The current splash window; nil when none.
  static TSplashForm* Current();

  ~TSplashForm() override;

  void DoSplash();
  QLabel* VersionLabel() const noexcept { return lblVersion; }
  QLabel* StatusLabel() const noexcept { return lblStatus; }
  QLabel* Picture() const noexcept { return imgJPG; }
  // Closes the window when its time is up (what the close timer runs).
  void CheckClose();

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  explicit TSplashForm(const TRef<IInstanceData>& iInstance);
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void ShowStatus(const std::string& iText);

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  uint64_t fCreatedTick = 0;
  bool fClosing = false;
  // In the show's wait for the window system (the close waits for its end).
  bool fShowing = false;
  QLabel* imgJPG = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblStatus = nullptr;
  QTimer* tim_Close = nullptr;
};

}  // namespace tessaron
