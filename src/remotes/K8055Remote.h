// TK8055Remote ("K8055"): a Velleman K8055/K8055N USB experiment board.  A
// poll thread owns the board: it carries out the queued output commands in
// their order, reads the five digital inputs every "UpdateInterval" ms and
// hands the command of each input that switched ("Port%don"/"Port%doff") to
// the remote controller.  A board that is missing or goes away is reported
// once and looked for again every K8055RetryDelay ms (on the program's
// clock) until it is there; the remote stays active meanwhile.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/SimpleThread.h"
#include "remotes/BaseRemote.h"

namespace tessaron {

constexpr uint32_t K8055RetryDelay = 2000;

class IK8055Remote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{ABDE7614-9FBC-46E0-8119-6E29EB81F1A8}");
  virtual int32_t GetDeviceAddress() = 0;
  virtual void SetDeviceAddress(int32_t iValue) = 0;
  virtual int32_t GetUpdateInterval() = 0;
  virtual void SetUpdateInterval(int32_t iValue) = 0;
  // iInput 1 to 5 (else a range error).
  virtual std::string GetCommand(int32_t iInput, bool iState) = 0;
  virtual void SetCommand(int32_t iInput, bool iState, const std::string& iValue) = 0;
  virtual void ClearDigitalChannel(int32_t iChannel) = 0;
  virtual void ClearAllDigital() = 0;
  virtual void SetDigitalChannel(int32_t iChannel) = 0;
};

// The board's calls, as the vendor's library names them.
class IK8055Library {
 public:
  virtual ~IK8055Library() = default;
  // The address when the board of that address was opened, else -1.
  virtual int32_t OpenDevice(int32_t iAddress) = 0;
  virtual void SetCurrentDevice(int32_t iAddress) = 0;
  virtual void CloseDevice() = 0;
  // Bit 0 = input 1 ... bit 4 = input 5; raises EMessage when the board is gone.
  virtual int32_t ReadAllDigital() = 0;
  virtual void SetDigitalChannel(int32_t iChannel) = 0;
  virtual void ClearDigitalChannel(int32_t iChannel) = 0;
  virtual void ClearAllDigital() = 0;
};

// The board on hidapi (vendor $10CF, product $5500 + address); a new object per poll thread.
std::unique_ptr<IK8055Library> CreateK8055Library();
// Tests install a maker of their own (nil: hidapi again).
using TK8055LibraryMaker = std::unique_ptr<IK8055Library> (*)();
void SetK8055LibraryMaker(TK8055LibraryMaker iMaker);

class TK8055Remote : public TBaseRemote, public virtual IK8055Remote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TK8055Remote, .ID = "K8055", .Description = "Velleman K8055/K8055N");
  using TBaseRemote::TBaseRemote;

  int32_t GetDeviceAddress() override;
  void SetDeviceAddress(int32_t iValue) override;
  int32_t GetUpdateInterval() override;
  void SetUpdateInterval(int32_t iValue) override;
  std::string GetCommand(int32_t iInput, bool iState) override;
  void SetCommand(int32_t iInput, bool iState, const std::string& iValue) override;
  void ClearDigitalChannel(int32_t iChannel) override;
  void ClearAllDigital() override;
  void SetDigitalChannel(int32_t iChannel) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  enum TPendingCommandType { ctSetDigital, ctClearDigital, ctClearAllDigital };
  struct TPendingCommand {
    TPendingCommandType CommandType;
    int32_t Channel;
  };
  void EnqueueCommand(TPendingCommandType iType, int32_t iChannel);
  void PollThreadProc(TThreadControl& iControl);

  int32_t fDeviceAddress = 0;
  int32_t fUpdateInterval = 50;
  std::string fCommands[5][2];
  std::mutex fQueueLock;
  std::deque<TPendingCommand> fPendingCommands;
  std::unique_ptr<TSimpleThread> fPollThread;
};

}  // namespace tessaron
