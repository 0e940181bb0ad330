// Named messages and the dispatcher that delivers them to message queues.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "interfaces/Interface.h"
#include "interfaces/Types.h"
#include "interfaces/Variant.h"

namespace tessaron {

// One message: a type name, the sender's object ID, data values and the time
// it was made.  Never changed after creation, so one message object may go to
// many queues on many threads.
class IBaseMessage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{48B8FA1A-685C-4A01-B672-4A3B5F94CC80}");
  virtual TObjectID GetSender() = 0;
  // Exactly as the poster wrote it (by convention upper case with underscores).
  virtual const std::string& GetMessageType() = 0;
  virtual int32_t GetDataCount() = 0;
  // Value iIndex, valid as long as the message (a message never changes
  // after it was posted); an index outside the data raises ERangeError.
  virtual const TVariant& GetData(int32_t iIndex) = 0;
  // Diagnostic text: type, sender and the data values.
  virtual std::string GetInfo() = 0;
  // Local date and time of creation.
  virtual TDateTime GetCreated() = 0;
};

// The receive method a queue registers with the dispatcher.
using TMessageProc = std::function<void(const TRef<IBaseMessage>&)>;
// The handler of a queue.
using TMessageEvent = std::function<void(const TRef<IBaseMessage>&)>;

// The one message dispatcher of the application: queues by handle, posting,
// delayed posting and broadcast to catch-all queues.
class IMessageDispatcher : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E978F611-0B4A-4427-AC1F-EB44E0934AF2}");
  // iDirect: iProc runs at once on the posting thread (and must be short and
  // never block); otherwise the dispatch thread calls it.
  virtual TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect) = 0;
  // Waits for a handler of the queue running on the dispatch thread.
  virtual void DeleteQueue(TMessageHandle iHandle) = 0;
  // Posts to an unknown or deleted handle are dropped.
  virtual void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) = 0;
  // iDelay in milliseconds, 0 or more; a negative delay raises EIntOverflow.
  virtual void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage) = 0;
  // To every catch-all queue.
  virtual void BroadcastMessage(const TRef<IBaseMessage>& iMessage) = 0;
  virtual void SetCatchAll(TMessageHandle iHandle, bool iValue) = 0;
};

}  // namespace tessaron
