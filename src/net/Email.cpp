#include "net/Email.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "app/CurlSupport.h"
#include "net/ActionConfigForms.h"
#include "app/InstanceHelpers.h"
#include "framework/Base64.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

constexpr const char* SMTPSection = "SMTP";

bool IsPlainASCII(const std::string& iText) {
  return std::all_of(iText.begin(), iText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The addresses of a recipient text.
std::vector<std::string> SplitMailAddresses(const std::string& iText) {
  std::vector<std::string> addresses;
  std::string current;
  auto flush = [&] {
    const size_t start = current.find_first_not_of(" \t");
    const size_t end = current.find_last_not_of(" \t");
    if (start != std::string::npos) addresses.push_back(current.substr(start, end - start + 1));
    current.clear();
  };
  for (char c : CleanHeaderValue(iText)) {
    if (c == ',' || c == ';')
      flush();
    else
      current += c;
  }
  flush();
  return addresses;
}

// "Name <a@b>" gives "<a@b>"; a bare address gets its brackets.
std::string MailEnvelopeAddress(const std::string& iAddress) {
  const size_t open = iAddress.find('<');
  const size_t close = iAddress.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) return iAddress.substr(open, close - open + 1);
  return "<" + iAddress + ">";
}

struct TMailPayload {
  std::string Text;
  size_t Sent = 0;
};

size_t ReadMailPayload(char* oBuffer, size_t iSize, size_t iCount, void* iPayload) {
  auto* payload = static_cast<TMailPayload*>(iPayload);
  const size_t room = iSize * iCount;
  const size_t n = std::min(room, payload->Text.size() - payload->Sent);
  std::copy_n(payload->Text.data() + payload->Sent, n, oBuffer);
  payload->Sent += n;
  return n;
}

struct TMailCurlDeleter {
  void operator()(CURL* iHandle) const { curl_easy_cleanup(iHandle); }
};
struct TMailSListDeleter {
  void operator()(curl_slist* iList) const { curl_slist_free_all(iList); }
};

}  // namespace

std::string CleanHeaderValue(const std::string& iValue) {
  std::string result = iValue;
  std::replace(result.begin(), result.end(), '\r', ' ');
  std::replace(result.begin(), result.end(), '\n', ' ');
  return result;
}

std::string ComposeEmail(const TEmailMessage& iMessage, TDateTime iDate) {
  const std::string subject = CleanHeaderValue(iMessage.Subject);
  std::string text;
  text += "Date: " + FormatDateTimeEx("ddd, d mmm yyyy hh:nn:ss", iDate, TFormatSettings::Invariant()) + "\r\n";
  text += "From: " + CleanHeaderValue(iMessage.Sender) + "\r\n";
  text += "To: " + CleanHeaderValue(iMessage.Recipients) + "\r\n";
  text += "Subject: " + (IsPlainASCII(subject) ? subject : "=?UTF-8?B?" + EncodeBase64(subject) + "?=") + "\r\n";
  text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";
  text += "X-Mailer: Tessaron\r\n\r\n";
  for (std::string line : iMessage.BodyLines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\r\n";
  }
  return text;
}

void SendEmail(const TEmailServer& iServer, const TEmailMessage& iMessage) {
  EnsureCurlInitialized();
  std::unique_ptr<CURL, TMailCurlDeleter> handle(curl_easy_init());
  if (!handle) throw EMessage(FormatMessageText(Translate("SMTP error: %s"), {"no client"}));
  CURL* h = handle.get();
  char error[CURL_ERROR_SIZE] = {};
  const std::string host = CleanHeaderValue(iServer.Host);
  const std::string url = std::string(iServer.Port == 465 ? "smtps://" : "smtp://") + host + ":" +
                          std::to_string(iServer.Port);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  const bool local = host == "127.0.0.1" || host == "localhost" || host == "::1";
  // Encrypted when the server can; a login needs it, except to this machine.
  curl_easy_setopt(h, CURLOPT_USE_SSL, long(!iServer.User.empty() && !local ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  if (!iServer.User.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, iServer.User.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, iServer.Password.c_str());
  }
  const std::string from = MailEnvelopeAddress(CleanHeaderValue(iMessage.Sender));
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  std::unique_ptr<curl_slist, TMailSListDeleter> recipients;
  for (const std::string& address : SplitMailAddresses(iMessage.Recipients)) {
    curl_slist* list = curl_slist_append(recipients.get(), MailEnvelopeAddress(address).c_str());
    if (list) {
      (void)recipients.release();
      recipients.reset(list);
    }
  }
  if (!recipients) throw EMessage(FormatMessageText(Translate("SMTP error: %s"), {Translate("no recipient")}));
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  TMailPayload payload{ComposeEmail(iMessage, Now()), 0};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadMailPayload);
  curl_easy_setopt(h, CURLOPT_READDATA, &payload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The server's or the connection's own words say what to mend.
    const std::string reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    throw EMessage(FormatMessageText(Translate("SMTP error: %s"), {reason}));
  }
}

std::string TSMTPModule::GetDescription() { return Translate("Sending e-mails"); }

void TSMTPModule::Initialize() {
  TBaseModule::Initialize();
  std::string product = fInstance ? fInstance->GetProductName() : std::string("Tessaron");
  std::string sender = product + "@" + GetComputerNameString();
  TEmailServer server;
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    server.Host = config->ReadString(MainConfigCategory, SMTPSection, "Host", "");
    server.Port = config->ReadInteger(MainConfigCategory, SMTPSection, "Port", 25);
    server.User = config->ReadString(MainConfigCategory, SMTPSection, "User", "");
    server.Password = config->ReadPassword(MainConfigCategory, SMTPSection, "Password", "");
    sender = config->ReadString(MainConfigCategory, SMTPSection, "SenderAddress", sender);
  }
  {
    TUpdateScope update(*this);
    fServer = server;
    fSenderAddress = sender;
  }
  if (TRef<IFactory> factory = Service<IFactory>())
  {
    factory->RegisterClass(IAction::IID, ClassOf<TSendEmailAction>().CreateAdapter(), 0);
    RegisterEmailActionForm(factory);
  }
}

#define TESSARON_SET_SETTING(Field) \
  TUpdateScope update(*this);       \
  if (Field == iValue) return;      \
  Field = iValue;                   \
  fChanged |= 1

void TSMTPModule::SetHost(const std::string& iValue) { TESSARON_SET_SETTING(fServer.Host); }
void TSMTPModule::SetPort(int32_t iValue) { TESSARON_SET_SETTING(fServer.Port); }
void TSMTPModule::SetUser(const std::string& iValue) { TESSARON_SET_SETTING(fServer.User); }
void TSMTPModule::SetPassword(const std::string& iValue) { TESSARON_SET_SETTING(fServer.Password); }
void TSMTPModule::SetSenderAddress(const std::string& iValue) { TESSARON_SET_SETTING(fSenderAddress); }

#undef TESSARON_SET_SETTING

TEmailServer TSMTPModule::GetServer() { return GetLocked(fServer); }

void TSMTPModule::SaveSettings() {
  TEmailServer server;
  std::string sender;
  {
    TReadScope read(*this);
    server = fServer;
    sender = fSenderAddress;
  }
  TRef<IConfiguration> config = Service<IConfiguration>();
  if (!config) return;
  config->WriteString(MainConfigCategory, SMTPSection, "Host", server.Host);
  config->WriteInteger(MainConfigCategory, SMTPSection, "Port", server.Port);
  config->WriteString(MainConfigCategory, SMTPSection, "User", server.User);
  config->WritePassword(MainConfigCategory, SMTPSection, "Password", server.Password);
  config->WriteString(MainConfigCategory, SMTPSection, "SenderAddress", sender);
}

void TSendEmailAction::DoExecute(int32_t, int32_t iTimeOffset) {
  TRef<ISMTPModule> module = FindModule<ISMTPModule>(fInstance, true);
  TSMTPModule* smtp = dynamic_cast<TSMTPModule*>(module.get());
  TEmailServer server;
  if (smtp) {
    server = smtp->GetServer();
  } else {
    server.Host = module->GetHost();
    server.Port = module->GetPort();
    server.User = module->GetUser();
    server.Password = module->GetPassword();
  }
  TEmailMessage message;
  message.Sender = module->GetSenderAddress();
  message.Recipients = GetRecipient();
  message.Subject = ExpandVariables(GetSubject(), iTimeOffset);
  const std::string body = ExpandVariables(GetBody(), iTimeOffset);
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    message.BodyLines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  SendEmail(server, message);
}

}  // namespace tessaron
