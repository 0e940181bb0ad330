/*
 * Converts keys between Qt codes, X11 key symbols, virtual-key codes and display text. Letters,
 * digits, keypad digits and function keys lie in unbroken ranges and are converted by arithmetic;
 * the rest are searched for in Keys, where the first matching row wins. The Qt direction also goes
 * through ShiftedKeys to get from a character back to its key. ShortcutOfKeyPress tries the X11
 * symbol first and falls back on ShortcutOfQtCombination. The tables are constant, so the
 * functions share no changing state.
 */
#include "remotes/KeyCodes.h"

#include <Qt>
#include <array>

#include "remotes/RemoteInterfaces.h"

namespace tessaron {

namespace {

// Row order matters where a code occurs twice: 0x0D stands for both Return and the keypad's Enter,
// and a search by virtual key stops at the Return row, giving 0xff0d and not 0xff8d.
struct TKey {
  uint8_t VirtualKey;
  int QtKey;
  bool Keypad;
  uint32_t Keysym;
  const char* Name;
};

// Keys other than letters, digits, keypad digits and function keys.
constexpr std::array<TKey, 34> Keys = {{
    {0x08, Qt::Key_Backspace, false, 0xff08, "Backspace"},
    {0x09, Qt::Key_Tab, false, 0xff09, "Tab"},
    {0x0D, Qt::Key_Return, false, 0xff0d, "Enter"},
    {0x0D, Qt::Key_Enter, true, 0xff8d, "Enter"},
    {0x13, Qt::Key_Pause, false, 0xff13, "Pause"},
    {0x1B, Qt::Key_Escape, false, 0xff1b, "Esc"},
    {0x20, Qt::Key_Space, false, 0x0020, "Space"},
    {0x21, Qt::Key_PageUp, false, 0xff55, "PgUp"},
    {0x22, Qt::Key_PageDown, false, 0xff56, "PgDn"},
    {0x23, Qt::Key_End, false, 0xff57, "End"},
    {0x24, Qt::Key_Home, false, 0xff50, "Home"},
    {0x25, Qt::Key_Left, false, 0xff51, "Left"},
    {0x26, Qt::Key_Up, false, 0xff52, "Up"},
    {0x27, Qt::Key_Right, false, 0xff53, "Right"},
    {0x28, Qt::Key_Down, false, 0xff54, "Down"},
    {0x2C, Qt::Key_Print, false, 0xff61, "PrtSc"},
    {0x2D, Qt::Key_Insert, false, 0xff63, "Ins"},
    {0x2E, Qt::Key_Delete, false, 0xffff, "Del"},
    {0x6A, Qt::Key_Asterisk, true, 0xffaa, "Num *"},
    {0x6B, Qt::Key_Plus, true, 0xffab, "Num +"},
    {0x6D, Qt::Key_Minus, true, 0xffad, "Num -"},
    {0x6E, Qt::Key_Period, true, 0xffae, "Num Del"},
    {0x6F, Qt::Key_Slash, true, 0xffaf, "Num /"},
    {0xBA, Qt::Key_Semicolon, false, 0x003b, ";"},
    {0xBB, Qt::Key_Equal, false, 0x003d, "="},
    {0xBC, Qt::Key_Comma, false, 0x002c, ","},
    {0xBD, Qt::Key_Minus, false, 0x002d, "-"},
    {0xBE, Qt::Key_Period, false, 0x002e, "."},
    {0xBF, Qt::Key_Slash, false, 0x002f, "/"},
    {0xC0, Qt::Key_QuoteLeft, false, 0x0060, "`"},
    {0xDB, Qt::Key_BracketLeft, false, 0x005b, "["},
    {0xDC, Qt::Key_Backslash, false, 0x005c, "\\"},
    {0xDD, Qt::Key_BracketRight, false, 0x005d, "]"},
    {0xDE, Qt::Key_Apostrophe, false, 0x0027, "'"},
}};

// The characters that Shift makes of the digit and punctuation keys (the
// US layout, which the virtual-key codes of those keys follow), with the
// key that gives each.  Qt reports the character, not the key.
struct TShifted {
  int QtKey;
  int BaseQtKey;
};
// Each base key here is a digit or has a row in Keys with Keypad false, so the lookup of a base
// key ends without coming back to this table.
constexpr std::array<TShifted, 21> ShiftedKeys = {{
    {Qt::Key_Exclam, Qt::Key_1},         {Qt::Key_At, Qt::Key_2},
    {Qt::Key_NumberSign, Qt::Key_3},     {Qt::Key_Dollar, Qt::Key_4},
    {Qt::Key_Percent, Qt::Key_5},        {Qt::Key_AsciiCircum, Qt::Key_6},
    {Qt::Key_Ampersand, Qt::Key_7},      {Qt::Key_Asterisk, Qt::Key_8},
    {Qt::Key_ParenLeft, Qt::Key_9},      {Qt::Key_ParenRight, Qt::Key_0},
    {Qt::Key_Underscore, Qt::Key_Minus}, {Qt::Key_Plus, Qt::Key_Equal},
    {Qt::Key_BraceLeft, Qt::Key_BracketLeft}, {Qt::Key_BraceRight, Qt::Key_BracketRight},
    {Qt::Key_Bar, Qt::Key_Backslash},    {Qt::Key_Colon, Qt::Key_Semicolon},
    {Qt::Key_QuoteDbl, Qt::Key_Apostrophe}, {Qt::Key_Less, Qt::Key_Comma},
    {Qt::Key_Greater, Qt::Key_Period},   {Qt::Key_Question, Qt::Key_Slash},
    {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
}};

// The virtual-key code of a Qt key and whether the key needs Shift for it.
uint8_t ShiftedVirtualKeyOfQtKey(int iQtKey, bool iKeypad, bool& oShifted) {
  oShifted = false;
  // Keypad digits have codes of their own: 5 gives 0x35 on the main block and 0x65 on the keypad.
  if (iQtKey >= Qt::Key_0 && iQtKey <= Qt::Key_9) return uint8_t((iKeypad ? 0x60 : 0x30) + (iQtKey - Qt::Key_0));
  if (iQtKey >= Qt::Key_A && iQtKey <= Qt::Key_Z) return uint8_t(0x41 + (iQtKey - Qt::Key_A));
  if (iQtKey >= Qt::Key_F1 && iQtKey <= Qt::Key_F24) return uint8_t(0x70 + (iQtKey - Qt::Key_F1));
  for (const TKey& k : Keys)
    if (k.QtKey == iQtKey && k.Keypad == iKeypad) return k.VirtualKey;
  // This has to come before the search that ignores the keypad flag: a main-block "+" would
  // otherwise match the keypad row and give 0x6B instead of Shift with 0xBB, the key of "=".
  if (!iKeypad)
    for (const TShifted& s : ShiftedKeys)
      if (s.QtKey == iQtKey) {
        // The inner call keeps a shift flag of its own, so the true set here survives.
        oShifted = true;
        return VirtualKeyOfQtKey(s.BaseQtKey, false);
      }
  // A key of the main block that the keypad also has.
  for (const TKey& k : Keys)
    if (k.QtKey == iQtKey) return k.VirtualKey;
  return 0;
}

}  // namespace

uint8_t VirtualKeyOfQtKey(int iQtKey, bool iKeypad) {
  bool shifted = false;
  return ShiftedVirtualKeyOfQtKey(iQtKey, iKeypad, shifted);
}

uint8_t VirtualKeyOfKeysym(uint32_t iKeysym) {
  if (iKeysym >= 0x30 && iKeysym <= 0x39) return uint8_t(iKeysym);
  // Lower and upper case symbols give the same code: 0x61 and 0x41 both become 0x41.
  if (iKeysym >= 0x61 && iKeysym <= 0x7a) return uint8_t(iKeysym - 0x20);
  if (iKeysym >= 0x41 && iKeysym <= 0x5a) return uint8_t(iKeysym);
  if (iKeysym >= 0xffb0 && iKeysym <= 0xffb9) return uint8_t(0x60 + (iKeysym - 0xffb0));
  if (iKeysym >= 0xffbe && iKeysym <= 0xffd5) return uint8_t(0x70 + (iKeysym - 0xffbe));
  for (const TKey& k : Keys)
    if (k.Keysym == iKeysym) return k.VirtualKey;
  return 0;
}

uint32_t KeysymOfVirtualKey(uint8_t iVirtualKey) {
  if (iVirtualKey >= 0x30 && iVirtualKey <= 0x39) return iVirtualKey;
  // Letters come back as lower-case symbols, so 0x41 gives 0x61, the symbol without Shift.
  if (iVirtualKey >= 0x41 && iVirtualKey <= 0x5a) return iVirtualKey + 0x20u;
  if (iVirtualKey >= 0x60 && iVirtualKey <= 0x69) return 0xffb0u + (iVirtualKey - 0x60u);
  if (iVirtualKey >= 0x70 && iVirtualKey <= 0x87) return 0xffbeu + (iVirtualKey - 0x70u);
  for (const TKey& k : Keys)
    if (k.VirtualKey == iVirtualKey) return k.Keysym;
  return 0;
}

std::string ShortcutToText(uint16_t iShortcut) {
  std::string text;
  if (iShortcut & scShift) text += "Shift+";
  if (iShortcut & scCtrl) text += "Ctrl+";
  if (iShortcut & scAlt) text += "Alt+";
  // With Ctrl as $4000, 0x4074 becomes "Ctrl+F5": the low byte 0x74 less 0x6F is 5.
  const uint8_t vk = uint8_t(iShortcut & 0xFF);
  if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5a)) return text + char(vk);
  if (vk >= 0x60 && vk <= 0x69) return text + "Num " + char('0' + vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return text + "F" + std::to_string(vk - 0x6F);
  for (const TKey& k : Keys)
    if (k.VirtualKey == vk) return text + k.Name;
  return text + "#" + std::to_string(vk);
}

uint16_t ShortcutOfQtCombination(int iCombined) {
  const int key = iCombined & ~int(Qt::KeyboardModifierMask);
  bool shifted = false;
  // The keypad bit is not stored in the shortcut; it lives on in the code chosen here, such as
  // 0x65 for keypad 5.
  const uint8_t vk = ShiftedVirtualKeyOfQtKey(key, iCombined & Qt::KeypadModifier, shifted);
  if (vk == 0) return 0;
  uint16_t shortcut = vk;
  if (shifted || (iCombined & Qt::ShiftModifier)) shortcut |= scShift;
  if (iCombined & Qt::ControlModifier) shortcut |= scCtrl;
  if (iCombined & Qt::AltModifier) shortcut |= scAlt;
  return shortcut;
}

// On a German keyboard Shift+2 reaches Qt as a quotation mark, which ShiftedKeys would assign to
// the apostrophe key 0xDE; the base symbol 0x32 gives 0x2032 instead.
uint16_t ShortcutOfKeyPress(int iCombined, uint32_t iBaseKeysym) {
  if (iBaseKeysym == 0 || !(iCombined & Qt::ShiftModifier) || (iCombined & Qt::KeypadModifier))
    return ShortcutOfQtCombination(iCombined);
  const uint8_t vk = VirtualKeyOfKeysym(iBaseKeysym);
  // A base symbol outside the tables, such as an accented letter, leaves the Qt key as the only
  // clue.
  if (vk == 0) return ShortcutOfQtCombination(iCombined);
  uint16_t shortcut = uint16_t(vk | scShift);
  if (iCombined & Qt::ControlModifier) shortcut |= scCtrl;
  if (iCombined & Qt::AltModifier) shortcut |= scAlt;
  return shortcut;
}

}  // namespace tessaron
