// Inline data: a block of bytes held inside an object and stored as Base64
// text, with the MD5 digest of the bytes (32 upper-case hexadecimal digits)
// refreshed after every change.
#pragma once

#include <string>

#include "framework/UpdateObject.h"
#include "interfaces/Envelope.h"

namespace tessaron {

class TInlineData : public TUpdateObject, public virtual IInlineData {
 public:
  explicit TInlineData(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}

  void Assign(const TRef<IInlineData>& iValue) override;
  void Clear() override;
  bool HasData() override;
  std::string GetBase64String() override;
  int64_t GetSize() override;
  std::string GetHash() override;
  void SetBase64String(const std::string& iValue) override;
  void WriteToStream(std::ostream& iStream) override;
  void LoadFromFile(const std::string& iFilename) override;
  void LoadFromStream(std::istream& iStream) override;
  std::string GetBytes() override;
  void SetBytes(const std::string& iValue) override;

 protected:
  // The digest of the bytes after every update that changed them.
  void IncUpdateState() override;
  // Replaces the bytes inside one update, with all change bits.
  void ReplaceBytes(std::string iBytes);

  std::string fData;
  std::string fHash;
};

// The upper-case hexadecimal MD5 of the bytes.
std::string UpperMD5(const std::string& iBytes);

}  // namespace tessaron
