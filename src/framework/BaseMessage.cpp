#include "framework/BaseMessage.h"

#include <cstdio>

#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TBaseMessage::TBaseMessage(TObjectID iSender, std::string iMessageType)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fData(), fCreated(Now()) {}

TBaseMessage::TBaseMessage(TObjectID iSender, std::string iMessageType, TVariantArray iData)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fData(std::move(iData)), fCreated(Now()) {}

const TVariant& TBaseMessage::GetData(int32_t iIndex) {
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

std::string Hex(uint64_t iValue, int iDigits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", iDigits, static_cast<unsigned long long>(iValue));
  std::string s(buf);
  // Wider values keep their low digits, as a fixed-width hex field does.
  return s.size() > size_t(iDigits) ? s.substr(s.size() - size_t(iDigits)) : s;
}

std::string FloatInfo(double iValue) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", iValue);
  return buf;
}

std::string ValueInfo(const TVariant& iValue) {
  const auto& v = iValue.Storage();
  switch (iValue.Kind()) {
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
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
      return buf;
    }
    case vkBoolean: return std::get<bool>(v) ? "T" : "F";
    case vkString: {
      std::string s = std::get<std::string>(v);
      for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u > 127) c = '_';
      }
      return s;
    }
    default: return "?";
  }
}

}  // namespace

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
