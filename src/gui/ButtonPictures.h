// Pictures for push buttons made with a caption only.
//
// An operator tells buttons apart by their pictures first, so a push button
// that has none when it is shown gets one chosen by its caption: a table of
// whole captions ("OK", "Cancel", "Apply") and then of the caption's words
// ("Add User...", "Delete Storage") names a picture of the icon store, whose
// table maps it to the icon theme. A caption the tables do not know gets the
// generic "run" picture; a button given a picture by its window keeps it.
//
// GUI thread only.
#pragma once

#include <string>

class QString;

namespace tessaron {

// The icon store's name of the picture for a button captioned iCaption
// (accelerator ampersands and a trailing "..." ignored, any case); the
// generic "dialog_run" for a caption without a known word, "" for an empty one.
std::string ButtonPictureName(const QString& iCaption);

// Gives every push button of the application that is shown without a
// picture the one of its caption. Installed once per application object;
// needs one (does nothing without it).
void InstallButtonPictures();

}  // namespace tessaron
