#include "net/HTTPLogInterfaces.h"

#include "app/Placeholders.h"
#include "framework/ConfigStringList.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "net/HTTPClient.h"

namespace tessaron {

namespace {

// The record of a request.
enum : size_t { hrMethod, hrURL, hrBody, hrContentType, hrCount };

}  // namespace

TBaseHTTPLogInterface::TBaseHTTPLogInterface(const TRef<IInstanceData>& iInstance) : TBaseLogInterface(iInstance) {}

#define TESSARON_SET_CONFIGURED(Field)   \
  TUpdateScope update(*this);            \
  if (Field == iValue) return;           \
  Field = iValue;                        \
  ConfigValuesChanged()

void TBaseHTTPLogInterface::SetBaseURL(const std::string& iValue) { TESSARON_SET_CONFIGURED(fBaseURL); }
void TBaseHTTPLogInterface::SetUser(const std::string& iValue) { TESSARON_SET_CONFIGURED(fUser); }
void TBaseHTTPLogInterface::SetPassword(const std::string& iValue) { TESSARON_SET_CONFIGURED(fPassword); }
void TBaseHTTPLogInterface::SetOnStart(bool iValue) { TESSARON_SET_CONFIGURED(fOnStart); }
void TBaseHTTPLogInterface::SetOnStop(bool iValue) { TESSARON_SET_CONFIGURED(fOnStop); }

#undef TESSARON_SET_CONFIGURED

TRef<IStrings> TBaseHTTPLogInterface::GetParameters() {
  TRef<IStrings> result = MakeRef<TStringsAdapter>();
  TReadScope read(*this);
  for (const auto& parameter : fParameters) result->Add(parameter.first + "=" + parameter.second);
  return result;
}

void TBaseHTTPLogInterface::SetParameters(const TRef<IStrings>& iValue) {
  std::vector<std::pair<std::string, std::string>> parameters;
  if (iValue)
    for (int32_t i = 0; i < iValue->GetCount(); ++i) {
      const std::string line = iValue->GetItem(i);
      const size_t equals = line.find('=');
      if (line.empty() || equals == 0) continue;
      parameters.emplace_back(line.substr(0, equals), equals == std::string::npos ? std::string() : line.substr(equals + 1));
    }
  TUpdateScope update(*this);
  if (fParameters == parameters) return;
  fParameters = std::move(parameters);
  ConfigValuesChanged();
}

std::string TBaseHTTPLogInterface::DoGetCaption() {
  return FormatMessageText("%s - %s", {GetObjectClassDescription(), fBaseURL});
}

TRef<IConfigValues> TBaseHTTPLogInterface::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseLogInterface::SaveToConfigValues();
  values->WriteString("BaseURL", fBaseURL);
  values->WriteString("User", fUser);
  values->WritePassword("Password", fPassword);
  values->WriteOnOff("OnStart", fOnStart);
  values->WriteOnOff("OnStop", fOnStop);
  for (size_t i = 0; i < fParameters.size(); ++i) {
    values->WriteString("Param" + std::to_string(i), fParameters[i].first);
    values->WriteString("Value" + std::to_string(i), fParameters[i].second);
  }
  return values;
}

void TBaseHTTPLogInterface::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseLogInterface::LoadFromConfigValues(iValues);
  fBaseURL = iValues->ReadString("BaseURL", "");
  fUser = iValues->ReadString("User", "");
  fPassword = iValues->ReadPassword("Password", "");
  fOnStart = iValues->ReadOnOff("OnStart", true);
  fOnStop = iValues->ReadOnOff("OnStop", false);
  fParameters.clear();
  for (int32_t n = 0;; ++n) {
    const std::string name = iValues->ReadString("Param" + std::to_string(n), "");
    if (name.empty()) break;
    fParameters.emplace_back(name, iValues->ReadString("Value" + std::to_string(n), ""));
  }
}

void TBaseHTTPLogInterface::PrepareDelivery() {
  // User information written in the address answers too, when no user is set.
  std::string user = fUser, password = fPassword;
  if (user.empty()) {
    try {
      const TURLParts parts = SplitURLCredentials(fBaseURL);
      user = parts.User;
      password = parts.Password;
    } catch (const std::exception&) {
      // Reported when a request is built.
    }
  }
  std::lock_guard guard(fCredentialsLock);
  fDeliveryUser = user;
  fDeliveryPassword = password;
}

std::string TBaseHTTPLogInterface::ParameterText(const TItems& iItems, TTimeValue iDuration,
                                                 const std::string& iUniqueID) {
  std::vector<std::pair<std::string, std::string>> parameters;
  {
    TReadScope read(*this);
    parameters = fParameters;
  }
  std::string text;
  for (const auto& parameter : parameters) {
    const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
    if (!text.empty()) text += '&';
    text += parameter.first + "=" +
            PercentEncode(ExpandPlaceholdersEx(parameter.second, fInstance, iItems, iUniqueID, now, iDuration));
  }
  return text;
}

void TBaseHTTPLogInterface::SendRequest(const TItems& iItems, TTimeValue iDuration, const std::string& iUniqueID) {
  // The address without its user information: the waiting requests (and
  // their journal) never hold a password.
  const TURLParts parts = SplitURLCredentials(GetBaseURL());
  Deliver(BuildRequest(parts.URL, ParameterText(iItems, iDuration, iUniqueID)));
}

void TBaseHTTPLogInterface::DoStartLog(const TItems& iItems, uint8_t, const std::string& iUniqueID) {
  if (GetOnStart()) SendRequest(iItems, 0, iUniqueID);
}

void TBaseHTTPLogInterface::DoStopLog(const TItems& iItems, uint8_t, TTimeValue iDuration,
                                      const std::string& iUniqueID) {
  if (GetOnStop()) SendRequest(iItems, iDuration, iUniqueID);
}

void TBaseHTTPLogInterface::DeliverRecord(const TLogRecord& iRecord) {
  if (iRecord.size() < hrCount) throw EMessage("Not a web log request");
  THTTPClientRequest request;
  request.Method = iRecord[hrMethod];
  request.URL = iRecord[hrURL];
  request.Body = iRecord[hrBody];
  request.ContentType = iRecord[hrContentType];
  {
    std::lock_guard guard(fCredentialsLock);
    request.User = fDeliveryUser;
    request.Password = fDeliveryPassword;
  }
  try {
    SendHTTPRequest(fInstance, std::move(request));
  } catch (const EHTTPError& e) {
    // No answer, or the server's trouble: the request waits.  A refusal
    // (4xx) is the request's own: reported with its status and dropped.
    if (e.Passing()) throw ELogTargetDown(e.what());
    throw;
  }
}

TLogRecord THTTPGetLogInterface::BuildRequest(const std::string& iURL, const std::string& iParameters) {
  return TLogRecord{"GET", URLWithQuery(iURL, iParameters), "", ""};
}

TLogRecord THTTPPostLogInterface::BuildRequest(const std::string& iURL, const std::string& iParameters) {
  return TLogRecord{"POST", iURL, iParameters, "application/x-www-form-urlencoded"};
}

}  // namespace tessaron
