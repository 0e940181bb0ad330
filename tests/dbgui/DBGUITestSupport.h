// Shared pieces of the database dialog tests.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/GUITestSupport.h"
#include "gui/MessageDialogEx.h"

namespace tessaron::test {

// The database window once the hour it shows came from the database (its
// playlists are read on a thread of their own).
template <class TWindow>
bool WaitForHour(TWindow& iWindow) {
  return ProcessEventsUntil([&] { return !iWindow.SlotLoading(); });
}
// Once the hour it generates came (and its messages were shown).
template <class TWindow>
bool WaitForGenerated(TWindow& iWindow) {
  return ProcessEventsUntil([&] { return !iWindow.Generating(); });
}

// Answers the message dialogs the dialog opens: each answer is the index
// of the button to press (the first button once the list is used up).
class TMessageAnswers {
 public:
  // iOther acts on the other dialogs (and must close them).
  explicit TMessageAnswers(std::deque<int> iAnswers = {}, std::function<void(QWidget*)> iOther = {})
      : fAnswers(std::move(iAnswers)), fOther(std::move(iOther)), fDriver([this](QWidget* iModal) {
          if (!dynamic_cast<TMessageForm*>(iModal)) {
            if (fOther) fOther(iModal);
            return;
          }
          fMessages.push_back(MessageOf(iModal));
          int answer = 0;
          if (!fAnswers.empty()) {
            answer = fAnswers.front();
            fAnswers.pop_front();
          }
          PressMessageButton(iModal, answer);
        }) {}
  std::vector<std::string> fMessages;

 private:
  std::deque<int> fAnswers;
  std::function<void(QWidget*)> fOther;
  TModalDriver fDriver;
};

}  // namespace tessaron::test
