// TWMClientRemote ("WMClient"): a program on the same computer (the client)
// drives the system through messages between windows.  On Linux the
// messages are X11 client messages: the registered message names are atoms
// of the display, the client's window is the top-level window with the
// configured title, and the remote owns a hidden window of its own.
//
// - Activation announces the remote: a message of type RegisterMessage to
//   the client window, data [the remote's window, 1024].
// - Input: a message of type "WM_USER" to the remote's window, data [first
//   value, second value], runs the command stored under "%d_%d" ("Input1_2").
// - SetOutput posts a message of type SetOutputMessage, data [number, value].
// - Deactivation withdraws: UnregisterMessage, data [the remote's window, 0].
// Everything is posted; the remote waits for no answer.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "remotes/BaseRemote.h"

namespace tessaron {

class IWMClientRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{ACF3348E-1D35-43DB-A311-23C023ACC401}");
  virtual void SetOutput(int32_t iNumber, int32_t iValue) = 0;
  virtual std::string GetWindowName() = 0;
  virtual void SetWindowName(const std::string& iValue) = 0;
  virtual std::string GetRegisterMessage() = 0;
  virtual void SetRegisterMessage(const std::string& iValue) = 0;
  virtual std::string GetUnregisterMessage() = 0;
  virtual void SetUnregisterMessage(const std::string& iValue) = 0;
  virtual std::string GetSetOutputMessage() = 0;
  virtual void SetSetOutputMessage(const std::string& iValue) = 0;
  // A copy of the input table (name "%d_%d" = command).
  virtual TRef<IStrings> GetMessages() = 0;
  virtual void SetMessages(const TRef<IStrings>& iValue) = 0;
};

class TX11WindowLink;

class TWMClientRemote : public TBaseRemote, public virtual IWMClientRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TWMClientRemote, .ID = "WMClient", .Description = "Window Message Client");
  using TBaseRemote::TBaseRemote;
  ~TWMClientRemote() override;

  void SetOutput(int32_t iNumber, int32_t iValue) override;
  std::string GetWindowName() override;
  void SetWindowName(const std::string& iValue) override;
  std::string GetRegisterMessage() override;
  void SetRegisterMessage(const std::string& iValue) override;
  std::string GetUnregisterMessage() override;
  void SetUnregisterMessage(const std::string& iValue) override;
  std::string GetSetOutputMessage() override;
  void SetSetOutputMessage(const std::string& iValue) override;
  TRef<IStrings> GetMessages() override;
  void SetMessages(const TRef<IStrings>& iValue) override;

  // An input message (the link's thread).
  void InputReceived(long iFirst, long iSecond);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  std::string DoGetCaption() override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  void SetText(std::string& ioField, const std::string& iValue);

  std::string fWindowName, fRegisterMessage, fUnregisterMessage, fSetOutputMessage;
  std::vector<std::pair<std::string, std::string>> fMessages;
  // The link and the client window found; read by SetOutput from any thread.
  std::mutex fLinkLock;
  std::shared_ptr<TX11WindowLink> fLink;
  unsigned long fServerHandle = 0;
  std::string fSetOutputName;
  std::mutex fTableLock;
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> fTable;
};

}  // namespace tessaron
