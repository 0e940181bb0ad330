// TUniqueID: the unique ID of a playlist entry, kept as small as the many
// entries of a long playlist need.
//
// The IDs the program makes are random GUIDs in the text form
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" (upper-case hexadecimal, Y one of
// 8, 9, A, B); such a text is kept as its 128 bits and written back exactly
// as it was read.  Any other text (another form of GUID, a peer's own IDs)
// is kept as text.  Equal texts, equal IDs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaron {

class TUniqueID {
 public:
  TUniqueID() noexcept = default;
  explicit TUniqueID(std::string_view iText);
  TUniqueID(const TUniqueID& iOther);
  TUniqueID(TUniqueID&& ioOther) noexcept : fHi(ioOther.fHi), fLo(ioOther.fLo) { ioOther.fHi = ioOther.fLo = 0; }
  TUniqueID& operator=(const TUniqueID& iOther);
  TUniqueID& operator=(TUniqueID&& ioOther) noexcept;
  ~TUniqueID() { Release(); }

  // A new random ID (its text is what CreateGUIDString makes).
  static TUniqueID Create();

  bool Empty() const noexcept { return fHi == 0 && fLo == 0; }
  std::string Text() const;
  bool operator==(const TUniqueID& iOther) const noexcept;

  // Two 64-bit values that stand for the text: equal texts give equal
  // values, different texts differ except with a chance of one in 2^122.
  void Key(uint64_t& oA, uint64_t& oB) const noexcept;

 private:
  // Packed: the first 16 hexadecimal digits in fHi (its bits 12-15, the
  // version digit, are 4), the last 16 in fLo.  Text: fHi is kText and fLo
  // points to the text on the heap.  Empty: both 0.
  static constexpr uint64_t kText = 1;
  bool IsText() const noexcept { return fHi == kText; }
  const std::string& TextRef() const noexcept { return *reinterpret_cast<const std::string*>(uintptr_t(fLo)); }
  void Release() noexcept;

  uint64_t fHi = 0;
  uint64_t fLo = 0;
};

}  // namespace tessaron
