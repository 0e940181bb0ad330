// Skinned buttons: TALButtonSkin holds the look of one kind of button in its
// five states (face, border and gradient colours and a font per state, one
// gradient switch); TALGraphicButton paints itself from the properties the
// skin copies into it.  Hosts call HandleGraphicButton from the button's
// paint hook, so the look follows the button's state on every repaint.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/Configuration.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Graphics.h"
#include "interfaces/Strings.h"

namespace tessaron {

class TPngImageList;

class TALGraphicButton : public QAbstractButton {
 public:
  explicit TALGraphicButton(QWidget* iParent = nullptr);

  TColor Color = TColor(0xFF00000F);
  TColor BorderColor = 0x808080;
  TColor GradientColor = TColor(0xFF00000F);
  bool UseGradient = false;
  TFont Font;
  // The glyph: image ImageIndex of Images (none when either is missing).
  const TPngImageList* Images = nullptr;
  int ImageIndex = -1;
  // Runs before every paint (the host applies its skin there).
  std::function<void(TALGraphicButton*)> OnPaint;
  // The width the button asks for, whatever its caption (0: its caption's).
  int HintWidth = 0;
  // A caption wider than the button ends in an ellipsis instead of running
  // over its border.
  bool ElideText = false;

  // Pixels between the border and the focus mark drawn while the button has
  // the keyboard focus.
  static constexpr int FocusMarkInset = 3;

  bool MouseInside() const noexcept { return fMouseInside; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void enterEvent(QEnterEvent* iEvent) override;
  void leaveEvent(QEvent* iEvent) override;

 private:
  bool fMouseInside = false;
};

class TALButtonSkin {
 public:
  TALButtonSkin();

  TColor GetColor(TButtonState iState) const { return fColor[iState]; }
  void SetColor(TButtonState iState, TColor iValue) { fColor[iState] = iValue; }
  TColor GetBorderColor(TButtonState iState) const { return fBorderColor[iState]; }
  void SetBorderColor(TButtonState iState, TColor iValue) { fBorderColor[iState] = iValue; }
  TColor GetGradientColor(TButtonState iState) const { return fGradientColor[iState]; }
  void SetGradientColor(TButtonState iState, TColor iValue) { fGradientColor[iState] = iValue; }
  // The skin's own font: callers change it in place.
  TFont& GetFont(TButtonState iState) { return fFont[iState]; }
  bool GetUseGradient() const noexcept { return fUseGradient; }
  void SetUseGradient(bool iValue) { fUseGradient = iValue; }

  // Reads prefix + "UseGradient", then per state the general key and the
  // state's key of each colour and font; later sections win.
  void LoadSkin(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                const std::vector<std::string>& iSections, const std::string& iPrefix);
  // Colours, border colours and fonts per state (no gradient settings).
  TRef<IConfigValues> GetConfig() const;
  void SetConfig(const TRef<IConfigValues>& iValues);
  // Colours, border colours and fonts of every state; gradients stay.
  void Assign(const TALButtonSkin& iOther);

  // The state that fits the button now.
  TButtonState StateOf(const TALGraphicButton& iButton, bool iActive) const;
  void HandleGraphicButton(TALGraphicButton& iButton, bool iActive, const TPngImageList* iImages,
                           const TPngImageList* iDisabledImages) const;
  // The largest pixel height of the five fonts.
  int GetMaxFontHeight() const;
  // The widest iText is in any state's font.
  int GetMaxTextWidth(const QString& iText) const;
  // "<prefix><STATE>FONTNAME name", "...FONTSIZE n", "...FONTSTYLE bits",
  // "...FONTCOLOR #rrggbb"; anything else changes nothing.
  void ExecuteCommand(const std::string& iCommand, const std::string& iPrefix);

 private:
  std::array<TColor, 5> fColor;
  std::array<TColor, 5> fBorderColor;
  std::array<TColor, 5> fGradientColor;
  std::array<TFont, 5> fFont;
  bool fUseGradient = false;
};

}  // namespace tessaron
