// E-mail: plain-text messages through an SMTP server (libcurl), the module
// that holds the installation's mail server ("Sending e-mails", section
// "SMTP" of the main category) and the action "SendEmail".
//
// - The connection is encrypted whenever the server offers it (STARTTLS;
//   port 465 speaks TLS from the start); a login is sent only then or to
//   the local machine, never in clear text across the network.
// - Header values (sender, recipients, subject) are stripped of CR and LF,
//   so no text of an action adds header lines; a subject beyond ASCII is
//   encoded (RFC 2047), the body is UTF-8.
// - A failure raises "SMTP error: <the server's or the connection's words>";
//   the action also writes it to the system log.
// - The default sender is a valid address made of the product's name at
//   this computer.
// - The password is stored in the configuration's password form.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "interfaces/Actions.h"
#include "interfaces/Modules.h"
#include "model/BaseAction.h"

namespace tessaron {

struct TEmailServer {
  std::string Host;
  int32_t Port = 25;
  std::string User;
  std::string Password;
};

struct TEmailMessage {
  std::string Sender;
  // One or more addresses, separated by "," or ";".
  std::string Recipients;
  std::string Subject;
  std::vector<std::string> BodyLines;
};

// The text a header line carries: CR and LF taken out (each becomes a blank).
std::string CleanHeaderValue(const std::string& iValue);
// The message as sent: header lines (Date with the local time zone, From,
// To, Subject, Message-ID, the MIME lines), a blank line, the body lines
// (CR LF).  Text beyond ASCII in the subject or a sender's name goes into
// RFC 2047 encoded words of whole characters, folded.
std::string ComposeEmail(const TEmailMessage& iMessage, std::time_t iDate);
// This computer's name as a mail domain ("localhost" when it has none).
std::string DefaultMailDomain();
// The sender when none is set: the product's name with an address made of
// it at this computer ("Vantor PELLADO" <vantor.pellado@host>).
std::string DefaultMailSender(const std::string& iProductName);
// RFC 5322 date: "Tue, 15 Dec 2026 07:40:00 +0100".
std::string MailDateText(std::time_t iTime);
// Sends one message; raises EMessage "SMTP error: %s".
void SendEmail(const TEmailServer& iServer, const TEmailMessage& iMessage);

class ISMTPModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{98E60EF9-F7CE-4169-9B68-F018F84F9C92}");
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& iValue) = 0;
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetSenderAddress() = 0;
  virtual void SetSenderAddress(const std::string& iValue) = 0;
};

class TSMTPModule : public TBaseModule, public virtual ISMTPModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  // Reads the settings and registers the action.
  void Initialize() override;

  std::string GetHost() override { return GetLocked(fServer.Host); }
  void SetHost(const std::string& iValue) override;
  int32_t GetPort() override { return GetLocked(fServer.Port); }
  void SetPort(int32_t iValue) override;
  std::string GetUser() override { return GetLocked(fServer.User); }
  void SetUser(const std::string& iValue) override;
  std::string GetPassword() override { return GetLocked(fServer.Password); }
  void SetPassword(const std::string& iValue) override;
  std::string GetSenderAddress() override { return GetLocked(fSenderAddress); }
  void SetSenderAddress(const std::string& iValue) override;

  TEmailServer GetServer();
  // Writes the current settings to the section "SMTP" (the password in its
  // stored form).
  void SaveSettings();

 private:
  TEmailServer fServer;
  std::string fSenderAddress;
};

class ISendEmailAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{11AE2797-DEB4-41BA-A9CE-7BDD1B35117C}");
  virtual std::string GetRecipient() = 0;
  virtual void SetRecipient(const std::string& iValue) = 0;
  virtual std::string GetSubject() = 0;
  virtual void SetSubject(const std::string& iValue) = 0;
  virtual std::string GetBody() = 0;
  virtual void SetBody(const std::string& iValue) = 0;
};

class TSendEmailAction : public TBaseAction, public virtual ISendEmailAction {
  TESSARON_PERSISTENT_FIELDS(TSendEmailAction, TBaseAction,
                             PersistentField(&TSendEmailAction::fRecipient, PersistentStringAttribute("Recipient", "")),
                             PersistentField(&TSendEmailAction::fSubject, PersistentStringAttribute("Subject", "")),
                             PersistentField(&TSendEmailAction::fBody, PersistentStringAttribute("Body", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TSendEmailAction, .ID = "SendEmail", .Description = "Send e-mail",
                            .Category = "Miscellaneous");
  using TBaseAction::TBaseAction;
  std::string GetRecipient() override { return GetLocked(fRecipient); }
  void SetRecipient(const std::string& iValue) override { WriteLocked(fRecipient, iValue); }
  std::string GetSubject() override { return GetLocked(fSubject); }
  void SetSubject(const std::string& iValue) override { WriteLocked(fSubject, iValue); }
  std::string GetBody() override { return GetLocked(fBody); }
  void SetBody(const std::string& iValue) override { WriteLocked(fBody, iValue); }

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

  std::string fRecipient;
  std::string fSubject;
  std::string fBody;
};

}  // namespace tessaron
