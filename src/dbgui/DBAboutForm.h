// The database window's About box (gui/AboutForm.h): "PELLADO DB", a
// banner with a database's drum, the libraries the librarian's window
// works through, and the version with the connection it shows.
#pragma once

#include "gui/AboutForm.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

// The database window's product, in its captions and its About box.
inline constexpr const char* DBProductName = "PELLADO DB";

TAboutContent DBAboutContent(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
// Shows it modally, centred on the screen, owned by iOwner.
void ShowDBAboutBox(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

}  // namespace tessaron
