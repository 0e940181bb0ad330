// The effect dialogs and the effect chain page.  They work on the live
// objects: a chain shown on the page may be attached to a playing channel,
// and every change in a dialog (a slider, the bypass box, a matrix cell, a
// plug-in control) reaches the running effect at once, so the user hears
// it.  OK keeps the changes; Cancel puts back the bypass state and, in the
// dialogs of the built-in effects, the values the effect had when the
// dialog opened.
//
// - TBaseBassDSPPluginConfigForm: the frame of every effect dialog (bypass
//   box, input and output level meters, caption).
// - TBaseParameterizedDSPPluginConfigForm: a slider and a field per row of
//   a built-in effect's parameter table.
// - TCustomDownmixDSPPluginConfigForm: the 30 x 30 grid of the custom
//   downmix.
// - TBassVSTPluginConfigForm: an LV2 plug-in member; LV2 plug-ins bring no
//   window of their own here, so the dialog shows one slider (or switch)
//   per control port of the installed plug-in, in the port's range and
//   unit; moving one sets the plug-in's value at once.
// - TBassDSPPluginsConfigPageForm: the chain page: Add, Remove, Configure,
//   reordering by dragging, and the chain's two level meters.  A new effect
//   joins the chain before its dialog opens and leaves it again when the
//   dialog is cancelled.
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

#include "gui/ConfigForms.h"
#include "interfaces/DSPPlugins.h"

class QCheckBox;
class QLabel;
class QSlider;
class QTableWidget;
class QTabWidget;

namespace tessaron {

class TPeakmeter;

// A single-line edit that keeps Return for itself: Return applies the typed
// value instead of pressing the dialog's default button.
class TReturnKeyEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void()> OnReturn;

 protected:
  void keyPressEvent(QKeyEvent* iEvent) override;
};

class TBaseBassDSPPluginConfigForm : public TBaseConfigForm {
 public:
  // The frame is not registered itself; it counts for the effects that have
  // a dialog of their own (so the fixed downmixes, which have none, get no
  // dialog at all).
  using TConfigFormOwner_ = TBaseBassDSPPluginConfigForm;
  using TConfigFormParent_ = TBaseConfigForm;
  static bool OwnSupportsObject_(IInterface* iObject);

  TBaseBassDSPPluginConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseBassDSPPluginConfigForm() override;

  QTabWidget* pcMain = nullptr;
  QWidget* tsSettings = nullptr;
  QCheckBox* cbEnabled = nullptr;
  QWidget* pnlLevelIn = nullptr;
  QWidget* pnlLevelOut = nullptr;
  TPeakmeter* fPeakmeterIn = nullptr;
  TPeakmeter* fPeakmeterOut = nullptr;

 protected:
  void DoLoad() override;
  void DoCancel() override;
  void FormDestroy() override;
  TRef<IBassDSPPlugin> Effect() const;

  bool fWasEnabled = false;
};

class TBaseParameterizedDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseParameterizedDSPPluginConfigForm, .ID = "TBaseParameterizedDSPPluginConfigForm",
                            .Description = "Sound Processing Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseParameterizedDSPPluginConfigForm, TBaseBassDSPPluginConfigForm,
                                IParameterizedDSPPlugin)
  TBaseParameterizedDSPPluginConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  struct TParameterControlSet {
    QLabel* NameLabel = nullptr;
    QSlider* TrackBar = nullptr;
    TReturnKeyEdit* EditBox = nullptr;
    QLabel* UnitLabel = nullptr;
  };
  const std::vector<TParameterControlSet>& ParameterControls() const noexcept { return fParameterControls; }
  void LoadDefaults();

  QWidget* pnlParameters = nullptr;
  QWidget* pnlPresets = nullptr;
  QPushButton* btnDefaultValues = nullptr;

 protected:
  void DoLoad() override;
  void DoCancel() override;

 private:
  void BuildControls();
  void ShowValue(size_t iIndex);
  void SetValue(size_t iIndex, double iValue);
  void TrackBarChanged(size_t iIndex, int iPosition);
  void EditDone(size_t iIndex);

  TDSPParameterList fParameterList;
  TDSPParameterValues fCurrentParameters;
  TDSPParameterValues fOriginalParameters;
  std::vector<TParameterControlSet> fParameterControls;
  bool fUpdating = false;
};

class TCustomDownmixDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCustomDownmixDSPPluginConfigForm, .ID = "TCustomDownmixDSPPluginConfigForm",
                            .Description = "Sound Processing Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TCustomDownmixDSPPluginConfigForm, TBaseBassDSPPluginConfigForm,
                                ICustomDownmixDSPPlugin)
  TCustomDownmixDSPPluginConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QTableWidget* vstMatrix = nullptr;

 protected:
  void DoLoad() override;
  void DoCancel() override;

 private:
  void CellClicked(int iRow, int iColumn);
  void ShowCell(int iRow, int iColumn);

  TDownmixMatrix fCurrentMatrix{};
  TDownmixMatrix fOriginalMatrix{};
};

// What the generic editor knows of one port.
struct TVSTPortInfo {
  std::string Name;
  std::string Unit;
  float Min = 0;
  float Max = 1;
  bool Integer = false;
  bool Toggled = false;
  bool Logarithmic = false;
};
// The port's value for a position 0..1, as the plug-in host maps it.
double PortValue(const TVSTPortInfo& iInfo, float iNormalized);

class TBassVSTPluginConfigForm : public TBaseBassDSPPluginConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassVSTPluginConfigForm, .ID = "TBassVSTPluginConfigForm",
                            .Description = "LV2 Plugin Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TBassVSTPluginConfigForm, TBaseBassDSPPluginConfigForm, IBassVSTPlugin)
  TBassVSTPluginConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBassVSTPluginConfigForm() override;

  // Before a new member joins a chain: the user picks the plug-in's bundle
  // (its manifest.ttl); false when cancelled.
  static bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData);

  struct TPortControl {
    QLabel* NameLabel = nullptr;
    QSlider* Slider = nullptr;     // 0..1000 over the port's range (none for a switch)
    QCheckBox* Switch = nullptr;   // toggled ports
    QLabel* ValueLabel = nullptr;  // the value in the port's unit
  };
  const std::vector<TPortControl>& PortControls() const noexcept { return fPortControls; }
  // The value of a port in its own range and unit, as the dialog shows it.
  static QString PortValueText(const TVSTPortInfo& iInfo, float iNormalized);

  QWidget* pnlVST = nullptr;
  QLabel* lblMessage = nullptr;

 protected:
  void DoLoad() override;
  void FormDestroy() override;

 private:
  void BuildEditor();
  void ParameterMoved(size_t iIndex, float iNormalized);

  uint32_t fVSTHandle = 0;
  std::vector<TPortControl> fPortControls;
  bool fUpdating = false;
};

class TBassDSPPluginsConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassDSPPluginsConfigPageForm, .ID = "TBassDSPPluginsConfigPageForm",
                            .Description = "Sound Processing");
  TBassDSPPluginsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBassDSPPluginsConfigPageForm() override;

  // Binds the page to a chain itself (not a copy): what the page does
  // reaches the chain at once.  Nil unbinds.
  void SetList(const TRef<IBaseList>& iValue) override;

  QWidget* pnlLevelIn = nullptr;
  QWidget* pnlLevelOut = nullptr;
  TPeakmeter* fPeakmeterIn = nullptr;
  TPeakmeter* fPeakmeterOut = nullptr;

 protected:
  void FormCreate() override;
  void FormDestroy() override;
};

// Registers the effect dialogs (configuration forms).
void RegisterEffectConfigForms(const TRef<IFactory>& iFactory);

}  // namespace tessaron
