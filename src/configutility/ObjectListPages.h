// The pages over lists of configured objects (databases, remotes, log
// interfaces, custom screen objects) and the pages that put an existing
// editor into the page tree (the standard action lists, the standard
// attributes).  Every page edits a copy: nothing reaches the running
// objects before Save or the store before SavePermanently.
#pragma once

#include <array>
#include <string>

#include "gui/ConfigForms.h"
#include "editors/EditActionList.h"
#include "editors/EditAttributes.h"
#include "interfaces/CommonEnums.h"

class QComboBox;

namespace tessaron {

class IActionList;
class IStandardAttributeList;

class TDatabasesConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabasesConfigPageForm, .ID = "DatabasesConfigPage", .Description = "Databases");
  TDatabasesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  // Connects the focused entry of the edited copy and disconnects it again;
  // the running databases keep their connections.
  void TestFocusedDatabase();
  QAction* acTest = nullptr;

 protected:
  void FormCreate() override;
};

class TRemotesConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRemotesConfigPageForm, .ID = "RemotesConfigPage", .Description = "Remote Control");
  TRemotesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
};

class TLogInterfacesConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLogInterfacesConfigPageForm, .ID = "LogInterfacesConfigPage", .Description = "Logging");
  TLogInterfacesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
};

// A tool-window list of the page's own, read from the store: the running
// program's windows are made from the store when the main window starts.
class TScreenObjectsConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TScreenObjectsConfigPageForm, .ID = "ScreenObjectsConfigPage",
                            .Description = "Custom Screen Objects");
  TScreenObjectsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
};

// The eight standard action lists, one at a time in the action-list editor.
class TStandardActionsConfigPageForm : public TEditActionListForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStandardActionsConfigPageForm, .ID = "StandardActionsConfigPage",
                            .Description = "Actions");
  TStandardActionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  // Stages each list the user changed for the configuration's next write
  // (a list that did not load whole is kept as its file is, with a warning).
  void Save() override;
  // Puts the list of entry iIndex of cbActionList into the editor.
  void SelectActionList(int iIndex);
  const TRef<IActionList>& GetStandardList(TStandardActionList iKind) const { return fActionLists[size_t(iKind)]; }

  QComboBox* cbActionList = nullptr;

 protected:
  void FormCreate() override;

 private:
  std::array<TRef<IActionList>, 8> fActionLists;
  // Each list as loaded, and whether its file loaded whole.
  std::array<std::string, 8> fLoadedXML;
  std::array<bool, 8> fLoadedComplete{};
};

class TStandardAttributesConfigPageForm : public TEditStandardAttributesForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStandardAttributesConfigPageForm, .ID = "StandardAttributesConfigPage",
                            .Description = "Standard Attributes");
  using TEditStandardAttributesForm::TEditStandardAttributesForm;
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;
  const TRef<IStandardAttributeList>& GetClonedList() const noexcept { return fClonedList; }

 protected:
  void FormCreate() override;

 private:
  TRef<IStandardAttributeList> fClonedList;
  std::string fLoadedXML;
};

}  // namespace tessaron
