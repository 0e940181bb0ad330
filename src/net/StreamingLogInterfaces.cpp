/*
 * Sends the title of a started item to a streaming server as an HTTP request. DoStartLog expands
 * the title format and either sends the result at once or posts it as a delayed message, which
 * HandleMessage later passes to the same SendTitle. SendTitle hands a one-field record to Deliver,
 * and DeliverRecord turns such a record into the request, with the address and login supplied by
 * the Shoutcast or Icecast class. Delivery uses only the settings PrepareDelivery copied into
 * fTarget under fTargetLock, so that must run before the first delivery and again for changed
 * settings to take effect.
 */
#include "net/StreamingLogInterfaces.h"

#include "app/Placeholders.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Messages.h"
#include "net/HTTPClient.h"

namespace tessaron {

// Forms the whole body of a setter: it expects a parameter called iValue, declares a local and may
// return early. The last statement has no semicolon because the caller writes it. An unchanged
// value returns before ConfigValuesChanged.
#define TESSARON_SET_CONFIGURED(Field)   \
  TUpdateScope update(*this);            \
  if (Field == iValue) return;           \
  Field = iValue;                        \
  ConfigValuesChanged()

void TBaseStreamingLogInterface::SetURL(const std::string& iValue) { TESSARON_SET_CONFIGURED(fURL); }
void TBaseStreamingLogInterface::SetPassword(const std::string& iValue) { TESSARON_SET_CONFIGURED(fPassword); }
void TBaseStreamingLogInterface::SetLogFormat(const std::string& iValue) { TESSARON_SET_CONFIGURED(fLogFormat); }
void TBaseStreamingLogInterface::SetTitleUpdateDelay(int32_t iValue) { TESSARON_SET_CONFIGURED(fTitleUpdateDelay); }
void TIcecast2LogInterface::SetMount(const std::string& iValue) { TESSARON_SET_CONFIGURED(fMount); }
void TIcecast2LogInterface::SetUser(const std::string& iValue) { TESSARON_SET_CONFIGURED(fUser); }

#undef TESSARON_SET_CONFIGURED

std::string TBaseStreamingLogInterface::DoGetCaption() {
  return FormatMessageText("%s - %s", {GetObjectClassDescription(), fURL});
}

TRef<IConfigValues> TBaseStreamingLogInterface::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseLogInterface::SaveToConfigValues();
  values->WriteString("URL", fURL);
  values->WritePassword("Password", fPassword);
  values->WriteString("LogFormat", fLogFormat);
  values->WriteInteger("TitleUpdateDelay", fTitleUpdateDelay);
  return values;
}

// Texts missing from the configuration become empty, whereas a missing delay keeps its present
// value.
void TBaseStreamingLogInterface::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseLogInterface::LoadFromConfigValues(iValues);
  fURL = iValues->ReadString("URL", "");
  fPassword = iValues->ReadPassword("Password", "");
  fLogFormat = iValues->ReadString("LogFormat", "");
  // A negative delay would be a title from the future: sent at once.
  fTitleUpdateDelay = std::max(0, iValues->ReadInteger("TitleUpdateDelay", fTitleUpdateDelay));
}

TRef<IConfigValues> TIcecast2LogInterface::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseStreamingLogInterface::SaveToConfigValues();
  values->WriteString("Mount", fMount);
  values->WriteString("User", fUser);
  return values;
}

void TIcecast2LogInterface::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseStreamingLogInterface::LoadFromConfigValues(iValues);
  fMount = iValues->ReadString("Mount", "");
  fUser = iValues->ReadString("User", "");
}

void TBaseStreamingLogInterface::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

// The target is built completely before the lock is taken, then moved in, so a delivery copies
// either the old settings or the new ones. FillTarget lets a derived class add its own fields, as
// Icecast does with user and mount.
void TBaseStreamingLogInterface::PrepareDelivery() {
  TTitleTarget target;
  target.URL = fURL;
  target.Password = fPassword;
  FillTarget(target);
  std::lock_guard guard(fTargetLock);
  fTarget = std::move(target);
}

void TIcecast2LogInterface::FillTarget(TTitleTarget& oTarget) {
  oTarget.User = fUser;
  oTarget.Mount = fMount;
}

void TBaseStreamingLogInterface::DoStartLog(const TItems& iItems, uint8_t, const std::string& iUniqueID) {
  std::string format;
  int32_t delay;
  {
    // Copied out so that expanding the placeholders and sending happen without the object's lock.
    TReadScope read(*this);
    format = fLogFormat;
    delay = fTitleUpdateDelay;
  }
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  // Expanded now even when the title is sent later, so a delayed title still describes the item
  // that started and the time at which it did.
  const std::string title = ExpandPlaceholdersEx(format, fInstance, iItems, iUniqueID, now, 0);
  if (delay <= 0) {
    SendTitle(title);
    return;
  }
  // Each title after its own delay, in the order the items started; a title
  // still waiting when the interface goes is dropped with its queue.
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : TRef<IMessageDispatcher>();
  // Without a dispatcher a delayed title is dropped rather than sent too early.
  if (!dispatcher) return;
  // The setting is in seconds and the dispatcher gets milliseconds: 5 is posted as 5000.
  dispatcher->PostMessageDelayed(GetMessageHandle(), delay * 1000,
                                 TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "TITLEUPDATE", {TVariant(title)})));
}

void TBaseStreamingLogInterface::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == "TITLEUPDATE") SendTitle(iMessage->GetData(0).AsString());
}

void TBaseStreamingLogInterface::SendTitle(const std::string& iTitle) { Deliver(TLogRecord{iTitle}); }

void TBaseStreamingLogInterface::DeliverRecord(const TLogRecord& iRecord) {
  if (iRecord.empty()) return;
  TTitleTarget target;
  {
    std::lock_guard guard(fTargetLock);
    // Only the copy is made under the lock; the request may take long and must not block
    // PrepareDelivery.
    target = fTarget;
  }
  THTTPClientRequest request;
  request.URL = TitleRequestURL(target, iRecord[0]);
  TitleCredentials(target, request.User, request.Password);
  try {
    SendHTTPRequest(fInstance, std::move(request));
  } catch (const EHTTPError& e) {
    // A passing failure is reported as ELogTargetDown, so the caller can tell an unreachable
    // target from an error that will not go away by itself. Other HTTP errors go on unchanged.
    if (e.Passing()) throw ELogTargetDown(e.what());
    throw;
  }
}

// The password is part of the query here. Encoding keeps a title with & in one piece, as %26
// instead of the start of another parameter.
std::string TShoutcastLogInterface::TitleRequestURL(const TTitleTarget& iTarget, const std::string& iTitle) {
  const std::string url = URLWithPath(iTarget.URL, "/admin.cgi");
  return URLWithQuery(url, "mode=updinfo&pass=" + PercentEncode(iTarget.Password) + "&song=" + PercentEncode(iTitle));
}

std::string TIcecast2LogInterface::TitleRequestURL(const TTitleTarget& iTarget, const std::string& iTitle) {
  // User information is taken out of the request address here; TitleCredentials reads it
  // separately for the login.
  const TURLParts parts = SplitURLCredentials(iTarget.URL + "/admin/metadata");
  std::string mount = iTarget.Mount;
  // A mount must start with a slash: live becomes /live, and an empty setting becomes / alone.
  if (mount.empty() || mount[0] != '/') mount.insert(0, "/");
  // The title is UTF-8; without saying so, Icecast takes the bytes of a
  // non-Ogg mount for Latin-1 and shows "Ã©" for "é".
  return URLWithQuery(parts.URL, "mode=updinfo&mount=" + PercentEncode(mount) + "&song=" + PercentEncode(iTitle) +
                                     "&charset=UTF-8");
}

void TIcecast2LogInterface::TitleCredentials(const TTitleTarget& iTarget, std::string& oUser, std::string& oPassword) {
  // The source's account unless another is set: the one every Icecast
  // mount takes its metadata from.
  oUser = iTarget.User.empty() ? std::string("source") : iTarget.User;
  oPassword = iTarget.Password;
  // A configured user wins and the address is not examined. Otherwise a user in the address
  // replaces source, but its password is used only when none is configured.
  if (iTarget.User.empty()) {
    // User information written in the address answers when no user is set.
    try {
      // An address that cannot be parsed leaves source and the configured password in place.
      const TURLParts parts = SplitURLCredentials(iTarget.URL);
      if (!parts.User.empty()) {
        oUser = parts.User;
        if (oPassword.empty()) oPassword = parts.Password;
      }
    } catch (const std::exception&) {
    }
  }
}

}  // namespace tessaron
