// Key combinations as the stored hotkey tables keep them: the low byte is a
// Windows virtual-key code, $2000 Shift, $4000 Ctrl, $8000 Alt.  Tables
// between those codes, Qt's keys, X11 key symbols and the names shown.
#pragma once

#include <cstdint>
#include <string>

namespace tessaron {

// The virtual-key code of a Qt key (Qt::Key; iKeypad: the key is on the
// numeric keypad); 0 for keys without one.  A character that Shift makes of
// a digit or punctuation key ("!", "@", "?") gives that key's code.
uint8_t VirtualKeyOfQtKey(int iQtKey, bool iKeypad);
// The virtual-key code of an X11 key symbol; 0 for none.
uint8_t VirtualKeyOfKeysym(uint32_t iKeysym);
// The X11 key symbol of a virtual-key code; 0 for none.
uint32_t KeysymOfVirtualKey(uint8_t iVirtualKey);
// "Ctrl+F5", "Shift+Alt+A", "Num 5"; an unknown key as "#<code>".
std::string ShortcutToText(uint16_t iShortcut);
// The shortcut of a Qt key combination (Qt::Key plus modifier bits, as a
// QKeyCombination's toCombined()); 0 when the key has no virtual-key code.
// Qt names a shifted digit or punctuation key by its character, with Shift
// (a key press) or without it (a key sequence editor): both give Shift and
// the key, so Shift+1 is "!" and "Shift+!" alike.
uint16_t ShortcutOfQtCombination(int iCombined);
// The shortcut of a key pressed with Shift: the key's own symbol on the
// keyboard's first level (iBaseKeysym, an X11 key symbol; 0 when unknown)
// names the key whatever the layout makes of it with Shift ("\"" or "§" for
// the 2 or 3 of a German keyboard); without it, or without Shift, as
// ShortcutOfQtCombination.
uint16_t ShortcutOfKeyPress(int iCombined, uint32_t iBaseKeysym);

}  // namespace tessaron
