/*
 * Builds immutable messages stamped with their creation time and turns them into one-line
 * diagnostic text. The NewMessage overloads wrap a new TBaseMessage in a TRef, and its const
 * fields are set once by the constructor. GetInfo passes those fields to the free function
 * MessageInfo, which can also describe a message that was never constructed. ValueInfo picks the
 * format of each data value by its kind.
 */
#include "framework/BaseMessage.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "framework/TextHelpers.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TBaseMessage::TBaseMessage(TObjectID iSender, std::string iMessageType)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fData(), fCreated(Now()) {}

TBaseMessage::TBaseMessage(TObjectID iSender, std::string iMessageType, TVariantArray iData)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fData(std::move(iData)), fCreated(Now()) {}

const TVariant& TBaseMessage::GetData(int32_t iIndex) {
  // Valid indexes run from 0 to the data count less one, so a message without data throws for
  // every index.
  if (iIndex < 0 || size_t(iIndex) >= fData.size()) throw ERangeError("Range check error");
  return fData[size_t(iIndex)];
}

std::string TBaseMessage::GetInfo() { return MessageInfo(fSender, fMessageType, fData); }

TRef<IBaseMessage> NewMessage(TObjectID iSender, std::string iMessageType) {
  return TRef<IBaseMessage>(new TBaseMessage(iSender, std::move(iMessageType)));
}

TRef<IBaseMessage> NewMessage(TObjectID iSender, std::string iMessageType, TVariantArray iData) {
  return TRef<IBaseMessage>(new TBaseMessage(iSender, std::move(iMessageType), std::move(iData)));
}

namespace {

// The width given to snprintf is only a minimum, so a longer result is cut from the left: 0x12345
// with 4 digits gives "2345".
std::string Hex(uint64_t iValue, int iDigits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", iDigits, static_cast<unsigned long long>(iValue));
  std::string s(buf);
  // Wider values keep their low digits, as a fixed-width hex field does.
  return s.size() > size_t(iDigits) ? s.substr(s.size() - size_t(iDigits)) : s;
}

std::string FloatInfo(double iValue) {
  char buf[40];
  // At 15 significant digits a double 0.1 prints as "0.1", while a float 0.1 widened to double
  // shows its rounding as "0.100000001490116".
  std::snprintf(buf, sizeof buf, "%.15g", iValue);
  return buf;
}

std::string ValueInfo(const TVariant& iValue) {
  const auto& v = iValue.Storage();
  switch (iValue.Kind()) {
    // Signed values print as their two's complement bits at their own width: -1 gives "FFFF" here.
    case vkInt16: return Hex(uint16_t(std::get<int16_t>(v)), 4);
    case vkUInt16: return Hex(std::get<uint16_t>(v), 4);
    case vkInt32: return Hex(uint32_t(std::get<int32_t>(v)), 8);
    case vkUInt32: return Hex(std::get<uint32_t>(v), 8);
    case vkUInt8: return Hex(std::get<uint8_t>(v), 2);
    case vkInt64: return Hex(uint64_t(std::get<int64_t>(v)), 16);
    case vkSingle: return FloatInfo(double(std::get<float>(v)));
    case vkDouble: return FloatInfo(std::get<double>(v));
    case vkCurrency: return FloatInfo(std::get<TCurrency>(v).ToDouble());
    case vkDate: {
      int y, m, d, hh, nn, ss;
      TVariant::DecodeDateTime(std::get<TVariantDate>(v).Value, y, m, d, hh, nn, ss);
      char buf[24];
      // Only the day is printed; the decoded time of day is dropped.
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
      return buf;
    }
    case vkBoolean: return std::get<bool>(v) ? "T" : "F";
    case vkString: {
      // Control characters become "_"; other characters stay whole (a
      // title "Café" must read as such in the trace), and a byte that is
      // not part of a valid UTF-8 character counts as one character.
      const std::string& text = std::get<std::string>(v);
      std::string s;
      s.reserve(text.size());
      for (size_t i = 0; i < text.size();) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
          s += u < 32 ? '_' : char(u);
          ++i;
          continue;
        }
        // The lead byte announces the length; a stray continuation byte (0x80 to 0xBF) gets 1 and
        // so ends up as "_".
        const size_t length = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
        // Clipped at the end of the text, so a character cut short fails the size test below
        // instead of being read past the end.
        const std::string_view character(text.data() + i, std::min(length, text.size() - i));
        if (length > 1 && character.size() == length && IsValidUtf8(character)) {
          s += character;
          i += length;
        } else {
          s += '_';
          // Skips just one byte, so a valid character right after a broken one is still found: E2
          // 41 gives "_A".
          ++i;
        }
      }
      return s;
    }
    default: return "?";
  }
}

}  // namespace

// Fields are joined by single spaces: type "Foo", sender 255 and the values int16 -1 and true give
// "Foo 00000000000000FF FFFF T". Spaces inside string values are not escaped, so the text cannot
// be split back reliably.
std::string MessageInfo(TObjectID iSender, const std::string& iMessageType, const TVariantArray& iData) {
  std::string s = iMessageType;
  s += ' ';
  s += Hex(uint64_t(iSender), 16);
  for (const TVariant& value : iData) {
    s += ' ';
    s += ValueInfo(value);
  }
  return s;
}

}  // namespace tessaron
