// The settings forms of the core actions, of cue-data markers and of a
// standard attribute.  Each form is chosen by score (ConfigForms.h): every
// class of its ancestry that names an interface the object offers adds 1,
// so the more specific form wins and, on a tie, the one registered first.
// The forms work on the object they are given and write it back only when
// saved (OK, or Apply inside the object's update).
#pragma once

#include <QSpinBox>
#include <string>
#include <vector>

#include "gui/ConfigForms.h"
#include "interfaces/Actions.h"
#include "interfaces/CueData.h"
#include "interfaces/InstanceServices.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace tessaron {

class TEditActionListForm;

// The base of every action's form: page "Options" with the custom title,
// the substitution of variables, the time adjustment and the affected
// playlist.  Derived forms put their pages before it.
class TBaseActionConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseActionConfigForm, TBaseConfigForm, IAction)
  TBaseActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QTabWidget* pcPages = nullptr;
  QWidget* tsOptions = nullptr;
  QLineEdit* edTitle = nullptr;
  QCheckBox* cbUseVariables = nullptr;
  // The time adjustment: how far, and which way.
  QTimeEdit* dtkTimeOffset = nullptr;
  QRadioButton* rbTimeOffsetForward = nullptr;
  QRadioButton* rbTimeOffsetBackward = nullptr;
  // "Default playlist", then "Playlist 1" to "Playlist n" of the engine.
  QComboBox* cbPlaylist = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
  // A new page inserted before "Options".
  QWidget* AddPage(const char* iCaption);
  TRef<IAction> Action() const { return Supports<IAction>(fObject); }
};

// A nested action list: edited on a copy, so Cancel leaves it untouched.
class TActionListActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TActionListActionConfigForm, TBaseActionConfigForm, IActionListAction)
  TActionListActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  TEditActionListForm* fActionListForm = nullptr;
  const TRef<IActionList>& GetEditedList() const noexcept { return fEditedList; }

 protected:
  void DoLoad() override;
  void DoSave() override;

  TRef<IActionList> fEditedList;
};

class TBaseStringActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseStringActionConfigForm, TBaseActionConfigForm, IBaseStringAction)
  TBaseStringActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QWidget* tsAction = nullptr;
  QLabel* lblData = nullptr;
  QLineEdit* edData = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// A file name as data, with "..." choosing the file.
class TBaseFileActionConfigForm : public TBaseStringActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseFileActionConfigForm, TBaseStringActionConfigForm, IBaseFileAction)
  TBaseFileActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "...": an open dialog with the action's filter, at the current text.
  void BrowseClicked();

  QToolButton* btnBrowse = nullptr;
};

class TComPortActionConfigForm : public TBaseStringActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TComPortActionConfigForm, TBaseStringActionConfigForm, IComPortAction)
  TComPortActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QComboBox* cbPort = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TURLActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TURLActionConfigForm, TBaseActionConfigForm, IURLAction)
  TURLActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral = nullptr;
  QLineEdit* edURL = nullptr;
  QLineEdit* edStreamTitle = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// A duration of 0 is "unlimited".
class TStreamActionConfigForm : public TURLActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TStreamActionConfigForm, TURLActionConfigForm, IStreamAction)
  TStreamActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QRadioButton* rbUnlimited = nullptr;
  QRadioButton* rbDuration = nullptr;
  QLineEdit* edDuration = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void UpdateControls();
};

// The database and sub-playlist an action works on.  The databases offered
// are those of the instance that SupportsDatabase accepts; the action's own
// is chosen, else the instance's first.  An action naming a database that is
// not configured here keeps it (an entry under its ID), so that OK never
// turns the action to another database unasked.  The sub-playlists are the
// chosen database's; their list shows only when there are two or more.
class TDatabaseActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TDatabaseActionConfigForm, TBaseActionConfigForm, IDatabaseAction)
  TDatabaseActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QWidget* tsDatabase = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  // The databases by caption; the item data is the unique ID.
  QComboBox* cbDatabase = nullptr;
  QGroupBox* gbSubPlaylist = nullptr;
  QComboBox* cbSubPlaylist = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // Whether a configured database is offered.
  virtual bool SupportsDatabase(const TRef<IDatabase>& iDatabase);
  void cbDatabaseChange();

  // The offered databases in the order of cbDatabase (nil for an entry of
  // a database that is not configured).
  std::vector<TRef<IDatabase>> fDatabases;
};

class TDatabasePlaylistActionConfigForm : public TDatabaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TDatabasePlaylistActionConfigForm, TDatabaseActionConfigForm,
                                IDatabasePlaylistAction)
  TDatabasePlaylistActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // One checkable row per option, in the order of the options.
  QListWidget* clbOptions = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The command in an editable list of every command the program knows.
class TExecuteCommandActionConfigForm : public TBaseStringActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TExecuteCommandActionConfigForm, TBaseStringActionConfigForm,
                                IExecuteCommandAction)
  TExecuteCommandActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QComboBox* cbCommand = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TDownloadFileActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TDownloadFileActionConfigForm, TBaseActionConfigForm, IDownloadFileAction)
  TDownloadFileActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "...": a save dialog for the destination, at the current text.
  void BrowseClicked();

  QWidget* tsGeneral = nullptr;
  QLineEdit* edURL = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QLineEdit* edLocalFilename = nullptr;
  QToolButton* btnBrowse = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// A spin box that always shows three digits ("007").
class TMillisecondsSpinBox : public QSpinBox {
 public:
  explicit TMillisecondsSpinBox(QWidget* iParent);

 protected:
  QString textFromValue(int iValue) const override;
};

// A cue-data marker's position as time of day and milliseconds.  The time
// picker holds less than a day; whole days of a longer position are kept
// apart and added back on saving.
class TBaseCueDataItemConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseCueDataItemConfigForm, TBaseConfigForm, ICueDataItem)
  TBaseCueDataItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QTabWidget* pcPages = nullptr;
  QWidget* tsGeneral = nullptr;
  QTimeEdit* dtpTime = nullptr;
  TMillisecondsSpinBox* edMilliseconds = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;

  double fWholeDays = 0;
};

class TTrackCueDataItemConfigForm : public TBaseCueDataItemConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TTrackCueDataItemConfigForm, TBaseCueDataItemConfigForm, ITrackCueDataItem)
  TTrackCueDataItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QLineEdit* edTitle = nullptr;
  QLineEdit* edArtist = nullptr;
  QLineEdit* edFilename = nullptr;
  QLineEdit* edDatabaseID = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TStandardAttributeConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TStandardAttributeConfigForm, TBaseConfigForm, IStandardAttribute)
  TStandardAttributeConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QLineEdit* edName = nullptr;
  QComboBox* cbKind = nullptr;
  QPlainTextEdit* mmValues = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Registers the action forms, then the marker forms, under
// IConfigFormAdapter, in the order that settles ties.
void RegisterActionConfigForms(const TRef<IFactory>& iFactory);
// Registers the standard attribute's form (after the others).
void RegisterStandardAttributeConfigForm(const TRef<IFactory>& iFactory);

}  // namespace tessaron
