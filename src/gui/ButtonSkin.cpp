/*
 * Paints a push button from the colours, font and glyph in its public fields, and fills those
 * fields from a look kept per button state. A paint runs the OnPaint hook first; a host that calls
 * HandleGraphicButton there has the state worked out from enabled, hover and its own active flag,
 * and the matching array entries copied into the button before anything is drawn. The arrays are
 * indexed by TButtonState and can be changed from configuration sections, a value list or text
 * commands. None of these repaints a button, so a change shows at its next paint.
 */
#include "gui/ButtonSkin.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// TALGraphicButton

TALGraphicButton::TALGraphicButton(QWidget* iParent) : QAbstractButton(iParent) {
  setAttribute(Qt::WA_Hover);
  Font.Name = "DejaVu Sans";
  Font.Size = 9;
}

// Only the caption's width gets the 16 pixels of padding: a caption 60 pixels wide asks for 76,
// while a positive HintWidth is taken as it is. Font is measured as it stands, which is the
// constructor's until a skin has been copied in.
QSize TALGraphicButton::sizeHint() const {
  const QFontMetrics fm(ToQFont(Font));
  return QSize(HintWidth > 0 ? HintWidth : fm.horizontalAdvance(text()) + 16, fm.height() + 10);
}

void TALGraphicButton::enterEvent(QEnterEvent* iEvent) {
  // StateOf reads this flag through MouseInside, so it has to change before the repaint; update()
  // only queues that.
  fMouseInside = true;
  QAbstractButton::enterEvent(iEvent);
  update();
}

void TALGraphicButton::leaveEvent(QEvent* iEvent) {
  fMouseInside = false;
  QAbstractButton::leaveEvent(iEvent);
  update();
}

void TALGraphicButton::paintEvent(QPaintEvent*) {
  // Runs before any field is read, so what the hook sets already counts for this paint.
  if (OnPaint) OnPaint(this);
  QPainter p(this);
  const QRect r = rect();
  if (UseGradient) {
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, ToQColor(Color));
    gradient.setColorAt(1, ToQColor(GradientColor));
    p.fillRect(r, gradient);
  } else {
    p.fillRect(r, ToQColor(Color));
  }
  p.setPen(ToQColor(BorderColor));
  // A one pixel pen outlines a QRect one pixel beyond its width and height, hence the 1 taken off:
  // on an 80 by 24 button the border covers columns 0 to 79 and rows 0 to 23.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  QRect textRect = r.adjusted(2, 2, -2, -2);
  if (Images && ImageIndex >= 0 && ImageIndex < Images->Count()) {
    const QImage& glyph = Images->Image(ImageIndex);
    // Without a caption the glyph is centred: 16 pixels wide in an 80 pixel button, it starts at
    // 39 - 8 + 1 = 32. With a caption it starts at 4, and the text is centred in what remains from
    // 4 + 16 + 2 = 22 on.
    const int x = text().isEmpty() ? r.center().x() - glyph.width() / 2 + 1 : r.left() + 4;
    p.drawImage(QPoint(x, r.center().y() - glyph.height() / 2 + 1), glyph);
    if (!text().isEmpty()) textRect.setLeft(x + glyph.width() + 2);
  }
  const QFont font = ToQFont(Font);
  p.setFont(font);
  p.setPen(ToQColor(Font.Color));
  QString caption = text();
  // The mnemonic flag keeps the accelerator's ampersand out of the measured width, as drawText
  // below does not show it either.
  if (ElideText) caption = QFontMetrics(font).elidedText(caption, Qt::ElideRight, textRect.width(), Qt::TextShowMnemonic);
  p.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, caption);
  if (hasFocus()) {
    // The keyboard's place: a dotted frame inside the border, in the text's
    // colour, which the skin keeps readable on the face.
    p.setPen(QPen(ToQColor(Font.Color), 1, Qt::DotLine));
    p.drawRect(r.adjusted(FocusMarkInset, FocusMarkInset, -FocusMarkInset - 1, -FocusMarkInset - 1));
  }
}

// ---------------------------------------------------------------------------
// TALButtonSkin

TALButtonSkin::TALButtonSkin() {
  constexpr TColor lightBlue = 0xF0CAA6;
  // Entries stand in the numeric order of TButtonState, so reordering that enum would move the
  // looks to other states.
  fColor = {clBtnFace, lightBlue, lightBlue, lightBlue, clBtnFace};
  fBorderColor = {clGray, clBlack, clGray, clBlack, clGray};
  fGradientColor = {clBtnFace, clBtnFace, clBtnFace, clBtnFace, clBtnFace};
  for (auto& font : fFont) {
    font.Name = "Tahoma";
    font.Size = 14;
    font.Color = clBlack;
  }
  fFont[bsDisabled].Color = clGray;
}

// Each value is read by the key all states share and then by the state's own key, with the value
// so far as the default. A lone general colour therefore sets all five states, a state's key then
// changes just that one, and absent keys leave the present look.
void TALButtonSkin::LoadSkin(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                             const std::vector<std::string>& iSections, const std::string& P) {
  if (!iConfig) return;
  const std::vector<std::string> sections = ExistingSections(*iConfig, iCategory, iSections);
  if (sections.empty()) return;
  fUseGradient = iConfig->ReadOnOffEx(iCategory, sections, P + "UseGradient", fUseGradient);
  for (int s = 0; s < 5; ++s) {
    const std::string S = TEnum<TButtonState>::ToKey(TButtonState(s));
    fColor[s] = iConfig->ReadColorEx(iCategory, sections, P + "Color", fColor[s]);
    fColor[s] = iConfig->ReadColorEx(iCategory, sections, P + S + "Color", fColor[s]);
    fBorderColor[s] = iConfig->ReadColorEx(iCategory, sections, P + "BorderColor", fBorderColor[s]);
    fBorderColor[s] = iConfig->ReadColorEx(iCategory, sections, P + S + "BorderColor", fBorderColor[s]);
    fGradientColor[s] = iConfig->ReadColorEx(iCategory, sections, P + "GradientColor", fGradientColor[s]);
    fGradientColor[s] = iConfig->ReadColorEx(iCategory, sections, P + S + "GradientColor", fGradientColor[s]);
    iConfig->ReadFontEx(iCategory, sections, P, fFont[s]);
    iConfig->ReadFontEx(iCategory, sections, P + S, fFont[s]);
  }
}

// The keys are the state's name without a prefix and must stay the same as those SetConfig reads.
TRef<IConfigValues> TALButtonSkin::GetConfig() const {
  TRef<IConfigValues> values(new TConfigStringList());
  for (int s = 0; s < 5; ++s) {
    const std::string S = TEnum<TButtonState>::ToKey(TButtonState(s));
    values->WriteColor(S + "Color", fColor[s]);
    values->WriteColor(S + "BorderColor", fBorderColor[s]);
    values->WriteFont(S, fFont[s]);
  }
  return values;
}

void TALButtonSkin::SetConfig(const TRef<IConfigValues>& iValues) {
  if (!iValues) return;
  for (int s = 0; s < 5; ++s) {
    const std::string S = TEnum<TButtonState>::ToKey(TButtonState(s));
    fColor[s] = iValues->ReadColor(S + "Color", fColor[s]);
    fBorderColor[s] = iValues->ReadColor(S + "BorderColor", fBorderColor[s]);
    iValues->ReadFont(S, fFont[s]);
  }
}

void TALButtonSkin::Assign(const TALButtonSkin& iOther) {
  fColor = iOther.fColor;
  fBorderColor = iOther.fBorderColor;
  fFont = iOther.fFont;
}

// The order of the tests decides. An active button that is disabled keeps the active look, even
// under the mouse; hover counts for enabled buttons only. Enabled, inactive and under the mouse
// gives bsInactiveHover.
TButtonState TALButtonSkin::StateOf(const TALGraphicButton& iButton, bool iActive) const {
  const bool enabled = iButton.isEnabled();
  if (iActive && !enabled) return bsActive;
  if (!enabled) return bsDisabled;
  if (iActive && iButton.MouseInside()) return bsActiveHover;
  if (iButton.MouseInside()) return bsInactiveHover;
  if (iActive) return bsActive;
  return bsInactive;
}

void TALButtonSkin::HandleGraphicButton(TALGraphicButton& iButton, bool iActive, const TPngImageList* iImages,
                                        const TPngImageList* iDisabledImages) const {
  const TButtonState state = StateOf(iButton, iActive);
  const bool enabled = iButton.isEnabled();
  // Like StateOf, this lets active win over disabled. When no list fits, the button keeps the
  // pointer it has; it does not own the list, which must outlive its use in painting.
  if ((enabled || iActive) && iImages)
    iButton.Images = iImages;
  else if (!enabled && iDisabledImages)
    iButton.Images = iDisabledImages;
  // Plain assignments without update(), so a call from the paint hook does not ask for another
  // paint.
  iButton.Color = fColor[state];
  iButton.BorderColor = fBorderColor[state];
  iButton.GradientColor = fGradientColor[state];
  iButton.UseGradient = fUseGradient;
  iButton.Font = fFont[state];
}

// A height taken over all five fonts still fits when hovering or activating switches to a larger
// one.
int TALButtonSkin::GetMaxFontHeight() const {
  int result = 0;
  for (const auto& font : fFont) result = std::max(result, QFontMetrics(ToQFont(font)).height());
  return result;
}

int TALButtonSkin::GetMaxTextWidth(const QString& iText) const {
  int result = 0;
  for (const auto& font : fFont) result = std::max(result, QFontMetrics(ToQFont(font)).horizontalAdvance(iText));
  return result;
}

// iPrefix goes into the pattern as it is, so characters special to regular expressions act as
// such.
void TALButtonSkin::ExecuteCommand(const std::string& iCommand, const std::string& iPrefix) {
  TTessaronRegExpr expr;
  for (int s = 0; s < 5; ++s) {
    const std::string head = "^" + iPrefix + UpperCase(TEnum<TButtonState>::ToKey(TButtonState(s)));
    TFont& font = fFont[s];
    if (expr.Matches(head + "FONTNAME\\s+(.*)", iCommand)) {
      font.Name = expr.Match(1);
    } else if (expr.Matches(head + "FONTSIZE\\s+(\\d+)", iCommand)) {
      font.Size = StrToIntOrDefault(expr.Match(1), font.Size);
    } else if (expr.Matches(head + "FONTSTYLE\\s+(\\d+)", iCommand)) {
      // The mask keeps the lowest four bits, so 19 becomes 3.
      font.Style = TFontStyles::FromBits(uint32_t(StrToIntOrDefault(expr.Match(1), int32_t(font.Style.Bits()))) & 0xF);
    } else if (expr.Matches(head + "FONTCOLOR\\s+(#[0-9a-fA-F]{6})", iCommand)) {
      font.Color = HTMLToColor(expr.Match(1), font.Color);
    }
  }
}

}  // namespace tessaron
