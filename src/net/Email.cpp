/*
 * Builds plain-text messages and hands them to an SMTP server through libcurl, and keeps the
 * server settings the mail action uses. TSMTPModule loads the settings in Initialize, holds them
 * under its lock and stores them again in SaveSettings. TSendEmailAction takes them from the
 * module, expands its texts and calls SendEmail, which composes the whole message in memory before
 * libcurl pulls it through a read callback. Failures travel as exceptions up to whoever ran the
 * action.
 */
#include "net/Email.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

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

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass as less than 0x80.
bool IsPlainASCII(const std::string& iText) {
  return std::all_of(iText.begin(), iText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The addresses of a recipient text.
std::vector<std::string> SplitMailAddresses(const std::string& iText) {
  std::vector<std::string> addresses;
  std::string current;
  // Trims blanks and tabs and drops empty pieces, so "a@x; ,b@y " gives "a@x" and "b@y". It has to
  // run once more after the loop, as the last address has no separator behind it.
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
  // The search for ">" starts at "<", so a ">" earlier in the display name is not taken for the
  // closing bracket.
  const size_t open = iAddress.find('<');
  const size_t close = iAddress.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) return iAddress.substr(open, close - open + 1);
  return "<" + iAddress + ">";
}

// RFC 2047 encoded words of UTF-8 text, each whole characters and at most
// 64 characters long (75 are allowed), folded onto lines of their own.
std::string EncodeHeaderWords(const std::string& iText) {
  constexpr size_t kBytesPerWord = 39;  // 52 characters of Base64
  std::string result;
  for (size_t start = 0; start < iText.size();) {
    // Twenty two-byte characters make 40 bytes: the cut at 39 falls inside the last character and
    // moves back to 38, giving words of 19 characters and 1. The bound start + 1 keeps each word
    // at one byte or more, so the loop also ends on text that is not valid UTF-8.
    size_t end = std::min(iText.size(), start + kBytesPerWord);
    // Never between the bytes of one character.
    while (end < iText.size() && end > start + 1 && (static_cast<unsigned char>(iText[end]) & 0xC0) == 0x80) --end;
    if (!result.empty()) result += "\r\n ";
    result += "=?UTF-8?B?" + EncodeBase64(std::string_view(iText).substr(start, end - start)) + "?=";
    start = end;
  }
  return result;
}

// A header value as sent: ASCII as it is, other text as encoded words.
std::string HeaderText(const std::string& iText) { return IsPlainASCII(iText) ? iText : EncodeHeaderWords(iText); }

// An address header: a display name beyond ASCII is encoded, the address
// itself stays.
std::string AddressHeaderText(const std::string& iAddress) {
  // Without "<" there is no display name to encode and the text goes out unchanged. Otherwise the
  // name loses its trailing blanks, because one blank is put back before the address.
  const size_t open = iAddress.find('<');
  if (open == std::string::npos || IsPlainASCII(iAddress)) return iAddress;
  std::string name = iAddress.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return EncodeHeaderWords(name) + " " + iAddress.substr(open);
}

// The domain of the sender's address: what follows "@", else this computer.
std::string MailDomain(const std::string& iSender) {
  const std::string address = MailEnvelopeAddress(iSender);
  const size_t at = address.rfind('@');
  if (at != std::string::npos && address.size() > at + 2) return address.substr(at + 1, address.size() - at - 2);
  return DefaultMailDomain();
}

// The composed message and how many of its bytes libcurl has taken; Sent never passes the size of
// Text.
struct TMailPayload {
  std::string Text;
  size_t Sent = 0;
};

// libcurl calls this repeatedly with a buffer of iSize * iCount bytes. Once the text is used up n
// is 0, which tells libcurl that the message is complete.
size_t ReadMailPayload(char* oBuffer, size_t iSize, size_t iCount, void* iPayload) {
  auto* payload = static_cast<TMailPayload*>(iPayload);
  const size_t room = iSize * iCount;
  const size_t n = std::min(room, payload->Text.size() - payload->Sent);
  std::copy_n(payload->Text.data() + payload->Sent, n, oBuffer);
  payload->Sent += n;
  return n;
}

// Lets unique_ptr release the libcurl objects on every way out of SendEmail, the exceptions
// included.
struct TMailCurlDeleter {
  void operator()(CURL* iHandle) const { curl_easy_cleanup(iHandle); }
};
struct TMailSListDeleter {
  void operator()(curl_slist* iList) const { curl_slist_free_all(iList); }
};

}  // namespace

std::string CleanHeaderValue(const std::string& iValue) {
  // Each character is replaced by itself, so a CR LF pair becomes two blanks and the length stays
  // the same.
  std::string result = iValue;
  std::replace(result.begin(), result.end(), '\r', ' ');
  std::replace(result.begin(), result.end(), '\n', ' ');
  return result;
}

std::string DefaultMailDomain() {
  std::string domain;
  // Other characters are dropped, not replaced: "_Studio 1." becomes "studio1" once the dot at its
  // end is trimmed.
  for (char c : GetComputerNameString())
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') domain += char(std::tolower(c));
  while (!domain.empty() && (domain.front() == '.' || domain.front() == '-')) domain.erase(0, 1);
  while (!domain.empty() && (domain.back() == '.' || domain.back() == '-')) domain.pop_back();
  return domain.empty() ? std::string("localhost") : domain;
}

std::string DefaultMailSender(const std::string& iProductName) {
  // The local part: the product's name in the letters and digits an address
  // takes, words joined by dots.
  std::string local;
  // A run of other characters gives a single dot and none at the start: "Play-Out  2!" becomes
  // "play.out.2" after the last dot is removed.
  for (char c : iProductName) {
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      local += char(std::tolower(c));
    else if (!local.empty() && local.back() != '.')
      local += '.';
  }
  while (!local.empty() && local.back() == '.') local.pop_back();
  if (local.empty()) local = "playout";
  std::string name;
  // The name goes between quotes and in front of "<", so characters that would end the quoted
  // text, escape in it or look like an address are left out.
  for (char c : iProductName)
    if (c != '"' && c != '\\' && c != '<' && c != '>' && c != '\r' && c != '\n') name += c;
  const std::string address = local + "@" + DefaultMailDomain();
  return name.empty() ? address : "\"" + name + "\" <" + address + ">";
}

std::string MailDateText(std::time_t iTime) {
  // Fixed English names, as the mail date format demands them whatever the locale of the program.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&iTime, &local);
  // Minutes east of UTC. The sign is printed on its own and the parts come from the absolute
  // value: -12600 seconds give -210 minutes and "-0330".
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday], local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

std::string NewMessageID(const std::string& iDomain, std::time_t iTime) {
  // One generator serves all threads; drawing a number changes its state, so each draw happens
  // under the lock. The random part keeps IDs apart when messages share the same second.
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t value;
  {
    std::lock_guard guard(lock);
    value = random();
  }
  char text[48];
  std::snprintf(text, sizeof text, "%llx.%016llx", static_cast<unsigned long long>(iTime),
                static_cast<unsigned long long>(value));
  return "<" + std::string(text) + "@" + iDomain + ">";
}

std::string ComposeEmail(const TEmailMessage& iMessage, std::time_t iDate) {
  const std::string sender = CleanHeaderValue(iMessage.Sender);
  std::string text;
  text += "Date: " + MailDateText(iDate) + "\r\n";
  text += "From: " + AddressHeaderText(sender) + "\r\n";
  text += "To: " + CleanHeaderValue(iMessage.Recipients) + "\r\n";
  text += "Subject: " + HeaderText(CleanHeaderValue(iMessage.Subject)) + "\r\n";
  text += "Message-ID: " + NewMessageID(MailDomain(sender), iDate) + "\r\n";
  text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";
  text += "X-Mailer: Tessaron\r\n\r\n";
  for (std::string line : iMessage.BodyLines) {
    // A body split at LF may still carry the CR of a CR LF pair; without this the line would end
    // in CR CR LF.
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
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // Gives up when less than one byte per second moves for 30 seconds, so a stalled server cannot
  // hold the caller for good.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  // Compared as exact text: any other spelling of this machine counts as remote, and a login to it
  // then requires encryption.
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
    // Append copies the address and returns the head of the list, from the second address on the
    // same pointer as before. The old pointer must therefore be released before the reset, which
    // would otherwise free the list it has just taken.
    curl_slist* list = curl_slist_append(recipients.get(), MailEnvelopeAddress(address).c_str());
    if (list) {
      (void)recipients.release();
      recipients.reset(list);
    }
  }
  if (!recipients) throw EMessage(FormatMessageText(Translate("SMTP error: %s"), {Translate("no recipient")}));
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  // libcurl keeps only pointers to the payload and the recipient list, so both must live until
  // curl_easy_perform returns.
  TMailPayload payload{ComposeEmail(iMessage, std::time(nullptr)), 0};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadMailPayload);
  curl_easy_setopt(h, CURLOPT_READDATA, &payload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  const CURLcode code = curl_easy_perform(h);
  // The error buffer starts zeroed and may stay empty on failure; the general text of the code
  // then stands in.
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
  // Serves as the default for SenderAddress, so a sender made from the product's name applies
  // until one is configured.
  std::string sender = DefaultMailSender(product);
  TEmailServer server;
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    server.Host = config->ReadString(MainConfigCategory, SMTPSection, "Host", "");
    server.Port = config->ReadInteger(MainConfigCategory, SMTPSection, "Port", 25);
    server.User = config->ReadString(MainConfigCategory, SMTPSection, "User", "");
    server.Password = config->ReadPassword(MainConfigCategory, SMTPSection, "Password", "");
    sender = config->ReadString(MainConfigCategory, SMTPSection, "SenderAddress", sender);
  }
  {
    // The values were read without the object's lock; server and sender are now put in place
    // together, so no reader sees half of them.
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

// Expands to the whole body of a setter: the update scope lasts to its end, and an equal value
// returns before fChanged is touched. The last statement has no semicolon because the use supplies
// it. A setter changes only memory; SaveSettings writes the configuration.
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

// Copies host, port, user and password in one locked read, so a login always belongs to its host.
TEmailServer TSMTPModule::GetServer() { return GetLocked(fServer); }

void TSMTPModule::SaveSettings() {
  TEmailServer server;
  std::string sender;
  {
    // Takes a consistent copy and lets go of the lock before the configuration is called. Without
    // a configuration service nothing is saved and no error is raised.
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
  // TSMTPModule gives the server in one piece; another implementation of the interface offers only
  // the single getters.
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
  // Expanded before it is split, so line breaks inside a variable's value also start new body
  // lines.
  const std::string body = ExpandVariables(GetBody(), iTimeOffset);
  // The "<=" keeps the piece after the last LF: "a\nb\n" gives "a", "b" and an empty line, and an
  // empty body gives one empty line.
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    message.BodyLines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  try {
    SendEmail(server, message);
  } catch (const std::exception& e) {
    // Whoever ran the action hears of it too; the station's log keeps it.
    Log(lcError, FormatMessageText(Translate("E-mail \"%s\" to %s not sent: %s"),
                                   {CleanHeaderValue(message.Subject), CleanHeaderValue(message.Recipients), e.what()}));
    throw;
  }
}

}  // namespace tessaron
