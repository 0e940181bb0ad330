// The title of the item on air on a streaming server that another encoder
// feeds: "Shoutcast" calls the server's "/admin.cgi", "Icecast2" its
// "/admin/metadata" for a mount.  The title is a text with placeholder
// codes, expanded when the item starts and sent at once or after a delay
// (seconds) that matches the stream's.  Nothing is sent when items stop.
//
// Titles go through a delivery of their own that keeps only the newest:
// while the server does not answer, the title on air waits and is tried
// again, and a newer title replaces it.  Passwords are stored in the
// configuration's password form and never reach the system log.
#pragma once

#include <mutex>
#include <string>

#include "net/BaseLogInterface.h"

namespace tessaron {

class TBaseStreamingLogInterface : public TBaseLogInterface, public virtual IBaseStreamingLogInterface {
 public:
  using TBaseLogInterface::TBaseLogInterface;

  std::string GetURL() override { return GetLocked(fURL); }
  void SetURL(const std::string& iValue) override;
  std::string GetPassword() override { return GetLocked(fPassword); }
  void SetPassword(const std::string& iValue) override;
  std::string GetLogFormat() override { return GetLocked(fLogFormat); }
  void SetLogFormat(const std::string& iValue) override;
  int32_t GetTitleUpdateDelay() override { return GetLocked(fTitleUpdateDelay); }
  void SetTitleUpdateDelay(int32_t iValue) override;

 protected:
  // "<description> - <URL>".
  std::string DoGetCaption() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void CreateMessageQueue() override;
  // A delayed title is queued for the delivery outside the object's lock:
  // its handler reads nothing of the object (the title travels in the
  // message), so it runs without an update.
  void BeginMessage() override {}
  void EndMessage() override {}
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoStartLog(const TItems& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DeliverRecord(const TLogRecord& iRecord) override;
  std::string DeliveryTarget() override { return fURL; }
  bool UsesDelivery() override { return true; }
  bool DeliversLatestOnly() override { return true; }
  void PrepareDelivery() override;

  // The request that shows iTitle (its URL, with the password where the
  // server takes it in the query): built on the delivery's thread from the
  // settings taken when the object started working.
  struct TTitleTarget {
    std::string URL, User, Password, Mount;
  };
  virtual std::string TitleRequestURL(const TTitleTarget& iTarget, const std::string& iTitle) = 0;
  // Credentials of the request's Basic authentication.
  virtual void TitleCredentials(const TTitleTarget& iTarget, std::string& oUser, std::string& oPassword) {}
  virtual void FillTarget(TTitleTarget& oTarget) {}

  std::string fURL;
  std::string fPassword;
  std::string fLogFormat;
  int32_t fTitleUpdateDelay = 0;

 private:
  // Queues the title for the delivery.
  void SendTitle(const std::string& iTitle);

  std::mutex fTargetLock;
  TTitleTarget fTarget;
};

class TShoutcastLogInterface : public TBaseStreamingLogInterface, public virtual IShoutcastLogInterface {
 public:
  TESSARON_CLASS_ATTRIBUTES(TShoutcastLogInterface, .ID = "Shoutcast", .Description = "Shoutcast");
  using TBaseStreamingLogInterface::TBaseStreamingLogInterface;

 protected:
  // "<URL>/admin.cgi?mode=updinfo&pass=<password>&song=<title>".
  std::string TitleRequestURL(const TTitleTarget& iTarget, const std::string& iTitle) override;
};

class TIcecast2LogInterface : public TBaseStreamingLogInterface, public virtual IIcecast2LogInterface {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIcecast2LogInterface, .ID = "Icecast2", .Description = "Icecast2");
  using TBaseStreamingLogInterface::TBaseStreamingLogInterface;

  std::string GetMount() override { return GetLocked(fMount); }
  void SetMount(const std::string& iValue) override;
  std::string GetUser() override { return GetLocked(fUser); }
  void SetUser(const std::string& iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  // "<URL>/admin/metadata?mode=updinfo&mount=<mount>&song=<title>&charset=UTF-8".
  std::string TitleRequestURL(const TTitleTarget& iTarget, const std::string& iTitle) override;
  void TitleCredentials(const TTitleTarget& iTarget, std::string& oUser, std::string& oPassword) override;
  void FillTarget(TTitleTarget& oTarget) override;

  std::string fMount;
  std::string fUser;
};

}  // namespace tessaron
