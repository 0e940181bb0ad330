/*
 * Keeps a block of bytes together with its digest. The setters and loaders first obtain the
 * complete new bytes and then hand them to ReplaceBytes, which swaps them in and sets the change
 * bits within one update. IncUpdateState then derives fHash from fData, so code that changes the
 * bytes must do it inside an update or the digest goes stale.
 */
#include "model/InlineData.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/Base64.h"
#include "framework/SerializableObject.h"
#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"
#include "model/ModelHelpers.h"

namespace tessaron {

std::string UpperMD5(const std::string& iBytes) {
  std::string hash = MD5OfText(iBytes);
  for (char& c : hash)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return hash;
}

void TInlineData::ReplaceBytes(std::string iBytes) {
  LockedUpdate(*this, [&] {
    fData = std::move(iBytes);
    fChanged |= PERSISTENT_CHANGE_ALL;
  });
}

// Assigning the object to itself keeps the bytes but still marks everything as changed. A null
// value leaves the stream empty and so acts like Clear. The other object is read before this one's
// update begins.
void TInlineData::Assign(const TRef<IInlineData>& iValue) {
  if (iValue && SameObject(iValue, TRef<IInlineData>(this))) {
    LockedUpdate(*this, [&] { fChanged |= PERSISTENT_CHANGE_ALL; });
    return;
  }
  std::ostringstream bytes;
  if (iValue) iValue->WriteToStream(bytes);
  ReplaceBytes(bytes.str());
}

void TInlineData::Clear() { ReplaceBytes({}); }

bool TInlineData::HasData() {
  return LockedRead(*this, [&] { return !fData.empty(); });
}

std::string TInlineData::GetBase64String() {
  return LockedRead(*this, [&] { return EncodeBase64(fData); });
}

int64_t TInlineData::GetSize() {
  return LockedRead(*this, [&] { return int64_t(fData.size()); });
}

std::string TInlineData::GetHash() {
  return LockedRead(*this, [&] { return fHash; });
}

void TInlineData::SetBase64String(const std::string& iValue) { ReplaceBytes(DecodeBase64(iValue)); }

void TInlineData::WriteToStream(std::ostream& iStream) {
  LockedUpdate(*this, [&] { iStream.write(fData.data(), std::streamsize(fData.size())); });
}

void TInlineData::LoadFromFile(const std::string& iFilename) {
  // Read first: a file that cannot be read leaves the bytes unchanged.
  std::ifstream file(iFilename, std::ios::binary);
  if (!file) throw EInOutError("Cannot open file \"" + iFilename + "\"");
  // The extra parentheses make this a variable; without them it would declare a function.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw EInOutError("Cannot read file \"" + iFilename + "\"");
  ReplaceBytes(std::move(bytes));
}

void TInlineData::LoadFromStream(std::istream& iStream) {
  // clear() has to come first, because seekg does nothing while the fail bit is set. The whole
  // stream is taken, not just what follows its current position.
  iStream.clear();
  iStream.seekg(0);
  std::string bytes((std::istreambuf_iterator<char>(iStream)), std::istreambuf_iterator<char>());
  ReplaceBytes(std::move(bytes));
}

std::string TInlineData::GetBytes() {
  return LockedRead(*this, [&] { return fData; });
}

void TInlineData::SetBytes(const std::string& iValue) { ReplaceBytes(iValue); }

void TInlineData::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  fHash = UpperMD5(fData);
}

}  // namespace tessaron
