// The product's name, the one text every caption, message, file dialog
// filter and file name of the program takes it from.
#pragma once

namespace tessaron {

// Also a stored value: the first section of "LocalSettings.ini", the folder
// of the default root folder and the registered file types' names carry it
// byte for byte, so it is never translated.
inline constexpr const char* ProductName = "Vantor PELLADO";

}  // namespace tessaron
