// The key/value storage tree: node classes, our own JSON writer, the JSON
// reader on RapidJSON's SAX parser, and the property-list reader.
#include "framework/PersistentStorage.h"

#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "framework/PersistentStorageJSONValue.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace {

const char* TypeName(TPersistentType iType) {
  switch (iType) {
    case ptNull: return "null";
    case ptNumber: return "number";
    case ptString: return "string";
    case ptBoolean: return "Boolean";
    case ptDateTime: return "date-time";
    case ptArray: return "array";
    case ptObject: return "object";
  }
  return "unknown";
}

// Being [[noreturn]], it lets the As... conversions of TPersistentStorage consist of this call
// alone, though they have a result type.
[[noreturn]] void InvalidCast(TPersistentType iHave, TPersistentType iWant) {
  throw EInvalidCast(std::string("Invalid class typecast: the node is a ") + TypeName(iHave) + " node, not a " +
                     TypeName(iWant) + " node");
}

[[noreturn]] void Duplicate(const std::string& iName) {
  throw EListError("Duplicates not allowed: the object already has a member \"" + iName + "\"");
}

// ---- JSON writing -----------------------------------------------------------

// Windows-1252 characters 0x80-0x9F; bytes that are not valid UTF-8 are read in that code page.
const uint16_t kCP1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes the UTF-8 character at p; an invalid sequence yields its first byte
// read as Windows-1252.  Returns the number of bytes taken.
size_t DecodeChar(const unsigned char* p, const unsigned char* end, uint32_t& oCode) {
  // The first byte is read without a check, so callers must make sure that p is before end.
  unsigned char c = *p;
  if (c < 0x80) {
    oCode = c;
    return 1;
  }
  size_t len = 0;
  uint32_t cp = 0;
  // The accepted lead bytes set the length. Continuation bytes (80 to BF), C0, C1 and F5 upwards
  // match no branch, so len stays 0 and the byte counts as invalid.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  }
  // The remaining length is tested before the loop, so a sequence cut off at the end of the text
  // is not read beyond it.
  bool ok = len != 0 && static_cast<size_t>(end - p) >= len;
  // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 0x82 and then to 0x20AC.
  for (size_t i = 1; ok && i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80)
      ok = false;
    else
      cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Well-formed bytes can still be invalid: E0 80 80 gives 0, which has a shorter form, and
  // surrogates and codes above 0x10FFFF are no characters. Two-byte forms need no test here, as C0
  // and C1 were left out above.
  if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
    ok = false;
  if (!ok) {
    // A byte below 0x80 returned earlier, so the index runs from 0 to 31. From 0xA0 on,
    // Windows-1252 and Unicode agree. Taking a single byte lets the next call try the following
    // byte as a new start.
    oCode = c < 0xA0 ? kCP1252High[c - 0x80] : c;
    return 1;
  }
  oCode = cp;
  return len;
}

void AppendU(std::string& out, uint32_t iUnit) {
  static const char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', kHex[(iUnit >> 12) & 15], kHex[(iUnit >> 8) & 15], kHex[(iUnit >> 4) & 15], kHex[iUnit & 15]};
  out.append(buf, 6);
}

// Without iEscape just NUL, the quote and the backslash are escaped, and other bytes, control
// characters included, are copied as they are. With iEscape the result is pure ASCII, whatever
// bytes came in.
void AppendJSONString(std::string& out, const std::string& iValue, bool iEscape) {
  out += '"';
  const unsigned char* p = reinterpret_cast<const unsigned char*>(iValue.data());
  const unsigned char* end = p + iValue.size();
  if (!iEscape) {
    for (; p < end; ++p) {
      switch (*p) {
        case 0: out += "\\u0000"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += static_cast<char>(*p);
      }
    }
  } else {
    while (p < end) {
      unsigned char c = *p;
      // Printable ASCII takes this short way without decoding. What is left for DecodeChar is
      // control characters and bytes from 0x80 on.
      if (c >= 32 && c < 128) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '/': out += "\\/"; break;
          default: out += static_cast<char>(c);
        }
        ++p;
        continue;
      }
      uint32_t code;
      p += DecodeChar(p, end, code);
      switch (code) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (code >= 0x10000) {
            code -= 0x10000;
            AppendU(out, 0xD800 + (code >> 10));
            AppendU(out, 0xDC00 + (code & 0x3FF));
          } else {
            AppendU(out, code);
          }
      }
    }
  }
  out += '"';
}

// Text read from JSON as the program reads any text: valid UTF-8 as it is,
// each byte of an invalid sequence as its Windows-1252 character (as the
// escaped writer writes it).  Two names that differ only in how a character
// was encoded are then one name on the first reading too, so what is written
// reads back and writes again to the same text.
std::string TextFromJSON(const char* iText, size_t iLength) {
  const std::string_view raw(iText, iLength);
  if (IsValidUtf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(iLength + iLength / 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(iText);
  const unsigned char* end = p + iLength;
  while (p < end) {
    uint32_t code;
    const size_t taken = DecodeChar(p, end, code);
    // More than one byte taken means a valid sequence, and a code below 0x80 is ASCII; both are
    // copied unchanged. What remains is a single stray byte that has to be encoded: E9 becomes C3
    // A9 in the next branch, and 80 (code 0x20AC) becomes E2 82 AC in the last.
    if (taken > 1 || code < 0x80) {
      out.append(reinterpret_cast<const char*>(p), taken);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else {
      // Three bytes are enough here, because the largest code in the Windows-1252 table is 0x2122.
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
    p += taken;
  }
  return out;
}

void AppendLine(std::string& out, int iLevel) {
  out += "\r\n";
  out.append(static_cast<size_t>(iLevel), ' ');
}

// Appends the node to out and calls itself for the contents of arrays and objects, so the stack
// used grows with the nesting of the tree. A nil node, such as a nil item put into an array, is
// written as null.
void WriteJSON(std::string& out, IPersistentStorage* iNode, bool iIndent, bool iEscape, int iLevel) {
  if (!iNode) {
    out += "null";
    return;
  }
  switch (iNode->GetType()) {
    case ptNull:
    // JSON has no date-time type, and the value is not kept as text either: such a node reads back
    // as null.
    case ptDateTime:
      out += "null";
      break;
    case ptNumber: {
      double v = iNode->AsNumber()->GetValue();
      // JSON has no form for these; null keeps the text readable.
      out += std::isfinite(v) ? FormatGeneralFloat(v) : "null";
      break;
    }
    case ptString:
      if (auto* s = dynamic_cast<TPersistentString*>(iNode))
        AppendJSONString(out, s->Value(), iEscape);
      else
        AppendJSONString(out, iNode->AsString()->GetValue(), iEscape);
      break;
    case ptBoolean:
      out += iNode->AsBoolean()->GetValue() ? "true" : "false";
      break;
    case ptArray: {
      TRef<IPersistentArray> a = iNode->AsArray();
      int32_t n = a->GetCount();
      if (n == 0) {
        out += "[]";
        break;
      }
      out += '[';
      // An indented array gets a single line break, before its first element; the elements then
      // follow one another, separated by commas. [1,2] at level 0 becomes "[", a new line with one
      // blank, and "1,2]".
      if (iIndent) AppendLine(out, iLevel + 1);
      for (int32_t i = 0; i < n; ++i) {
        if (i) out += ',';
        WriteJSON(out, a->GetItem(i).get(), iIndent, iEscape, iLevel + 1);
      }
      out += ']';
      break;
    }
    case ptObject: {
      auto member = [&](const std::string& name, IPersistentStorage* value, bool first) {
        if (!first) out += ',';
        if (iIndent) AppendLine(out, iLevel + 1);
        AppendJSONString(out, name, iEscape);
        out += iIndent ? ": " : ":";
        WriteJSON(out, value, iIndent, iEscape, iLevel + 1);
      };
      // Passed to member as its "first" flag: it stays true until one member has been written,
      // which keeps a comma from standing before the first.
      bool empty = true;
      // The program's own object class is walked directly in the order of its members. Another
      // implementation is read through its names, with one lookup per member.
      if (auto* o = dynamic_cast<TPersistentObject*>(iNode)) {
        if (o->Members().empty()) {
          out += "{}";
          break;
        }
        out += '{';
        for (const auto& m : o->Members()) {
          member(m.first, m.second.get(), empty);
          empty = false;
        }
      } else {
        TRef<IPersistentObject> obj = iNode->AsObject();
        TRef<IStrings> names = obj->GetNames();
        if (names->GetCount() == 0) {
          out += "{}";
          break;
        }
        out += '{';
        for (int32_t i = 0; i < names->GetCount(); ++i) {
          std::string name = names->GetItem(i);
          member(name, obj->GetValue(name).get(), empty);
          empty = false;
        }
      }
      if (iIndent) AppendLine(out, iLevel);
      out += '}';
      break;
    }
  }
}

// ---- JSON reading -----------------------------------------------------------

// The largest double as the writer writes it (15 significant digits).
constexpr long double kLargestWrittenDouble = 1.79769313486232E308L;

// Turns the parser's events into a tree. fStack holds the containers still open, the innermost
// last; Put hangs a new node into that one, or makes it the root when none is open. A handler that
// returns false stops the parser, and PersistentStorageFromJSON then raises.
class TJSONBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TJSONBuilder> {
 public:
  bool Null() { return Put(MakeRef<TPersistentNull>()); }
  bool Bool(bool b) { return Put(MakeRef<TPersistentBoolean>(b)); }
  bool Int(int i) { return Number(i); }
  bool Uint(unsigned u) { return Number(u); }
  bool Int64(int64_t i) { return Number(static_cast<double>(i)); }
  bool Uint64(uint64_t u) { return Number(static_cast<double>(u)); }
  bool Double(double d) { return Number(d); }
  // Numbers arrive as their text (RapidJSON's own full-precision conversion
  // reads uninitialised memory for a zero with a large exponent, "0E61") and
  // are converted here, correctly rounded.  Too large is an error, too small
  // is zero.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    double value = 0;
    const auto [end, error] = std::from_chars(s, s + n, value);
    if (error == std::errc::result_out_of_range) {
      // The digits before the exponent decide whether the value is zero, so a zero is not taken
      // for an overflow however large its exponent is.
      const char* e = std::find_if(s, s + n, [](char c) { return c == 'e' || c == 'E'; });
      const bool zero = std::all_of(s, e, [](char c) { return c == '0' || c == '.' || c == '-'; });
      // A negative exponent here means a value too small for a double: 1E-999 passes by this
      // branch and becomes zero, while 1E999 goes into it.
      if (!zero && (e == s + n || e + 1 == s + n || e[1] != '-')) {
        // The largest doubles are written with 15 digits, which round a
        // little above the largest double: such a text reads back as it.
        const long double big = std::strtold(std::string(s, n).c_str(), nullptr);
        // Written as a negated comparison, so infinity from strtold is refused as well.
        // 1.79769313486232E308 passes and becomes the largest double; 1E999 ends the parse.
        if (!(std::fabs(big) <= kLargestWrittenDouble)) return false;
        return Number(big < 0 ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max());
      }
      // Keeps the sign, so -1E-999 becomes negative zero, which FormatGeneralFloat later writes as
      // plain 0.
      value = *s == '-' ? -0.0 : 0.0;
    } else if (error != std::errc() || end != s + n) {
      return false;
    }
    return Number(value);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return Put(MakeRef<TPersistentString>(TextFromJSON(s, n))); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    // The name waits in the object's own frame until its value arrives. A nested container has a
    // frame of its own, so its keys do not overwrite this one.
    fStack.back().key = TextFromJSON(s, n);
    return true;
  }
  bool StartObject() {
    // Limits how many containers may be open at once. The parser itself works without recursion,
    // but functions such as WriteJSON later walk the tree recursively.
    if (fStack.size() >= static_cast<size_t>(kMaxJSONDepth)) return false;
    TRef<TPersistentObject> o = MakeRef<TPersistentObject>();
    // Must come before the push: with the new frame already on the stack, Put would hang the
    // object into itself.
    Put(o);
    fStack.push_back({nullptr, o.get(), {}});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    fStack.pop_back();
    return true;
  }
  bool StartArray() {
    if (fStack.size() >= static_cast<size_t>(kMaxJSONDepth)) return false;
    TRef<TPersistentArray> a = MakeRef<TPersistentArray>();
    Put(a);
    fStack.push_back({a.get(), nullptr, {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    fStack.pop_back();
    return true;
  }

  TRef<IPersistentStorage> fRoot;

 private:
  // Exactly one of array and object is set, and Put tells the two kinds apart by array. The key
  // has a meaning for objects alone.
  struct TFrame {
    TPersistentArray* array;  // the containers are held by their parents or fRoot
    TPersistentObject* object;
    std::string key;
  };

  bool Number(double d) { return Put(MakeRef<TPersistentNumber>(d)); }
  bool Put(const TRef<IPersistentStorage>& iNode) {
    if (fStack.empty()) {
      fRoot = iNode;
    } else if (TFrame& f = fStack.back(); f.array) {
      f.array->Add(iNode);
    } else {
      // A name given twice keeps its last value, as most JSON readers do.
      f.object->SetValue(f.key, iNode);
    }
    return true;
  }

  std::vector<TFrame> fStack;
};

// ---- files ------------------------------------------------------------------


// ---- property lists -----------------------------------------------------------

double PlistNumber(const std::string& iText) {
  size_t b = iText.find_first_not_of(" \t\r\n");
  size_t e = iText.find_last_not_of(" \t\r\n");
  // Text of nothing but blanks gives an empty t, which the test below turns into an error, not
  // into zero.
  std::string t = b == std::string::npos ? std::string() : iText.substr(b, e - b + 1);
  const char* first = t.data();
  const char* last = first + t.size();
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over: "+5"
  // gives 5.
  if (first != last && *first == '+') ++first;
  double v = 0;
  auto r = std::from_chars(first, last, v);
  // The whole trimmed text must be used up, so "5 km" is refused. std::from_chars also understands
  // "inf" and "nan", which the last test keeps out.
  if (t.empty() || r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
    throw EConvertError("'" + iText + "' is not a valid floating point value");
  return v;
}

// Converts one element and calls itself for the contents of array and dict, with iDepth counting
// the levels. Dates and data stay the text they are stored as; they are neither parsed nor
// decoded.
TRef<IPersistentStorage> FromPlist(const TRef<ISXMLNode>& iNode, int iDepth) {
  if (!iNode) throw EConvertError("Property list value missing");
  if (iDepth > kMaxJSONDepth) throw EConvertError("Property list nested too deeply");
  std::string name = iNode->GetNodeName();
  if (name == "string" || name == "date" || name == "data") return MakeRef<TPersistentString>(iNode->GetNodeText());
  if (name == "integer" || name == "real") return MakeRef<TPersistentNumber>(PlistNumber(iNode->GetNodeText()));
  if (name == "true") return MakeRef<TPersistentBoolean>(true);
  if (name == "false") return MakeRef<TPersistentBoolean>(false);
  if (name == "array") {
    TRef<TPersistentArray> a = MakeRef<TPersistentArray>();
    TRef<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int32_t i = 0; i < children->GetCount(); ++i) a->Add(FromPlist(children->GetItem(i), iDepth + 1));
    return a;
  }
  if (name == "dict") {
    TRef<TPersistentObject> o = MakeRef<TPersistentObject>();
    TRef<ISXMLNodeList> children = iNode->GetChildNodes();
    // The children of a dict are read in pairs, key then value. The bound i + 1 keeps the value in
    // range, so a last key without a value is not taken over.
    for (int32_t i = 0; i + 1 < children->GetCount(); i += 2) {
      TRef<ISXMLNode> key = children->GetItem(i);
      if (key->GetNodeName() != "key") throw EConvertError("Invalid node name in dict: " + key->GetNodeName());
      // Add raises for a repeated key, unlike the JSON reader, where the last value wins.
      o->Add(key->GetNodeText(), FromPlist(children->GetItem(i + 1), iDepth + 1));
    }
    return o;
  }
  throw EConvertError("Invalid node name: " + name);
}

}  // namespace

// ---- number format ----------------------------------------------------------

std::string FormatGeneralFloat(double iValue) {
  if (std::isnan(iValue)) return "NAN";
  if (std::isinf(iValue)) return iValue < 0 ? "-INF" : "INF";
  // Negative zero compares equal to zero and loses its sign here.
  if (iValue == 0) return "0";
  char buf[40];
  // One digit before the point and 14 after it make 15 significant digits, which hides the usual
  // binary remainders: 0.1 + 0.2 comes out as 3.00000000000000e-01 and ends as 0.3.
  std::snprintf(buf, sizeof buf, "%.14e", iValue);
  // buf: [-]d.dddddddddddddde[+-]xx
  const char* p = buf;
  std::string out;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::string digits;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  // p stands on the 'e', so the exponent with its sign begins one further. The digits then lose
  // their trailing zeros, except that one digit is kept.
  int exp = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Exponents from -5 to 14 are written out and the others in E form without a plus sign: 0.00001
  // stays as it is, 0.000001 becomes 1E-6 and 1E15 stays 1E15.
  if (exp < -5 || exp >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    if (exp < 0) out += '-';
    out += std::to_string(std::abs(exp));
  } else if (exp < 0) {
    out += "0.";
    // The exponent counts the zeros after the point plus one: 0.00012 has the digits 12 and the
    // exponent -4, so three zeros go in between.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    size_t intDigits = static_cast<size_t>(exp) + 1;
    // With no more digits than places before the point, zeros fill up the number: 1200 has the
    // digits 12 and four places. Otherwise the point goes in between: 12.5 has the digits 125 and
    // two places.
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += '.';
      out.append(digits, intDigits, std::string::npos);
    }
  }
  return out;
}

// ---- TPersistentStorage -------------------------------------------------------

TRef<IPersistentNull> TPersistentStorage::AsNull() { InvalidCast(GetType(), ptNull); }
// The base conversions raise, naming the type the node has and the one asked for. A node class
// overrides the one that fits its type, so callers check GetType first or accept the exception.
TRef<IPersistentNumber> TPersistentStorage::AsNumber() { InvalidCast(GetType(), ptNumber); }
TRef<IPersistentString> TPersistentStorage::AsString() { InvalidCast(GetType(), ptString); }
TRef<IPersistentBoolean> TPersistentStorage::AsBoolean() { InvalidCast(GetType(), ptBoolean); }
TRef<IPersistentArray> TPersistentStorage::AsArray() { InvalidCast(GetType(), ptArray); }
TRef<IPersistentObject> TPersistentStorage::AsObject() { InvalidCast(GetType(), ptObject); }

std::string TPersistentStorage::AsJSon(bool iIndent, bool iEscape) {
  std::string out;
  WriteJSON(out, this, iIndent, iEscape, 0);
  return out;
}

// The text is complete before the file is touched, so an exception while it is made leaves an
// existing file alone. It is indented and escaped, hence pure ASCII.
void TPersistentStorage::Save(const std::string& iFilename) { WriteFileSafely(iFilename, AsJSon(true, true)); }

// ---- TPersistentArray ---------------------------------------------------------

TRef<IPersistentStorage> TPersistentArray::GetItem(int32_t iIndex) {
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fItems.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  return fItems[static_cast<size_t>(iIndex)];
}

// The node itself is stored, not a copy, so later changes to it show in the array. Nil is accepted
// too.
void TPersistentArray::Add(const TRef<IPersistentStorage>& iItem) { fItems.push_back(iItem); }

TRef<IPersistentNumber> TPersistentArray::AddNumber(double iValue) {
  TRef<TPersistentNumber> n = MakeRef<TPersistentNumber>(iValue);
  fItems.emplace_back(n);
  return n;
}

TRef<IPersistentString> TPersistentArray::AddString(const std::string& iValue) {
  TRef<TPersistentString> n = MakeRef<TPersistentString>(iValue);
  fItems.emplace_back(n);
  return n;
}

TRef<IPersistentBoolean> TPersistentArray::AddBoolean(bool iValue) {
  TRef<TPersistentBoolean> n = MakeRef<TPersistentBoolean>(iValue);
  fItems.emplace_back(n);
  return n;
}

// The object is already in the array when it is returned, so the caller fills it in place.
TRef<IPersistentObject> TPersistentArray::AddObject() {
  TRef<TPersistentObject> n = MakeRef<TPersistentObject>();
  fItems.emplace_back(n);
  return n;
}

void TPersistentArray::Delete(int32_t iIndex) {
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fItems.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  fItems.erase(fItems.begin() + iIndex);
}

// ---- TPersistentObject ----------------------------------------------------------

ptrdiff_t TPersistentObject::IndexOf(const std::string& iName) const {
  // fIndex is filled only while there are more than kIndexThreshold members; below that the
  // members are searched one by one. Code that changes fItems must keep to this, or names are
  // missed here.
  if (fItems.size() > kIndexThreshold) {
    auto it = fIndex.find(iName);
    return it == fIndex.end() ? -1 : static_cast<ptrdiff_t>(it->second);
  }
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].first == iName) return static_cast<ptrdiff_t>(i);
  return -1;
}

// The pointer is not counted: it stays good while the member is neither replaced nor deleted. Null
// stands for a missing name and also for a member whose node is nil, so GetValue raises for both.
IPersistentStorage* TPersistentObject::Find(const std::string& iName) const {
  ptrdiff_t i = IndexOf(iName);
  return i < 0 ? nullptr : fItems[static_cast<size_t>(i)].second.get();
}

// Does not look for the name itself; Add and SetValue do so first. The member that passes the
// threshold has the whole index built, and later ones add just their own entry.
void TPersistentObject::Append(const std::string& iName, const TRef<IPersistentStorage>& iItem) {
  fItems.emplace_back(iName, iItem);
  if (fItems.size() == kIndexThreshold + 1)
    Reindex();
  else if (fItems.size() > kIndexThreshold + 1)
    fIndex.emplace(iName, fItems.size() - 1);
}

void TPersistentObject::Reindex() {
  fIndex.clear();
  // At or below the threshold the index stays empty, which DeleteValue takes as the sign that
  // there is none to renew.
  if (fItems.size() <= kIndexThreshold) return;
  fIndex.reserve(fItems.size());
  for (size_t i = 0; i < fItems.size(); ++i) fIndex.emplace(fItems[i].first, i);
}

TRef<IStrings> TPersistentObject::GetNames() {
  TRef<IStrings> names = MakeRef<TStringsAdapter>();
  for (const auto& m : fItems) names->Add(m.first);
  return names;
}

TRef<IPersistentStorage> TPersistentObject::GetValue(const std::string& iName) {
  IPersistentStorage* v = Find(iName);
  if (!v) throw EListError("No such item: " + iName);
  return v;
}

TRef<IPersistentArray> TPersistentObject::GetValues() {
  TRef<TPersistentArray> a = MakeRef<TPersistentArray>();
  for (const auto& m : fItems) a->Add(m.second);
  return a;
}

bool TPersistentObject::TryGetValue(const std::string& iName, TRef<IPersistentStorage>& oValue) {
  oValue = Find(iName);
  return bool(oValue);
}

TRef<IPersistentStorage> TPersistentObject::FindValue(const std::string& iName) { return Find(iName); }

double TPersistentObject::FindNumber(const std::string& iName, double iDefault) {
  IPersistentStorage* v = Find(iName);
  // A member of another type counts as missing: the string "5" gives iDefault and is not
  // converted.
  if (!v || v->GetType() != ptNumber) return iDefault;
  return v->AsNumber()->GetValue();
}

int64_t TPersistentObject::FindInteger(const std::string& iName, int64_t iDefault) {
  IPersistentStorage* v = Find(iName);
  if (!v || v->GetType() != ptNumber) return iDefault;
  // Rounded to the nearest integer, halves to the even neighbour (the default rounding mode).
  double r = std::nearbyint(v->AsNumber()->GetValue());
  // The upper bound is excluded because 2^63 itself does not fit into int64_t. The negated form
  // makes a NaN raise as well. Of the values that pass, 2.5 has become 2 and 3.5 has become 4.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw ERangeError("The number of member \"" + iName + "\" is outside the integer range");
  return static_cast<int64_t>(r);
}

std::string TPersistentObject::FindString(const std::string& iName, const std::string& iDefault) {
  IPersistentStorage* v = Find(iName);
  if (!v) return iDefault;
  switch (v->GetType()) {
    case ptString:
      if (auto* s = dynamic_cast<TPersistentString*>(v)) return s->Value();
      return v->AsString()->GetValue();
    case ptNumber:
      // A number is accepted where text is wanted, in the form the JSON writer uses: 5 gives "5".
      // Booleans, nulls, arrays and objects give the default.
      return FormatGeneralFloat(v->AsNumber()->GetValue());
    default:
      return iDefault;
  }
}

bool TPersistentObject::FindBoolean(const std::string& iName, bool iDefault) {
  IPersistentStorage* v = Find(iName);
  if (!v || v->GetType() != ptBoolean) return iDefault;
  return v->AsBoolean()->GetValue();
}

bool TPersistentObject::FindArray(const std::string& iName, TRef<IPersistentArray>& oResult) {
  IPersistentStorage* v = Find(iName);
  // Cleared before the test, so a caller that ignores the result does not go on with an array from
  // an earlier call.
  oResult = nullptr;
  if (!v || v->GetType() != ptArray) return false;
  oResult = v->AsArray();
  return true;
}

bool TPersistentObject::FindObject(const std::string& iName, TRef<IPersistentObject>& oResult) {
  IPersistentStorage* v = Find(iName);
  oResult = nullptr;
  if (!v || v->GetType() != ptObject) return false;
  oResult = v->AsObject();
  return true;
}

void TPersistentObject::Add(const std::string& iName, const TRef<IPersistentStorage>& iItem) {
  if (IndexOf(iName) >= 0) Duplicate(iName);
  Append(iName, iItem);
}

// An existing member gets the new node at its old place, so the order of the members stays and the
// index needs no change. A new name goes to the end.
void TPersistentObject::SetValue(const std::string& iName, const TRef<IPersistentStorage>& iItem) {
  ptrdiff_t i = IndexOf(iName);
  if (i >= 0)
    fItems[static_cast<size_t>(i)].second = iItem;
  else
    Append(iName, iItem);
}

// Like the other Set... methods below it returns the object itself, so that calls can be chained.
TRef<IPersistentObject> TPersistentObject::SetNull(const std::string& iName) {
  SetValue(iName, MakeRef<TPersistentNull>());
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetNumber(const std::string& iName, double iValue) {
  SetValue(iName, MakeRef<TPersistentNumber>(iValue));
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetString(const std::string& iName, const std::string& iValue) {
  SetValue(iName, MakeRef<TPersistentString>(iValue));
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetBoolean(const std::string& iName, bool iValue) {
  SetValue(iName, MakeRef<TPersistentBoolean>(iValue));
  return this;
}

// The given array becomes the member without being copied, so the caller's reference and the
// member are the same array.
TRef<IPersistentObject> TPersistentObject::SetArray(const std::string& iName, const TRef<IPersistentArray>& iValue) {
  SetValue(iName, iValue);
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetObject(const std::string& iName, const TRef<IPersistentObject>& iValue) {
  SetValue(iName, iValue);
  return this;
}

// Uses Add, so a name already taken raises, whereas SetArray would replace the member. The array
// is returned already in place, to be filled.
TRef<IPersistentArray> TPersistentObject::CreateArray(const std::string& iName) {
  TRef<TPersistentArray> a = MakeRef<TPersistentArray>();
  Add(iName, a);
  return a;
}

TRef<IPersistentObject> TPersistentObject::CreateObject(const std::string& iName) {
  TRef<TPersistentObject> o = MakeRef<TPersistentObject>();
  Add(iName, o);
  return o;
}

void TPersistentObject::DeleteValue(const std::string& iName) {
  ptrdiff_t i = IndexOf(iName);
  if (i < 0) return;
  fItems.erase(fItems.begin() + i);
  // The erase moves the later members down by one, so their positions in the index are wrong and
  // it is rebuilt. If the count has fallen to the threshold, Reindex just empties it.
  if (!fIndex.empty()) Reindex();
}

// Shares the nodes of iValue and does not copy them. A duplicate name raises in the middle: the
// members added before it stay in this object.
TRef<IPersistentObject> TPersistentObject::Merge(const TRef<IPersistentObject>& iValue) {
  if (!iValue) return this;
  if (auto* o = dynamic_cast<TPersistentObject*>(iValue.get())) {
    // A copy of the member list, so merging an object into itself stops at the first duplicate.
    std::vector<TMember> members = o->Members();
    for (const auto& m : members) Add(m.first, m.second);
  } else {
    TRef<IStrings> names = iValue->GetNames();
    for (int32_t i = 0; i < names->GetCount(); ++i) {
      std::string name = names->GetItem(i);
      Add(name, iValue->GetValue(name));
    }
  }
  return this;
}

// ---- conversions --------------------------------------------------------------

TRef<IPersistentStorage> PersistentStorageFromJSON(const std::string& iJSON) {
  // Only a whole UTF-8 byte-order mark is skipped; a part of one is no JSON.
  const size_t skip = iJSON.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  rapidjson::MemoryStream stream(iJSON.data() + skip, iJSON.size() - skip);
  TJSONBuilder builder;
  rapidjson::Reader reader;
  // The iterative parser keeps deep nesting off the call stack, parsing stops after the first
  // complete value so that text behind it is ignored, and numbers reach the builder's RawNumber as
  // text.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult r = reader.Parse<kFlags>(stream, builder);
  if (!r || !builder.fRoot) throw EJSONError("Not a valid JSON object");
  return builder.fRoot;
}

TRef<IPersistentStorage> PersistentStorageFromPropertyList(const TRef<ISXMLNode>& iNode) { return FromPlist(iNode, 0); }

TRef<IPersistentStorage> PersistentStorageFromJSONValue(const rapidjson::Value& iValue) {
  struct TConv {
    static TRef<IPersistentStorage> Run(const rapidjson::Value& v, int depth) {
      // This conversion is recursive, and the value may have been built in memory without passing
      // the depth limit of TJSONBuilder, so the depth is tested here again.
      if (depth > kMaxJSONDepth) throw EJSONError("Not a valid JSON object");
      switch (v.GetType()) {
        case rapidjson::kNullType: return MakeRef<TPersistentNull>();
        case rapidjson::kFalseType: return MakeRef<TPersistentBoolean>(false);
        case rapidjson::kTrueType: return MakeRef<TPersistentBoolean>(true);
        // Integers become doubles as well, so whole numbers beyond 2^53 may be rounded.
        case rapidjson::kNumberType: return MakeRef<TPersistentNumber>(v.GetDouble());
        case rapidjson::kStringType: return MakeRef<TPersistentString>(TextFromJSON(v.GetString(), v.GetStringLength()));
        case rapidjson::kArrayType: {
          TRef<TPersistentArray> a = MakeRef<TPersistentArray>();
          for (const auto& e : v.GetArray()) a->Add(Run(e, depth + 1));
          return a;
        }
        case rapidjson::kObjectType: {
          TRef<TPersistentObject> o = MakeRef<TPersistentObject>();
          // SetValue lets the last of several equal names win, as in reading JSON text. Names made
          // equal by TextFromJSON count as one too.
          for (const auto& m : v.GetObject())
            o->SetValue(TextFromJSON(m.name.GetString(), m.name.GetStringLength()), Run(m.value, depth + 1));
          return o;
        }
      }
      throw EJSONError("Invalid data type");
    }
  };
  return TConv::Run(iValue, 0);
}

rapidjson::Value PersistentStorageToJSONValue(const TRef<IPersistentStorage>& iNode,
                                              rapidjson::MemoryPoolAllocator<>& iAllocator) {
  // A new rapidjson::Value is null, so nil nodes, nulls and date-times need nothing further.
  rapidjson::Value v;
  if (!iNode) return v;
  switch (iNode->GetType()) {
    case ptNull:
    case ptDateTime:
      break;
    case ptNumber:
      v.SetDouble(iNode->AsNumber()->GetValue());
      break;
    case ptString: {
      std::string s = iNode->AsString()->GetValue();
      // Given the allocator, SetString copies the characters, which it must, as s ends with this
      // block. The result must therefore not outlive iAllocator.
      v.SetString(s.data(), static_cast<rapidjson::SizeType>(s.size()), iAllocator);
      break;
    }
    case ptBoolean:
      v.SetBool(iNode->AsBoolean()->GetValue());
      break;
    case ptArray: {
      v.SetArray();
      TRef<IPersistentArray> a = iNode->AsArray();
      // PushBack moves the element into the array, so the subtree built by the inner call is not
      // copied again.
      for (int32_t i = 0; i < a->GetCount(); ++i) v.PushBack(PersistentStorageToJSONValue(a->GetItem(i), iAllocator), iAllocator);
      break;
    }
    case ptObject: {
      v.SetObject();
      TRef<IPersistentObject> o = iNode->AsObject();
      auto add = [&](const std::string& name, const TRef<IPersistentStorage>& value) {
        // The name is copied into the allocator's memory too, so the value does not depend on the
        // storage tree. AddMember then takes over both key and value.
        rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()), iAllocator);
        v.AddMember(key, PersistentStorageToJSONValue(value, iAllocator), iAllocator);
      };
      if (auto* obj = dynamic_cast<TPersistentObject*>(o.get())) {
        for (const auto& m : obj->Members()) add(m.first, m.second);
      } else {
        TRef<IStrings> names = o->GetNames();
        for (int32_t i = 0; i < names->GetCount(); ++i) add(names->GetItem(i), o->GetValue(names->GetItem(i)));
      }
      break;
    }
  }
  return v;
}

}  // namespace tessaron
