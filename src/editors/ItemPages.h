// The pages of the item properties dialog: General, Attributes, Playback,
// Audio File, Stream and Container Content.  Each follows the page contract
// of TBaseEditPlaylistItemPageForm and works on the dialog's clone.
#pragma once

#include <QTime>
#include <optional>
#include <string>

#include "editors/EditPlaylistItemPage.h"

class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QLabel;
class QPushButton;
class QDoubleSpinBox;
class QSpinBox;
class QCheckBox;
class QTimeEdit;
class QListWidget;
class QGroupBox;
class QTreeWidget;

namespace tessaron {

class TEditAttributesForm;
class TTextPlaylistTreeView;
class TEditActionListForm;

// "s[.f]", "m:s[.f]" or "h:m:s[.f]" in seconds; nothing for any other text
// (which a duration field refuses instead of reading it as 0).
std::optional<double> TryParseDurationText(const std::string& iText);
// A time frame as typed: 0 for an empty text, else whole seconds written as
// a count or as m:ss or h:mm:ss; nothing for a text an item cannot hold
// (negative, fractions, more seconds than it counts, no time at all).
std::optional<int32_t> TryParseTimeFrameText(const std::string& iText);

class TGeneralEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TGeneralEditPlaylistItemPageForm, .ID = "General", .Description = "General",
                            .Priority = 0);
  TGeneralEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TGeneralEditPlaylistItemPageForm() override;
  bool SupportsItem(const TRef<IPlaylistItem>&, const TRef<IPlaylistItemMetadata>&) override { return true; }
  void ItemChange(uint32_t iDetails) override;

  // The picture file chosen for the icon; iEmbed (Shift held at the press
  // on "Select..."): its bytes go into the item, with only the file's name.
  void SetIconFile(const std::string& iPath, bool iEmbed);
  void ClearIcon();
  void SetColor(std::optional<TColor> iColor);

  QLineEdit* edTitle = nullptr;
  QLineEdit* edArtist = nullptr;
  QComboBox* cbType = nullptr;
  QPlainTextEdit* mmComment = nullptr;
  QLineEdit* edEnding = nullptr;
  QLineEdit* edDuration = nullptr;
  // The reason the duration text is refused; hidden while it is a time.
  QLabel* lblDurationError = nullptr;
  QLabel* pnlColor = nullptr;
  QPushButton* btnColorSelect = nullptr;
  QPushButton* btnColorClear = nullptr;
  QLabel* imgIcon = nullptr;
  QPushButton* btnIconSelect = nullptr;
  QPushButton* btnIconClear = nullptr;
  QLineEdit* edInternalID = nullptr;
  QLineEdit* edExternalID = nullptr;

 protected:
  void DoLoadItem() override;
  // Raises the refusal when the duration text is no time.
  void DoSaveItem() override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void DurationEditDone();
  void UpdateIconPreview();
  void SaveCustomColors();

  std::string fOriginalDurationText;
  // The comment as its edit showed it (line breaks made plain).
  std::string fShownComment;
  bool fLastShiftState = false;
  bool fColored = false;
  TColor fColor = 0;
  bool fLoading = false;
};

class TAttributesEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAttributesEditPlaylistItemPageForm, .ID = "Attributes", .Description = "Attributes",
                            .Priority = 2);
  TAttributesEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>&, const TRef<IPlaylistItemMetadata>&) override { return true; }
  TEditAttributesForm* Editor() const noexcept { return fEditAttributesForm; }

 protected:
  void DoLoadItem() override;
  void DoSaveItem() override;

 private:
  TEditAttributesForm* fEditAttributesForm = nullptr;
};

class TPlaybackEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaybackEditPlaylistItemPageForm, .ID = "Playback", .Description = "Playback",
                            .Priority = 2);
  TPlaybackEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>&, const TRef<IPlaylistItemMetadata>&) override { return true; }
  void ItemChange(uint32_t iDetails) override;

  QComboBox* cbTiming = nullptr;
  QTimeEdit* dtpFixTime = nullptr;
  QCheckBox* cbHourly = nullptr;
  QLineEdit* edTimeFrame = nullptr;
  QGroupBox* grpSettings = nullptr;
  QSpinBox* udFadeDuration = nullptr;
  QDoubleSpinBox* udAmplification = nullptr;
  QSpinBox* udTempo = nullptr;
  QSpinBox* udPitch = nullptr;
  QListWidget* clbOptions = nullptr;
  // "Actions on Start" and "Actions on Stop".
  TEditActionListForm* fStartActionsForm = nullptr;
  TEditActionListForm* fStopActionsForm = nullptr;

 protected:
  void DoLoadItem() override;
  // Writes only what the user changed; raises the refusal when the time
  // frame is none an item can hold.
  void DoSaveItem() override;
  void DoReleaseItem() override;

 private:
  void ApplyTimingRule();
  bool fLoading = false;
  // What the controls showed when the item was loaded.
  QTime fShownFixTime;
  QString fShownTimeFrame;
  int fShownFade = 0;
};

class TFileEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFileEditPlaylistItemPageForm, .ID = "File", .Description = "Audio File", .Priority = 1);
  TFileEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) override;
  QLineEdit* edFilename = nullptr;

 protected:
  void DoLoadItem() override;
  void DoSaveItem() override;

 private:
  TRef<IFilePlaylistItem> fFileItem;
};

class TStreamEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStreamEditPlaylistItemPageForm, .ID = "Stream", .Description = "Stream", .Priority = 1);
  TStreamEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) override;
  QLineEdit* edURL = nullptr;

 protected:
  void DoLoadItem() override;
  void DoSaveItem() override;
};

class TContainerEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TContainerEditPlaylistItemPageForm, .ID = "Container", .Description = "Container Content",
                            .Priority = 1);
  TContainerEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) override;
  // The content list (#, Time hidden, ID, Ext. ID, Title, Artist, Duration).
  TTextPlaylistTreeView* ContentView() const noexcept { return fContainerContent; }

 protected:
  void DoLoadItem() override;
  void DoReleaseItem() override;

 private:
  TTextPlaylistTreeView* fContainerContent = nullptr;
};

// Registers the pages above and the cue editor page under
// IEditPlaylistItemPageAdapter, in the core order (General, Attributes,
// File, Playback, CueEditor, Container, Stream).
void RegisterItemPages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
