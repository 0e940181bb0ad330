// The web play logs: "HTTPGET" calls an address with the item's data as the
// query, "HTTPPOST" posts the same data as a form.  The parameters are
// name=value pairs whose values hold placeholder codes, expanded when the
// item plays and percent-encoded (UTF-8).
//
// Requests go through the log delivery (net/LogDelivery.h): in order, one
// at a time, kept (with a journal) while the server does not answer or
// answers 5xx, and tried again later; a 4xx answer is reported with its
// status and the request dropped.  User and password (also when written in
// the address) answer Basic authentication; they are kept apart from the
// waiting requests, so the journal never holds them, and the password is
// stored in the configuration's password form.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/BaseLogInterface.h"

namespace tessaron {

class TBaseHTTPLogInterface : public TBaseLogInterface, public virtual IBaseHTTPLogInterface {
 public:
  explicit TBaseHTTPLogInterface(const TRef<IInstanceData>& iInstance);

  std::string GetBaseURL() override { return GetLocked(fBaseURL); }
  void SetBaseURL(const std::string& iValue) override;
  std::string GetUser() override { return GetLocked(fUser); }
  void SetUser(const std::string& iValue) override;
  std::string GetPassword() override { return GetLocked(fPassword); }
  void SetPassword(const std::string& iValue) override;
  bool GetOnStart() override { return GetLocked(fOnStart); }
  void SetOnStart(bool iValue) override;
  bool GetOnStop() override { return GetLocked(fOnStop); }
  void SetOnStop(bool iValue) override;
  TRef<IStrings> GetParameters() override;
  void SetParameters(const TRef<IStrings>& iValue) override;

 protected:
  // "<description> - <base URL>".
  std::string DoGetCaption() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoStartLog(const TItems& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DoStopLog(const TItems& iItems, uint8_t iRegion, TTimeValue iDuration, const std::string& iUniqueID) override;
  void DeliverRecord(const TLogRecord& iRecord) override;
  std::string DeliveryTarget() override { return fBaseURL; }
  bool UsesDelivery() override { return true; }
  void PrepareDelivery() override;

  // The request of one event as a record (method, URL, body, content type).
  virtual TLogRecord BuildRequest(const std::string& iURL, const std::string& iParameters) = 0;
  // The parameter text: names as they are, values expanded and encoded,
  // joined by "&".
  std::string ParameterText(const TItems& iItems, TTimeValue iDuration, const std::string& iUniqueID);

  std::string fBaseURL;
  std::string fUser;
  std::string fPassword;
  bool fOnStart = true;
  bool fOnStop = false;
  std::vector<std::pair<std::string, std::string>> fParameters;

 private:
  void SendRequest(const TItems& iItems, TTimeValue iDuration, const std::string& iUniqueID);

  // What the delivery sends besides a record (taken when the object starts working).
  std::mutex fCredentialsLock;
  std::string fDeliveryUser;
  std::string fDeliveryPassword;
};

class THTTPGetLogInterface : public TBaseHTTPLogInterface {
 public:
  TESSARON_CLASS_ATTRIBUTES(THTTPGetLogInterface, .ID = "HTTPGET", .Description = "HTTP GET");
  using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

 protected:
  // The base URL with its query replaced by the parameters.
  TLogRecord BuildRequest(const std::string& iURL, const std::string& iParameters) override;
};

class THTTPPostLogInterface : public TBaseHTTPLogInterface {
 public:
  TESSARON_CLASS_ATTRIBUTES(THTTPPostLogInterface, .ID = "HTTPPOST", .Description = "HTTP POST");
  using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

 protected:
  // The parameters as an "application/x-www-form-urlencoded" body.
  TLogRecord BuildRequest(const std::string& iURL, const std::string& iParameters) override;
};

}  // namespace tessaron
