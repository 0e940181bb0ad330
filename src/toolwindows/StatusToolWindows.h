// Tool windows that show state or act with one click: the comment viewer,
// the on-air status display and its clickable twin the on-air switch, the
// simple and the extended (skinned, optionally toggling) button that run
// action lists, a static text that can run a command, and a picture.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "gui/ButtonSkin.h"
#include "toolwindows/TimeToolWindows.h"

class QMimeData;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSlider;
class QTextEdit;
class QToolButton;

namespace tessaron {

class IActionList;
class IPlaylist;
class ISourceControl;
class TEditActionListForm;
class TPlaylistDropTarget;

// The action list of iText (its XML); an empty or unreadable text leaves it
// empty without a message.
void ActionListFromText(const TRef<IActionList>& iList, const std::string& iText);
// The XML text of iList; empty for an empty list.
std::string ActionListToText(const TRef<IActionList>& iList);

class TCommentViewerToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCommentViewerToolWindowForm, .ID = "CommentViewer", .Description = "Comment Viewer");
  TCommentViewerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  int GetPreferredHeight() override { return 200; }
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  // Shows the comment of the first item of a dragged playlist (its XML).
  void ShowCommentOfPlaylistXML(const std::string& iXML);

  QTextEdit* memComment = nullptr;
  TFont fFont;
  TColor fBackground;
  int fAlignment = 0;

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;
  void ApplyLook();
};

class TOnAirStatusToolWindowForm : public TBaseTextToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOnAirStatusToolWindowForm, .ID = "OnAirStatus", .Description = "On Air Status");
  TOnAirStatusToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TOnAirStatusToolWindowForm() override;

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  // Shows the panel of the instance's state.
  void UpdateOnAir();
  bool ShowsOnAir() const;

  const TFont& GetOffAirFont() const noexcept { return fOffAirFont; }
  void SetOffAirLook(const TFont& iFont, TColor iBackground, int iAlignment);
  TColor GetOffAirBackgroundColor() const noexcept { return fOffAirBackground; }
  int GetOffAirAlignment() const noexcept { return fOffAirAlignment; }
  std::string GetOnAirCaption() const;
  void SetOnAirCaption(const std::string& iValue);
  std::string GetOffAirCaption() const;
  void SetOffAirCaption(const std::string& iValue);

  QLabel* pnlOffAir = nullptr;

 protected:
  void FormCreate() override;

 private:
  TFont fOffAirFont;
  TColor fOffAirBackground;
  int fOffAirAlignment = 2;
  bool fObserving = false;
};

class TOnAirSwitchToolWindowForm : public TOnAirStatusToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOnAirSwitchToolWindowForm, .ID = "OnAirSwitch", .Description = "On Air Switch");
  TOnAirSwitchToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

 protected:
  // A click on "ON AIR" sets the station off air, on "OFF AIR" on air.
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;
};

// The font commands shared by the buttons and the static text: FONTNAME,
// FONTSIZE, FONTSTYLE, FONTCOLOR.  True when iCommand was one.
bool ExecuteFontCommand(const std::string& iCommand, TFont& ioFont);
// "TEXT <caption>" (two double quotes: empty); true and oText when it matched.
bool MatchTextCommand(const std::string& iCommand, const std::string& iWord, std::string& oText);

class TButtonToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TButtonToolWindowForm, .ID = "Button", .Description = "Simple Button");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcExecuteCommand)
  TButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  std::string GetCaption() override;
  int GetPreferredHeight() override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  // Runs the action list asynchronously.
  void Press();
  const TRef<IActionList>& GetActions() const noexcept { return fActions; }
  const TFont& GetButtonFont() const noexcept { return fFont; }
  void SetButtonFont(const TFont& iFont);
  std::string GetButtonCaption() const;
  void SetButtonCaption(const std::string& iValue);

  QPushButton* btnButton = nullptr;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  TRef<IActionList> fActions;
  TFont fFont;
};

TESSARON_ENUM(TButtonStyle, "bs", bsButton, bsToggle);

class TALButtonToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TALButtonToolWindowForm, .ID = "ExtendedButton", .Description = "Extended Button");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcExecuteCommand)
  TALButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  std::string GetCaption() override;
  int GetPreferredHeight() override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  // A click: a button runs the activate actions; a toggle flips and runs
  // the deactivate actions when it was active, else the activate actions.
  void Click();
  // The caption the button shows in iState.
  std::string CaptionOf(TButtonState iState) const;

  TButtonStyle fStyle = bsButton;
  // Toggled on (not saved; starts as fDefaultActive).
  bool fButtonActive = false;
  bool fDefaultActive = false;
  bool fExecuteActions = false;
  TALButtonSkin fSkin;
  std::string fDefaultCaption = "Button";
  std::array<std::string, 5> fStateCaptions;
  TRef<IActionList> fActivateActions;
  TRef<IActionList> fDeactivateActions;

  TALGraphicButton* btnButton = nullptr;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  void Paint(TALGraphicButton* iButton);
};

class TStaticTextToolWindowForm : public TBaseTextToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStaticTextToolWindowForm, .ID = "StaticText", .Description = "Static Text");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcExecuteCommand)
  TStaticTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  std::string GetCaption() override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  std::string fClickCommand;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
};

class TImageToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TImageToolWindowForm, .ID = "Image", .Description = "Image");
  TImageToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  std::string GetCaption() override;
  int GetPreferredHeight() override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  // Loads the picture; one that does not load leaves the previous picture.
  void SetFilename(const std::string& iValue);
  const std::string& GetFilename() const noexcept { return fFilename; }
  const QImage& GetPicture() const;

  QWidget* imgImage = nullptr;

 private:
  std::string fFilename;
};

// A small pre-listen player: an item dropped on it plays at once on the
// device node "PFLScreenObject"; start, pause, jump to the end, close, and a
// position bar that seeks.
class TPFLToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPFLToolWindowForm, .ID = "PFLPlayer", .Description = "PFL Player");
  TPFLToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPFLToolWindowForm() override;

  // Plays iItem at once in place of the one before; an item that cannot be
  // played there leaves the player empty.
  void LoadItem(const TRef<IPlaylistItem>& iItem);
  // A drag from the program's own views: whether it is taken (the source is
  // not this window, the first item is playable), and the item a drop makes
  // (with iHook a hook container, several items a container, else a clone).
  bool CanDropPlaylist(const TRef<IPlaylist>& iPlaylist, QObject* iSource);
  TRef<IPlaylistItem> ItemToPlay(const TRef<IPlaylist>& iPlaylist, bool iHook);
  // One timer tick: position bar, time text and buttons.
  void UpdateDisplay();
  // The close button: the source control goes.
  void CloseItem();
  // The position bar moved by hand to iValue (0 to 1000).
  void SeekTo(int iValue);
  const TRef<ISourceControl>& GetSourceControl() const noexcept { return fPFLSourceControl; }

  QSlider* tbPFLPosition = nullptr;
  QLabel* pnlPFLTime = nullptr;
  QToolButton* btnPFLStart = nullptr;
  QToolButton* btnPFLPause = nullptr;
  QToolButton* btnPFLEndMon = nullptr;
  QToolButton* btnPFLClose = nullptr;

 protected:
  void showEvent(QShowEvent* iEvent) override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  TRef<IPlaylist> DraggedPlaylist(const QMimeData* iData);

  std::unique_ptr<TClockTickSubscription> timPFL;
  TRef<ISourceControl> fPFLSourceControl;
  bool fDontSeek = false;
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;
  bool fFirstShow = true;
};

// ---------------------------------------------------------------------------
// Dialogs

class TCommentViewerToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCommentViewerToolWindowConfigForm, .ID = "CommentViewerToolWindowConfig",
                            .Description = "Configure Screen Object");
  TCommentViewerToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TCommentViewerToolWindowForm>(iObject, 2);
  }
  QTextEdit* memPreview = nullptr;
  QComboBox* cbAlignment = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void UpdatePreview();
  TFont fFont;
  TColor fBackground = 0;
};

class TOnAirStatusToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOnAirStatusToolWindowConfigForm, .ID = "OnAirStatusToolWindowConfig",
                            .Description = "Configure Screen Object");
  TOnAirStatusToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TOnAirStatusToolWindowForm>(iObject, 3);
  }
  QLineEdit* edOnAirText = nullptr;
  QLabel* pnlOffAirPreview = nullptr;
  QLineEdit* edOffAirText = nullptr;
  QComboBox* cbOffAirAlignment = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void UpdateOffAirPreview();
  TFont fOffAirFont;
  TColor fOffAirBackground = 0;
};

class TButtonToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TButtonToolWindowConfigForm, .ID = "ButtonToolWindowConfig",
                            .Description = "Configure Screen Object");
  TButtonToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TButtonToolWindowForm>(iObject, 2);
  }
  QPushButton* btnPreview = nullptr;
  QLineEdit* edText = nullptr;
  TEditActionListForm* fActionEditor = nullptr;
  // The working copy the editor changes; saved into the window on OK.
  TRef<IActionList> fActions;

 protected:
  void DoLoad() override;
  void DoSave() override;
  TFont fFont;
};

class TALButtonToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TALButtonToolWindowConfigForm, .ID = "ExtendedButtonToolWindowConfig",
                            .Description = "Configure Screen Object");
  TALButtonToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TALButtonToolWindowForm>(iObject, 2);
  }
  TALGraphicButton* btnPreview = nullptr;
  QTabWidget* tcStates = nullptr;
  std::array<QLineEdit*, 5> edStateCaption{};
  QLineEdit* edDefaultCaption = nullptr;
  QComboBox* cbStyle = nullptr;
  QCheckBox* cbActiveAtStartup = nullptr;
  QCheckBox* cbExecuteActions = nullptr;
  TEditActionListForm* fActivateEditor = nullptr;
  TEditActionListForm* fDeactivateEditor = nullptr;
  TALButtonSkin fSkin;
  TRef<IActionList> fActivateActions;
  TRef<IActionList> fDeactivateActions;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void UpdatePreview();
};

class TStaticTextToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStaticTextToolWindowConfigForm, .ID = "StaticTextToolWindowConfig",
                            .Description = "Configure Screen Object");
  TStaticTextToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TStaticTextToolWindowForm>(iObject, 3);
  }
  QLineEdit* edText = nullptr;
  QComboBox* cbClickCommand = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TImageToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TImageToolWindowConfigForm, .ID = "ImageToolWindowConfig",
                            .Description = "Configure Screen Object");
  TImageToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TImageToolWindowForm>(iObject, 2);
  }
  QLabel* imgPreview = nullptr;
  QPushButton* btnLoad = nullptr;
  // The picture file chosen (the window's until Load picks another).
  std::string fFilename;
  // Takes iFilename as if chosen with Load.
  void ChooseFile(const std::string& iFilename);

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Registers the window classes under IToolWindow and their dialogs under
// IConfigFormAdapter.
void RegisterStatusToolWindowClasses(const TRef<IFactory>& iFactory);

}  // namespace tessaron
