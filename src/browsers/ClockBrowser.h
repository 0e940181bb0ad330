// Three small browsers that offer nothing to insert (their selection is
// always empty and they ignore the browser commands): the time as large
// text, the LED-style clock, and the comment of an item dropped on the
// comment viewer.
#pragma once

#include <string>

#include "browsers/Browser.h"

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace tessaron {

class TClockBrowserForm : public TBaseBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TClockBrowserForm, .ID = "ClockBrowser", .Description = "Clock");
  TClockBrowserForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  TBrowserImage GetImage() override { return BI_CLOCK; }
  // Shows the instance's time now (the timer does so every 100 ms).
  void UpdateTime();

  QLabel* lblTime = nullptr;
  QTimer* timTimer = nullptr;

 protected:
  void FormCreate() override;
  std::string fFormatString;
};

// The LED clock of the tool windows ("LEDClock"), filling the page; the
// plain clock's large text while no module registered that window.
class TLEDClockBrowserForm : public TBaseBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLEDClockBrowserForm, .ID = "LEDClockBrowser", .Description = "LED Clock");
  using TBaseBrowserForm::TBaseBrowserForm;
  TBrowserImage GetImage() override { return BI_CLOCK; }
  QWidget* GetClock() const noexcept { return fClock; }

 protected:
  void FormCreate() override;
  QWidget* fClock = nullptr;
};

class TCommentViewerBrowserForm : public TBaseBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCommentViewerBrowserForm, .ID = "CommentViewerBrowser", .Description = "Comment Viewer");
  using TBaseBrowserForm::TBaseBrowserForm;
  TBrowserImage GetImage() override { return BI_FILE; }
  // A drag is taken from a list view whose list is a playlist (never files
  // from outside).
  bool CanDrop(QObject* iSource);
  // Shows the comment of the first dropped item; false when refused.
  bool Drop(QObject* iSource);

  QPlainTextEdit* memComment = nullptr;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
