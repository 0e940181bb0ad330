// One named message: type, sender, data values and creation time.
#pragma once

#include <string>

#include "interfaces/Messages.h"

namespace tessaron {

class TBaseMessage : public TInterfacedObject, public virtual IBaseMessage {
 public:
  TBaseMessage(TObjectID iSender, std::string iMessageType);
  TBaseMessage(TObjectID iSender, std::string iMessageType, TVariantArray iData);

  TObjectID GetSender() override { return fSender; }
  const std::string& GetMessageType() override { return fMessageType; }
  int32_t GetDataCount() override { return int32_t(fData.size()); }
  const TVariant& GetData(int32_t iIndex) override;
  std::string GetInfo() override;
  TDateTime GetCreated() override { return fCreated; }

  // The data without copying (the message never changes).
  const TVariantArray& Data() const noexcept { return fData; }

 private:
  const TObjectID fSender;
  const std::string fMessageType;
  const TVariantArray fData;
  const TDateTime fCreated;
};

// Shorthands for posting.
TRef<IBaseMessage> NewMessage(TObjectID iSender, std::string iMessageType);
TRef<IBaseMessage> NewMessage(TObjectID iSender, std::string iMessageType, TVariantArray iData);

// The diagnostic text of a message: type, sender in 16 hexadecimal digits and
// every data value by its kind.
std::string MessageInfo(TObjectID iSender, const std::string& iMessageType, const TVariantArray& iData);

}  // namespace tessaron
