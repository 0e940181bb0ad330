// The playout window's About box (gui/AboutForm.h): the product, its
// banner of waves leaving a transmitter, and the libraries the playout
// plays and talks through.
#pragma once

#include "gui/AboutForm.h"

namespace tessaron {

TAboutContent PlayoutAboutContent(const TRef<IInstanceData>& iInstance);
// Shows the playout window's About box modally, owned by iOwner.
void ShowAboutBox(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
