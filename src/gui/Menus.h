// Menus, combo boxes and image lists filled from the program's enumerations
// and class lists, so every window offers the same captions and icons.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/Factory.h"
#include "interfaces/GUITypes.h"
#include "interfaces/PlaylistItem.h"

class QMenu;
class QComboBox;
class QGroupBox;

namespace tessaron {

class TPngImageList;

// Sub-menus per category first (in order of first appearance), then the
// classes without category; a click reports the class's index in iClasses.
void FillClassMenu(QMenu* iMenu, const TFactoryClassList& iClasses, const std::function<void(int)>& iOnClick);
void FillSearchFieldsMenu(QMenu* iMenu, TDatabaseSearchFields iFields);
TDatabaseSearchFields GetSearchFieldsFromMenu(QMenu* iMenu);
// One entry per value with its caption and icon; the entry's position is the value.
void FillTimingComboBox(QComboBox* iBox);
void FillItemTypeComboBox(QComboBox* iBox);
std::unique_ptr<TPngImageList> CreateTimingImageList(int iSize);
std::unique_ptr<TPngImageList> CreateItemTypeImageList(int iSize);
// The command word; a value outside the table leaves ioText unchanged.
void BrowserCommandToString(TBrowserCommand iCommand, std::string& ioText);
std::string PlayerButtonImageName(TPlayerButton iButton);
void FillTimeFormatList(QStringList& iStrings);
// Enables or disables the box; its caption black or grey.
void EnableGroupBox(QGroupBox* iBox, bool iEnabled);

}  // namespace tessaron
