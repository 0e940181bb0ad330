#include "framework/ConfigStringList.h"

#include "framework/Base64.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

constexpr std::string_view kPasswordPrefix = "base64:";

bool StartsWith(std::string_view iText, std::string_view iPrefix) {
  return iText.size() >= iPrefix.size() && iText.compare(0, iPrefix.size(), iPrefix) == 0;
}

}  // namespace

// ---- Passwords ---------------------------------------------------------------

std::string EncodeConfigPassword(const std::string& iValue) {
  return std::string(kPasswordPrefix) + EncodeBase64(iValue);
}

std::string DecodeConfigPassword(const std::string& iValue) {
  if (!StartsWith(iValue, kPasswordPrefix)) return iValue;
  std::string bytes = DecodeBase64(std::string_view(iValue).substr(kPasswordPrefix.size()));
  return IsValidUtf8(bytes) ? bytes : CodePageToUnicode(bytes, 1252);
}

// ---- TConfigStringList -------------------------------------------------------

std::string TConfigStringList::ReadString(const std::string& iKey, const std::string& iDefault) {
  TReadScope lock(*this);
  int32_t i = Lines().IndexOfName(iKey);
  return i >= 0 ? Lines().ValueFromIndex(i) : iDefault;
}

std::string TConfigStringList::ReadPassword(const std::string& iKey, const std::string& iDefault) {
  return DecodeConfigPassword(ReadString(iKey, iDefault));
}

int32_t TConfigStringList::ReadInteger(const std::string& iKey, int32_t iDefault) {
  std::string text = ReadString(iKey, {});
  return text.empty() ? iDefault : StrToIntOrDefault(text, iDefault);
}

float TConfigStringList::ReadFloat(const std::string& iKey, float iDefault) {
  std::string text = ReadString(iKey, {});
  return text.empty() ? iDefault : float(StrToFloatAnySepDef(text, iDefault));
}

bool TConfigStringList::ReadOnOff(const std::string& iKey, bool iDefault) {
  std::string text = ReadString(iKey, iDefault ? "on" : "off");
  return text == "on" || text == "true";
}

TColor TConfigStringList::ReadColor(const std::string& iKey, TColor iDefault) {
  return HTMLToColor(ReadString(iKey, {}), iDefault);
}

void TConfigStringList::ReadFont(const std::string& iFontID, TFont& iFont) {
  TReadScope lock(*this);
  iFont.Name = ReadString(iFontID + "FontName", iFont.Name);
  iFont.Size = ReadInteger(iFontID + "FontSize", iFont.Size);
  iFont.Style = TFontStyles::FromBits(uint32_t(ReadInteger(iFontID + "FontStyle", int32_t(iFont.Style.Bits()))) & 0xFu);
  iFont.Color = ReadColor(iFontID + "FontColor", iFont.Color);
}

TRef<IStrings> TConfigStringList::ReadList(const std::string& iKey) {
  TReadScope lock(*this);
  TRef<IStrings> result = MakeRef<TStringsAdapter>();
  for (int32_t n = 0;; ++n) {
    int32_t i = Lines().IndexOfName(iKey + std::to_string(n));
    if (i < 0) break;
    result->Add(Lines().ValueFromIndex(i));
  }
  return result;
}

TRef<IStrings> TConfigStringList::ReadNameValueList(const std::string& iKey1, const std::string& iKey2) {
  TReadScope lock(*this);
  TRef<IStrings> result = MakeRef<TStringsAdapter>();
  for (int32_t n = 0;; ++n) {
    std::string name = ReadString(iKey1 + std::to_string(n), {});
    if (name.empty()) break;
    result->SetValue(name, ReadString(iKey2 + std::to_string(n), {}));
  }
  return result;
}

TRef<IConfigValuesList> TConfigStringList::ReadSubSection(const std::string& iPrefix) {
  TReadScope lock(*this);
  TRef<TConfigStringListList> result = MakeRef<TConfigStringListList>();
  // A line belongs to entry n when its name begins with the prefix, n and "_"
  // (exactly, with regard to case); the rest of the name is its key.
  for (int32_t n = 0;; ++n) {
    std::string head = iPrefix + std::to_string(n) + "_";
    TRef<TConfigStringList> entry = MakeRef<TConfigStringList>();
    for (int32_t i = 0; i < Lines().Count(); ++i) {
      std::string name = Lines().Name(i);
      if (StartsWith(name, head)) entry->WriteString(name.substr(head.size()), Lines().ValueFromIndex(i));
    }
    if (entry->GetCount() == 0) break;
    result->Add(TRef<IInterface>(static_cast<IConfigValues*>(entry.get())));
  }
  return TRef<IConfigValuesList>(result);
}

void TConfigStringList::SetValue(const std::string& iKey, const std::string& iValue) { WriteString(iKey, iValue); }

void TConfigStringList::WriteString(const std::string& iKey, const std::string& iValue) {
  TWriteScope lock(*this);
  TStringList& lines = Lines();
  int32_t i = lines.IndexOfName(iKey);
  if (!iValue.empty()) {
    lines.SetValue(iKey, iValue);
  } else if (i >= 0) {
    // Kept as "Key=": a cleared value must not fall back to the default.
    if (lines.Sorted()) {
      lines.Delete(i);
      lines.Add(iKey + "=");
    } else {
      lines.Put(i, iKey + "=");
    }
  } else {
    lines.Add(iKey + "=");
  }
}

void TConfigStringList::WritePassword(const std::string& iKey, const std::string& iValue) {
  WriteString(iKey, EncodeConfigPassword(iValue));
}

void TConfigStringList::WriteInteger(const std::string& iKey, int32_t iValue) {
  WriteString(iKey, std::to_string(iValue));
}

void TConfigStringList::WriteFloat(const std::string& iKey, float iValue) {
  WriteString(iKey, FloatToStrInvariant(double(iValue), 15));
}

void TConfigStringList::WriteOnOff(const std::string& iKey, bool iValue) { WriteString(iKey, OnOffToStr(iValue)); }

void TConfigStringList::WriteColor(const std::string& iKey, TColor iValue) {
  WriteString(iKey, ColorToHTML(iValue));
}

void TConfigStringList::WriteFont(const std::string& iFontID, const TFont& iFont) {
  TWriteScope lock(*this);
  WriteString(iFontID + "FontName", iFont.Name);
  WriteInteger(iFontID + "FontSize", iFont.Size);
  WriteInteger(iFontID + "FontStyle", int32_t(iFont.Style.Bits()));
  WriteColor(iFontID + "FontColor", iFont.Color);
}

void TConfigStringList::DeleteKey(const std::string& iKey) {
  TStringList& lines = Lines();
  for (int32_t i = lines.IndexOfName(iKey); i >= 0; i = lines.IndexOfName(iKey)) lines.Delete(i);
}

void TConfigStringList::WriteList(const std::string& iKey, const TRef<IStrings>& iList) {
  TWriteScope lock(*this);
  int32_t n = 0;
  if (iList) {
    TReadScope read(*iList);
    for (; n < iList->GetCount(); ++n) WriteString(iKey + std::to_string(n), iList->GetItem(n));
  }
  // Entries of an earlier, longer list would otherwise read back as part of this one.
  for (;; ++n) {
    std::string key = iKey + std::to_string(n);
    if (Lines().IndexOfName(key) < 0) break;
    DeleteKey(key);
  }
}

void TConfigStringList::WriteNameValueList(const std::string& iKey1, const std::string& iKey2,
                                           const TRef<IStrings>& iList) {
  TWriteScope lock(*this);
  int32_t n = 0;
  if (iList) {
    TReadScope read(*iList);
    for (; n < iList->GetCount(); ++n) {
      WriteString(iKey1 + std::to_string(n), iList->GetName(n));
      WriteString(iKey2 + std::to_string(n), iList->GetValueFromIndex(n));
    }
  }
  for (;; ++n) {
    std::string key1 = iKey1 + std::to_string(n), key2 = iKey2 + std::to_string(n);
    if (Lines().IndexOfName(key1) < 0 && Lines().IndexOfName(key2) < 0) break;
    DeleteKey(key1);
    DeleteKey(key2);
  }
}

void TConfigStringList::WriteSubSection(const std::string& iPrefix, const TRef<IConfigValuesList>& iValues) {
  TWriteScope lock(*this);
  int32_t count = iValues ? iValues->GetCount() : 0;
  // Remove what a reader would take for entries of this sub-section: every
  // entry that is rewritten (so keys the new entry lacks do not survive) and
  // the higher-numbered entries of an earlier, longer list.
  for (int32_t n = 0;; ++n) {
    std::string head = iPrefix + std::to_string(n) + "_";
    bool any = false;
    for (int32_t i = Lines().Count() - 1; i >= 0; --i) {
      if (StartsWith(Lines().Name(i), head)) {
        Lines().Delete(i);
        any = true;
      }
    }
    if (!any && n >= count) break;
  }
  for (int32_t n = 0; n < count; ++n) {
    TRef<IConfigValues> entry = iValues->GetItem(n);
    {
      TReadScope read(*entry);
      for (int32_t i = 0; i < entry->GetCount(); ++i)
        WriteString(iPrefix + std::to_string(n) + "_" + entry->GetName(i), entry->GetValueFromIndex(i));
    }
  }
}

// ---- TConfigStringListList -----------------------------------------------------

TRef<IConfigValues> TConfigStringListList::GetItem(int32_t iIndex) {
  TRef<IInterface> item = Get(iIndex);
  TRef<IConfigValues> result = Supports<IConfigValues>(item);
  if (!result) throw EInvalidCast("Invalid class typecast: entry " + std::to_string(iIndex) + " holds no configuration values");
  return result;
}

}  // namespace tessaron
