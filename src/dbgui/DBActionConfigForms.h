// The configuration dialogs of the actions on the own music database: the
// base of every such dialog (the database page of an action on a database)
// and the generate-playlists action's dialog, whose "General" page adds how
// many hours it fills ahead, whether it starts with the current hour,
// whether it replaces hours that have entries, and the seed that makes a
// run repeatable (0: a new one every hour).  The local database module
// registers the dialog once the GUI installed it (InstallDBLiteConfigForms).
#pragma once

#include "configutility/ActionSettingsForms.h"
#include "interfaces/Actions.h"

class QCheckBox;
class QGroupBox;
class QSpinBox;

namespace tessaron {

class TBaseDBActionConfigForm : public TDatabaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseDBActionConfigForm, TDatabaseActionConfigForm, IDBAction)
  TBaseDBActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

 protected:
  // Only connections to the own music database.
  bool SupportsDatabase(const TRef<IDatabase>& iDatabase) override;
};

class TDBGeneratePlaylistsActionConfigForm : public TBaseDBActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBGeneratePlaylistsActionConfigForm, .ID = "DBGeneratePlaylistsActionConfigForm",
                            .Description = "Generate playlists");
  TESSARON_CONFIG_FORM_SUPPORTS(TDBGeneratePlaylistsActionConfigForm, TBaseDBActionConfigForm,
                                IDBGeneratePlaylistsAction)
  TDBGeneratePlaylistsActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QGroupBox* gbSchedulingOptions = nullptr;
  QSpinBox* udHours = nullptr;
  QCheckBox* cbIncludeCurrent = nullptr;
  QCheckBox* cbOverwrite = nullptr;
  QSpinBox* udSeed = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The dialogs the local database module registers.
void RegisterDBLiteConfigForms(const TRef<IFactory>& iFactory);
// Hands that registration to the local database module (before the modules start).
void InstallDBLiteConfigForms();

}  // namespace tessaron
