/*
 * Keeps an ID in two 64-bit words, either as the bits of a GUID or as a tag plus a pointer to an
 * owned heap string. Parsing decides the form once, and the other methods branch on the tag.
 * Copies duplicate the string, while moves hand it over and empty the source.
 */
#include "model/UniqueID.h"

#include <cstdio>
#include <functional>
#include <random>

namespace tessaron {

namespace {

// Lower-case digits are refused on purpose: Text() prints upper case, so a lower-case GUID must
// stay text to come back unchanged.
int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 128 bits of a text in the form the program makes, or false.
bool ParsePacked(std::string_view iText, uint64_t& oHi, uint64_t& oLo) noexcept {
  if (iText.size() != 38 || iText.front() != '{' || iText.back() != '}') return false;
  if (iText[9] != '-' || iText[14] != '-' || iText[19] != '-' || iText[24] != '-') return false;
  uint64_t hi = 0, lo = 0;
  int digits = 0;
  for (size_t i = 1; i + 1 < iText.size(); ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) continue;
    const int d = HexDigit(iText[i]);
    if (d < 0) return false;
    // The first 16 digits fill hi and the other 16 lo; the 38 characters less two braces and four
    // hyphens leave exactly 32.
    if (digits < 16)
      hi = hi << 4 | uint64_t(d);
    else
      lo = lo << 4 | uint64_t(d);
    ++digits;
  }
  // Version 4 and the RFC 4122 variant: the marks that tell packed IDs apart.
  if ((hi & 0xF000ull) != 0x4000ull || (lo >> 62) != 2) return false;
  oHi = hi;
  oLo = lo;
  return true;
}

}  // namespace

// ParsePacked writes the two words only on success, so a refused text finds them still zero and
// goes to the heap.
TUniqueID::TUniqueID(std::string_view iText) {
  if (iText.empty() || ParsePacked(iText, fHi, fLo)) return;
  fLo = uint64_t(reinterpret_cast<uintptr_t>(new std::string(iText)));
  fHi = kText;
}

TUniqueID::TUniqueID(const TUniqueID& iOther) : fHi(iOther.fHi), fLo(iOther.fLo) {
  if (iOther.IsText()) fLo = uint64_t(reinterpret_cast<uintptr_t>(new std::string(iOther.TextRef())));
}

TUniqueID& TUniqueID::operator=(const TUniqueID& iOther) {
  if (this != &iOther) {
    // The copy is made first, so if allocating the string throws, this ID keeps its old value.
    TUniqueID copy(iOther);
    *this = std::move(copy);
  }
  return *this;
}

TUniqueID& TUniqueID::operator=(TUniqueID&& ioOther) noexcept {
  if (this != &ioOther) {
    Release();
    fHi = ioOther.fHi;
    fLo = ioOther.fLo;
    // Emptying the source leaves one owner of the string; otherwise both destructors would delete
    // it.
    ioOther.fHi = ioOther.fLo = 0;
  }
  return *this;
}

void TUniqueID::Release() noexcept {
  if (IsText()) delete reinterpret_cast<std::string*>(uintptr_t(fLo));
  fHi = fLo = 0;
}

TUniqueID TUniqueID::Create() {
  // One generator per thread, seeded at that thread's first call, so no lock is needed.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  TUniqueID id;
  // Fixing four version bits here and two variant bits below leaves 122 random bits and a value
  // that can never equal kText.
  id.fHi = (generator() & ~0xF000ull) | 0x4000ull;
  id.fLo = (generator() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  return id;
}

std::string TUniqueID::Text() const {
  if (Empty()) return {};
  if (IsText()) return TextRef();
  // Room for 38 characters and the terminating zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(fHi >> 32), unsigned((fHi >> 16) & 0xFFFF),
                unsigned(fHi & 0xFFFF), unsigned(fLo >> 48), static_cast<unsigned long long>(fLo & 0xFFFFFFFFFFFFull));
  return buf;
}

bool TUniqueID::operator==(const TUniqueID& iOther) const noexcept {
  // A text in packed form is never kept on the heap, so differing forms mean differing texts.
  if (IsText() != iOther.IsText()) return false;
  if (IsText()) return TextRef() == iOther.TextRef();
  return fHi == iOther.fHi && fLo == iOther.fLo;
}

void TUniqueID::Key(uint64_t& oA, uint64_t& oB) const noexcept {
  if (!IsText()) {
    oA = fHi;
    oB = fLo;
    return;
  }
  const std::string& text = TextRef();
  // Never the version digit of a packed ID: a text's key is no packed ID's.
  oA = (uint64_t(std::hash<std::string>()(text)) & ~0xF000ull) | 0x1000ull;
  // FNV-1a, independent of the first.
  uint64_t b = 14695981039346656037ull;
  // The multiplication wraps modulo 2^64, as FNV-1a intends.
  for (unsigned char c : text) b = (b ^ c) * 1099511628211ull;
  oB = b ^ text.size();
}

}  // namespace tessaron
