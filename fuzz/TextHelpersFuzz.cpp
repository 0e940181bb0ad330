// Text helpers on arbitrary bytes: decoding always yields valid UTF-8 that
// survives a round trip through the Unicode encodings; number, colour and
// command-line readers never fail on bad text; percent encoding leaves only
// unreserved characters; a pattern (first line) either compiles or raises
// the regular-expression error, and matching the rest never fails.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/SystemHelpers.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string text = DecodeText(bytes);
  if (!IsValidUtf8(text)) std::abort();
  // Plain UTF-8 cannot tell a leading U+FEFF from a byte-order mark.
  const bool leadingBOMCharacter = text.rfind("\xEF\xBB\xBF", 0) == 0;
  for (auto e : {TTextEncoding::Utf8, TTextEncoding::Utf8Bom, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE})
    if (!(leadingBOMCharacter && e == TTextEncoding::Utf8) && DecodeText(EncodeText(text, e)) != text) std::abort();
  if (DecodeText(EncodeText(text, TTextEncoding::Windows1252)).size() > text.size() * 3 + 3) std::abort();

  StrToFloatAnySepDef(bytes, 0);
  StrToIntOrDefault(bytes, 0);
  StrToInt64OrZero(bytes);
  HTMLToColor(bytes, 0);
  ParseOnOff(bytes, false);
  SplitCommandLine(bytes);
  for (char c : PercentEncode(bytes))
    if (!(isalnum((unsigned char)c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%')) std::abort();

  const size_t half = text.size() / 2;
  const std::string a = text.substr(0, half), b = text.substr(half);
  const int ab = CompareText(a, b), ba = CompareText(b, a);
  if ((ab > 0) != (ba < 0) || (ab == 0) != (ba == 0)) std::abort();
  if (SameText(a, b) != SameText(b, a)) std::abort();

  const size_t newline = bytes.find('\n');
  if (newline != std::string::npos) {
    try {
      TTessaronRegExpr r(bytes.substr(0, newline));
      for (bool found = r.Exec(bytes.substr(newline + 1)); found; found = r.ExecNext())
        if (r.MatchPos(0) < 0) std::abort();
      r.Split(bytes.substr(newline + 1));
    } catch (const ERegExpr&) {
    }
  }
  return 0;
}
