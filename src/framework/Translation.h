// Translation of user-interface texts into the interface language.  Texts
// are written in English in the code and pass through Translate on use; until
// a translator is installed the text comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

using TTranslateFunc = std::string (*)(std::string_view iText);

std::string Translate(std::string_view iText);
// Installs the translator (nullptr: texts stay as they are).  Meant for start-up.
void SetTranslator(TTranslateFunc iTranslator);

}  // namespace tessaron
