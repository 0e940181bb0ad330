// TConfigStringList: typed name=value configuration values (IConfigValues)
// over an owned line list, and TConfigStringListList, the list of such value
// lists that numbered sub-sections and numbered sections produce.
//
// Text forms: integers in decimal ("$" or "0x" marks hexadecimal on reading);
// floats with "." (read with "." or ","); on/off as "on"/"off" (only "on" and
// "true" read as true); colours as "#RRGGBB"; fonts as four keys; lists as
// Key0, Key1, ...; sub-sections as Prefix0_Key, Prefix1_Key, ...; passwords as
// "base64:" + Base64 of the UTF-8 bytes.
//
// Writing an empty value stores "Key=" (the key stays, empty), so a cleared
// setting reads back as cleared rather than as its default.  The writers of
// numbered lists and sub-sections remove the keys of higher numbers that an
// earlier, longer list left behind.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/InterfaceList.h"
#include "framework/StringsAdapter.h"
#include "interfaces/Strings.h"

namespace tessaron {

class TConfigStringList : public TStringsAdapter, public virtual IConfigValues {
 public:
  TConfigStringList() = default;

  // The same as WriteString: an empty value is kept as "Key=".
  void SetValue(const std::string& iKey, const std::string& iValue) override;
  std::string ReadString(const std::string& iKey, const std::string& iDefault) override;
  std::string ReadPassword(const std::string& iKey, const std::string& iDefault) override;
  int32_t ReadInteger(const std::string& iKey, int32_t iDefault) override;
  float ReadFloat(const std::string& iKey, float iDefault) override;
  bool ReadOnOff(const std::string& iKey, bool iDefault) override;
  TColor ReadColor(const std::string& iKey, TColor iDefault) override;
  void ReadFont(const std::string& iFontID, TFont& iFont) override;
  TRef<IStrings> ReadList(const std::string& iKey) override;
  TRef<IStrings> ReadNameValueList(const std::string& iKey1, const std::string& iKey2) override;
  TRef<IConfigValuesList> ReadSubSection(const std::string& iPrefix) override;
  void WriteString(const std::string& iKey, const std::string& iValue) override;
  void WritePassword(const std::string& iKey, const std::string& iValue) override;
  void WriteInteger(const std::string& iKey, int32_t iValue) override;
  void WriteFloat(const std::string& iKey, float iValue) override;
  void WriteOnOff(const std::string& iKey, bool iValue) override;
  void WriteColor(const std::string& iKey, TColor iValue) override;
  void WriteFont(const std::string& iFontID, const TFont& iFont) override;
  void WriteList(const std::string& iKey, const TRef<IStrings>& iList) override;
  void WriteNameValueList(const std::string& iKey1, const std::string& iKey2, const TRef<IStrings>& iList) override;
  void WriteSubSection(const std::string& iPrefix, const TRef<IConfigValuesList>& iValues) override;

 private:
  void DeleteKey(const std::string& iKey);
};

class TConfigStringListList : public TInterfaceList, public virtual IConfigValuesList {
 public:
  TRef<IConfigValues> GetItem(int32_t iIndex) override;
};

// "base64:" followed by the Base64 (one line) of the text's UTF-8 bytes.
std::string EncodeConfigPassword(const std::string& iValue);
// Text beginning exactly "base64:" is decoded (characters outside the Base64
// alphabet skipped; the bytes read as UTF-8 when valid, else as Windows-1252,
// the form older files hold); any other text is returned unchanged.
std::string DecodeConfigPassword(const std::string& iValue);

}  // namespace tessaron
