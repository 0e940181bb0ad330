/*
 * Fills menus and combo boxes from enumerations and class lists, and supplies the icon lists,
 * command words and time formats that go with them. Enumerations are walked from 0 to Count - 1,
 * so an entry's position equals its value; reading the search menu back and picking a combo box
 * icon both depend on that. The only state kept between calls is the pair of static icon lists.
 */
#include "gui/Menus.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QStringList>
#include <map>

#include "framework/Enum.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"

namespace tessaron {

// The first pass creates the category sub-menus and the second adds the classes, so the sub-menus
// stay above the classes without a category.
void FillClassMenu(QMenu* iMenu, const TFactoryClassList& iClasses, const std::function<void(int)>& iOnClick) {
  iMenu->clear();
  std::map<std::string, QMenu*> categories;
  for (const auto& c : iClasses) {
    const std::string category = c->GetClassCategory();
    if (category.empty() || categories.count(category)) continue;
    // Qt reads a single & as a shortcut marker, so "R&B" is passed as "R&&B" to appear as written.
    QMenu* sub = iMenu->addMenu(QStr(category).replace("&", "&&"));
    // Class indexes start at 0, so -1 marks an entry that stands for no class.
    sub->menuAction()->setData(-1);
    categories[category] = sub;
  }
  for (int i = 0; i < int(iClasses.size()); ++i) {
    const auto& c = iClasses[size_t(i)];
    const std::string category = c->GetClassCategory();
    QMenu* target = category.empty() ? iMenu : categories[category];
    QAction* action = target->addAction(QStr(c->GetClassDescription()).replace("&", "&&"));
    action->setData(i);
    // Both values are captured by copy, since the menu is used after this function has returned.
    QObject::connect(action, &QAction::triggered, [iOnClick, i] {
      if (iOnClick) iOnClick(i);
    });
  }
}

void FillSearchFieldsMenu(QMenu* iMenu, TDatabaseSearchFields iFields) {
  iMenu->clear();
  for (int f = 0; f < int(TEnumTraits<TDatabaseSearchField>::Count); ++f) {
    const auto field = TDatabaseSearchField(f);
    QAction* action = iMenu->addAction(QStr(TEnum<TDatabaseSearchField>::ToCaption(field)));
    action->setData(f);
    action->setCheckable(true);
    action->setChecked(iFields.Contains(field));
  }
}

TDatabaseSearchFields GetSearchFieldsFromMenu(QMenu* iMenu) {
  TDatabaseSearchFields fields;
  const auto actions = iMenu->actions();
  // Reads the entries by position, so the menu must keep the order FillSearchFieldsMenu() gave it.
  // A shorter menu ends the loop early.
  for (int f = 0; f < int(TEnumTraits<TDatabaseSearchField>::Count) && f < actions.size(); ++f)
    if (actions[f]->isChecked()) fields.Include(TDatabaseSearchField(f));
  return fields;
}

namespace {

template <class T>
std::vector<std::string> IconNames(const std::string& iPrefix) {
  std::vector<std::string> names;
  // Names follow the order of the values, so image v belongs to value v.
  for (int v = 0; v < int(TEnumTraits<T>::Count); ++v) names.push_back(iPrefix + LowerCase(TEnum<T>::ToKey(T(v))));
  return names;
}

template <class T>
void FillEnumComboBox(QComboBox* iBox, const TPngImageList& iImages) {
  iBox->clear();
  iBox->setIconSize(QSize(iImages.Size(), iImages.Size()));
  for (int v = 0; v < int(TEnumTraits<T>::Count); ++v) {
    QIcon icon;
    // A missing image leaves the entry without an icon but keeps its position.
    if (v < iImages.Count() && !iImages.Image(v).isNull()) icon = QIcon(QPixmap::fromImage(iImages.Image(v)));
    iBox->addItem(icon, QStr(TEnum<T>::ToCaption(T(v))), v);
  }
}

}  // namespace

std::unique_ptr<TPngImageList> CreateTimingImageList(int iSize) {
  return CreatePngImageList(iSize, nullptr, IconNames<TTiming>("timing_"), false, false);
}

std::unique_ptr<TPngImageList> CreateItemTypeImageList(int iSize) {
  return CreatePngImageList(iSize, nullptr, IconNames<TPlaylistItemType>("itemtype_"), false, false);
}

void FillTimingComboBox(QComboBox* iBox) {
  // Built on the first call and reused by later ones.
  static const auto images = CreateTimingImageList(16);
  FillEnumComboBox<TTiming>(iBox, *images);
}

void FillItemTypeComboBox(QComboBox* iBox) {
  static const auto images = CreateItemTypeImageList(16);
  FillEnumComboBox<TPlaylistItemType>(iBox, *images);
}

void BrowserCommandToString(TBrowserCommand iCommand, std::string& ioText) {
  static const char* const kWords[] = {"FOCUS",        "PREVIOUS",      "NEXT",   "CURSOR UP",     "CURSOR DOWN",
                                       "CURSOR LEFT",  "CURSOR RIGHT",  "SELECT", "DESELECT",      "TOGGLE SELECT",
                                       "SHOW",         "HIDE",          "SHOW/HIDE"};
  // The cast to size_t turns a negative value into a huge one, so a single comparison covers both
  // ends. Value 2 gives "NEXT".
  if (size_t(iCommand) < std::size(kWords)) ioText = kWords[iCommand];
}

std::string PlayerButtonImageName(TPlayerButton iButton) { return LowerCase(TEnum<TPlayerButton>::ToKey(iButton)); }

void FillTimeFormatList(QStringList& iStrings) {
  iStrings.clear();
  iStrings << "hh:n!n:ss"
           << "hh:n!n:ss.u"
           << "hh:n!n:ss.zzz"
           << "hh:nn:ss"
           << "nn:s!s"
           << "nn:s!s.u";
}

void EnableGroupBox(QGroupBox* iBox, bool iEnabled) {
  iBox->setEnabled(iEnabled);
  QPalette palette = iBox->palette();
  palette.setColor(QPalette::WindowText, ToQColor(iEnabled ? clBlack : clGray));
  iBox->setPalette(palette);
}

}  // namespace tessaron
