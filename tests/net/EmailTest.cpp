// E-mail through a small SMTP server on loopback (written here: it speaks
// just enough of the protocol and keeps what it was sent): the envelope,
// the header lines and the body of the send-e-mail action, header texts
// that try to add lines, the module's settings and a server that refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/BaseModule.h"
#include "app/InstanceHelpers.h"
#include "framework/Base64.h"
#include "model/Factory.h"
#include "net/ActionConfigForms.h"
#include "net/Email.h"
#include "../gui/GUITestSupport.h"
#include <QLineEdit>
#include "net/LogTestSupport.h"
#include "framework/SystemHelpers.h"
#include "interfaces/Configuration.h"
#include "support/LoopbackServers.h"

namespace tessaron::test {
namespace {

// A mail server of one thread that takes one client at a time. The constructor opens the port and
// starts Serve, which hands each connection to Talk; finished mails are collected in fMails. A
// mail is stored before its "250 queued" is sent, so a test can read Mails() as soon as sending
// has returned.
class TSMTPSink {
 public:
  struct TMail {
    std::string From;
    std::vector<std::string> To;
    std::string Auth;
    std::string Data;
  };
  explicit TSMTPSink(bool iRefuseRecipients = false) : fRefuse(iRefuseRecipients) {
    // Close-on-exec keeps the socket out of child processes such as the Python reader started by
    // ReadStrictly.
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one; getsockname reads it back for the client's
    // settings.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fListen, 4);
    socklen_t length = sizeof address;
    ::getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    // Started last, when the socket is already listening and the port is known.
    fThread = std::thread([this] { Serve(); });
  }
  // The shutdown makes a blocked accept4 fail, upon which Serve returns; without it the join could
  // wait without end. A client that is still connected holds up the join until it hangs up.
  ~TSMTPSink() {
    fStop = true;
    ::shutdown(fListen, SHUT_RDWR);
    ::close(fListen);
    fThread.join();
  }
  int Port() const { return fPort; }
  // Returns a copy made under the lock, since the server's thread may add a mail at the same time.
  std::vector<TMail> Mails() {
    std::lock_guard guard(fLock);
    return fMails;
  }

 private:
  void Serve() {
    while (!fStop) {
      const int client = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      Talk(client);
      ::close(client);
    }
  }
  static void Say(int iSocket, const std::string& iText) { ::send(iSocket, iText.data(), iText.size(), MSG_NOSIGNAL); }
  // TCP keeps no line borders: a read may bring half a line or several. Text is gathered in the
  // buffer, the inner loop handles whatever is complete, and the outer loop reads more.
  void Talk(int iSocket) {
    Say(iSocket, "220 sink ESMTP\r\n");
    std::string buffer;
    TMail mail;
    bool inData = false;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(iSocket, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, size_t(n));
      for (;;) {
        if (inData) {
          // The message ends at a line with a single dot, which can arrive split over two reads;
          // until it is whole, nothing is taken from the buffer.
          const size_t end = buffer.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          // Keeps the line break of the last line and drops the dot: in "Hi\r\n.\r\n" the end is
          // found at 2, "Hi\r\n" is stored and all 7 characters are removed.
          mail.Data = buffer.substr(0, end + 2);
          buffer.erase(0, end + 5);
          inData = false;
          {
            std::lock_guard guard(fLock);
            fMails.push_back(mail);
          }
          Say(iSocket, "250 queued\r\n");
          continue;
        }
        const size_t end = buffer.find("\r\n");
        if (end == std::string::npos) break;
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        const std::string verb = line.substr(0, 4);
        // Checked before the commands, because this line is the Base64 login that answers "334"
        // and not a command.
        if (fAwaitingLogin) {
          fAwaitingLogin = false;
          // Puts the two-step login into the form of the one-line one, so tests compare a single
          // text for both.
          mail.Auth = "AUTH PLAIN " + line;
          Say(iSocket, "235 ok\r\n");
        } else if (line == "AUTH PLAIN") {
          fAwaitingLogin = true;
          Say(iSocket, "334 \r\n");
        } else if (verb == "EHLO") {
          Say(iSocket, "250-sink\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n");
        } else if (verb == "HELO") {
          Say(iSocket, "250 sink\r\n");
        } else if (verb == "AUTH") {
          mail.Auth = line;
          Say(iSocket, "235 ok\r\n");
        } else if (verb == "MAIL") {
          // "MAIL FROM:" has 10 characters, so "MAIL FROM:<a@b>" leaves "<a@b>"; "RCPT TO:" below
          // has 8.
          mail.From = line.substr(10);
          Say(iSocket, "250 ok\r\n");
        } else if (verb == "RCPT") {
          // The recipient is noted even when it is about to be refused.
          mail.To.push_back(line.substr(8));
          Say(iSocket, fRefuse ? "550 no such user here\r\n" : "250 ok\r\n");
        } else if (verb == "DATA") {
          inData = true;
          Say(iSocket, "354 go on\r\n");
        } else if (verb == "QUIT") {
          Say(iSocket, "221 bye\r\n");
          return;
        } else {
          // Commands without a branch of their own are simply accepted, so a client is not stopped
          // by them.
          Say(iSocket, "250 ok\r\n");
        }
      }
    }
  }

  const bool fRefuse;
  // Touched by the server's thread alone and therefore without a lock, unlike fMails, which the
  // tests read too.
  bool fAwaitingLogin = false;
  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::vector<TMail> fMails;
  std::thread fThread;
};

// Builds an instance with the real factory and the SMTP module as its one added module. Tests call
// Start first, since Action needs the instance.
class EmailTest : public LogFixture {
 protected:
  // Leaves out the base class's set-up: the instance cannot be made until a test knows its
  // settings, such as the sink's port.
  void SetUp() override {}
  // An instance whose SMTP settings are iSettings (an ini section's lines).
  void Start(const std::string& iSettings) {
    // Written before the instance exists, so that the module finds the settings when it starts.
    fFixture.WriteConfig("Tessaron", "[SMTP]\n" + iSettings);
    TInstanceServiceCreators creators;
    creators.Factory = [](const TRef<IInstanceData>& iInstance) { return TRef<IFactory>(new TFactory(iInstance.get())); };
    creators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(new TModuleList()); };
    creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TSMTPModule>(iInstance)));
    };
    fInstance = fFixture.New(std::move(creators));
    fInstance->Initialize();
    // Attached after Initialize, so messages from the start-up are not among those collected.
    fSystemLog = std::make_unique<TCollector>(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  }
  TRef<TSendEmailAction> Action(const std::string& iRecipient, const std::string& iSubject, const std::string& iBody) {
    TRef<TSendEmailAction> action = CreateObject<TSendEmailAction>(Inst());
    action->SetRecipient(iRecipient);
    action->SetSubject(iSubject);
    action->SetBody(iBody);
    return action;
  }
};

// The recipient text is split at the semicolon into two RCPT commands, while the "To:" line keeps
// it as it was written. The "%" in the subject arrives unchanged.
TEST_F(EmailTest, AnAlertArrivesWithItsHeaderAndBody) {
  TSMTPSink sink;
  Start("Host=127.0.0.1\nPort=" + std::to_string(sink.Port()) + "\nUser=station\nPassword=pw\nSenderAddress=playout@studio.example\n");
  Action("ops@example.org; chief@example.org", "Silence on air 100%", "Line one\nLine two\nLine three")->Execute(0, 0);
  ASSERT_EQ(sink.Mails().size(), 1u);
  const TSMTPSink::TMail mail = sink.Mails()[0];
  EXPECT_EQ(mail.From, "<playout@studio.example>");
  EXPECT_EQ(mail.To, (std::vector<std::string>{"<ops@example.org>", "<chief@example.org>"}));
  // A PLAIN login is an empty identity, the user and the password, separated by zero bytes. The
  // length 11 (1 + 7 + 1 + 2) has to be given, as a string made from the literal alone would end
  // at the first zero byte.
  EXPECT_EQ(mail.Auth, "AUTH PLAIN " + EncodeBase64(std::string("\0station\0pw", 11)));
  const std::vector<std::string> lines = SplitLines(mail.Data);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("Date: ", 0), 0u);
  EXPECT_EQ(lines[1], "From: playout@studio.example");
  EXPECT_EQ(lines[2], "To: ops@example.org; chief@example.org");
  EXPECT_EQ(lines[3], "Subject: Silence on air 100%");
  // The body's three lines after the blank line that ends the header.
  const std::string data = mail.Data;
  // The 4 skips the two line breaks found. The body was given with bare "\n" and arrives with
  // "\r\n", also after its last line.
  EXPECT_EQ(data.substr(data.find("\r\n\r\n") + 4), "Line one\r\nLine two\r\nLine three\r\n");
}

// Each CR and each LF in a header text becomes a space: "Hi\r\nBcc:" turns into "Hi  Bcc:" with
// two spaces and stays within the subject's line.
TEST_F(EmailTest, HeaderTextsCannotAddLines) {
  TSMTPSink sink;
  Start("Host=127.0.0.1\nPort=" + std::to_string(sink.Port()) + "\nSenderAddress=a@b.example\n");
  Action("ops@example.org\r\nBcc: victim@example.org", "Hi\r\nBcc: other@example.org", "body")->Execute(0, 0);
  ASSERT_EQ(sink.Mails().size(), 1u);
  // The added 2 keeps the last header line's break, so a search that ends in "\r\n" can match that
  // line too.
  const std::string header = sink.Mails()[0].Data.substr(0, sink.Mails()[0].Data.find("\r\n\r\n") + 2);
  EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << header;
  EXPECT_NE(header.find("Subject: Hi  Bcc: other@example.org\r\n"), std::string::npos) << header;
  EXPECT_EQ(CleanHeaderValue("a\r\nb\nc"), "a  b c");
}

// What Python's e-mail package reads from a message with its strict policy
// (any defect raises): "ok", then one line per header value as it decodes.
std::string ReadStrictly(const std::string& iMessage) {
  // The process number keeps the files of test programs running side by side apart.
  const std::string path = std::filesystem::temp_directory_path() / ("tessaron-mail-" + std::to_string(::getpid()));
  {
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // Python opens it. Binary mode leaves the line breaks as they are.
    std::ofstream(path, std::ios::binary) << iMessage;
  }
  const std::string script =
      "import sys, email, email.policy, email.utils\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.strict)\n"
      "print('ok')\n"
      "print(m['Subject'])\n"
      "print(m['From'].addresses[0].addr_spec)\n"
      "print(m['From'].addresses[0].display_name)\n"
      "d = m['Date'].datetime\n"
      "print(d.utcoffset() is not None)\n"
      "print(m['Message-ID'])\n"
      "print(m.get_content().rstrip())\n";
  const std::string scriptPath = path + ".py";
  {
    std::ofstream(scriptPath) << script;
  }
  std::string output;
  // Error output is joined to the normal output: if Python is not there or finds a defect, the
  // first line is not "ok" and the reason appears in the failure.
  if (FILE* pipe = ::popen(("python3 " + scriptPath + " " + path + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  std::filesystem::remove(scriptPath);
  return output;
}

TEST_F(EmailTest, TheHeadersPassAStrictReaderWithZoneSenderFoldedSubjectAndMessageID) {
  TSMTPSink sink;
  Start("Host=127.0.0.1\nPort=" + std::to_string(sink.Port()) + "\n");
  // No sender set: the default one.  A subject of 60 non-ASCII letters.
  std::string subject = "Stille auf Sendung – ";
  // 60 letters of two bytes each are 120 bytes, or 160 characters in Base64. That exceeds one
  // encoded word, so the subject has to be divided and folded.
  for (int i = 0; i < 20; ++i) subject += "äöü";
  Action("ops@example.org", subject, "Grüße")->Execute(0, 0);
  ASSERT_EQ(sink.Mails().size(), 1u);
  const TSMTPSink::TMail mail = sink.Mails()[0];
  // The envelope's sender is a valid address too.
  const std::string domain = DefaultMailDomain();
  EXPECT_NE(mail.From.find("@" + domain + ">"), std::string::npos) << mail.From;
  EXPECT_EQ(mail.From.find(' '), std::string::npos) << mail.From;
  const std::string header = mail.Data.substr(0, mail.Data.find("\r\n\r\n") + 2);
  // Every encoded word within the 75 characters RFC 2047 allows, every line
  // within 78.
  for (const std::string& line : SplitLines(header)) {
    EXPECT_LE(line.size(), 78u) << line;
    for (size_t at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
      // "=?UTF-8?B?" has 10 characters. Searching behind them avoids taking the "?=" in a text
      // such as "=?UTF-8?Q?=C3" for the end of the word.
      const size_t end = line.find("?=", at + 10);
      ASSERT_NE(end, std::string::npos) << line;
      // The 2 counts the closing "?=", as the limit covers the word with its delimiters.
      EXPECT_LE(end + 2 - at, 75u) << line;
      at = end;
    }
  }
  const std::vector<std::string> read = SplitLines(ReadStrictly(mail.Data), "\n");
  ASSERT_GE(read.size(), 7u) << ReadStrictly(mail.Data);
  EXPECT_EQ(read[0], "ok");
  EXPECT_EQ(read[1], subject);
  // The envelope's address without its angle brackets must equal the one in the "From:" line.
  EXPECT_EQ(read[2], mail.From.substr(1, mail.From.size() - 2));
  EXPECT_EQ(read[3], fInstance->GetProductName());
  EXPECT_EQ(read[4], "True");  // the date carries its zone
  EXPECT_NE(read[5].find("@" + domain + ">"), std::string::npos) << read[5];
  EXPECT_EQ(read[6], "Grüße");
}

TEST_F(EmailTest, AFailureIsInTheSystemLogBesidesTheCaller) {
  // Nothing listens on the chosen port, so the connection is refused.
  Start("Host=127.0.0.1\nPort=" + std::to_string(FreeLoopbackPort()) + "\n");
  // The action passes the error on to its caller; the log entry checked next is written in
  // addition and does not replace it.
  EXPECT_THROW(Action("ops@example.org", "Silence", "b")->Execute(0, 0), EMessage);
  EXPECT_TRUE(WaitForSystemLog("E-mail \"Silence\" to ops@example.org not sent: SMTP error: "));
}

// "<a@b>" of "Name <a@b>" or of a bare "a@b".
std::string MailEnvelopeText(const std::string& iSender) {
  const size_t open = iSender.find('<');
  return open == std::string::npos ? "<" + iSender + ">" : iSender.substr(open);
}

// The zone depends on the machine, so the date is matched by its form and not by a fixed text.
TEST(EmailTextTest, DatesCarryTheirZoneAndDefaultSendersAreAddresses) {
  const std::string date = MailDateText(std::time_t(1765782000));
  EXPECT_TRUE(std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{1,2} [A-Z][a-z]{2} \\d{4} "
                                                "\\d{2}:\\d{2}:\\d{2} [+-]\\d{4}")))
      << date;
  struct TCase {
    std::string Product, LocalPart;
  };
  // The local part is the product name in small letters with a dot between words. In "Ä Radio 2!"
  // the "Ä" and the "!" drop out without leaving a dot at either end: "radio.2". A name with
  // nothing usable left becomes "playout".
  for (const TCase& c : {TCase{"Vantor PELLADO", "vantor.pellado"}, TCase{"Tessaron", "tessaron"},
                         TCase{"Ä Radio 2!", "radio.2"}, TCase{"\"<>", "playout"}}) {
    const std::string sender = DefaultMailSender(c.Product);
    EXPECT_EQ(MailEnvelopeText(sender), "<" + c.LocalPart + "@" + DefaultMailDomain() + ">") << sender;
  }
}

TEST_F(EmailTest, TheModulesSettingsAndTheirDefaults) {
  Start("");
  TRef<ISMTPModule> module = FindModule<ISMTPModule>(Inst(), true);
  EXPECT_EQ(module->GetPort(), 25);
  EXPECT_EQ(module->GetHost(), "");
  EXPECT_EQ(module->GetSenderAddress(), DefaultMailSender(fInstance->GetProductName()));
  module->SetPassword("secret");
  module->SetHost("mail.example");
  // The setters change the running module; it takes this call to bring the values into the
  // configuration.
  dynamic_cast<TSMTPModule*>(module.get())->SaveSettings();
  EXPECT_EQ(fInstance->GetConfig()->ReadString(MainConfigCategory, "SMTP", "Host", ""), "mail.example");
  // The stored text differs from the password, and ReadPassword turns it back into the original.
  EXPECT_NE(fInstance->GetConfig()->ReadString(MainConfigCategory, "SMTP", "Password", ""), "secret");
  EXPECT_EQ(fInstance->GetConfig()->ReadPassword(MainConfigCategory, "SMTP", "Password", ""), "secret");
}

// Covers two ways to fail: a server that answers 550 to the recipient, and a port where nobody
// listens. The server's code has to be part of the message that the caller gets.
TEST_F(EmailTest, ARefusedRecipientOrNoServerIsAnSMTPErrorWithItsReason) {
  TSMTPSink refusing(true);
  Start("Host=127.0.0.1\nPort=" + std::to_string(refusing.Port()) + "\n");
  try {
    Action("ghost@example.org", "s", "b")->Execute(0, 0);
    // Unlike FAIL this does not leave the test, so the second case below still runs.
    ADD_FAILURE() << "the recipient was refused";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()).rfind("SMTP error: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("550"), std::string::npos) << e.what();
  }
  // Calls SendEmail with a server of its own, past the module's settings, which still point to the
  // refusing sink.
  TEmailServer nowhere;
  nowhere.Host = "127.0.0.1";
  nowhere.Port = FreeLoopbackPort();
  TEmailMessage message;
  message.Sender = "a@b";
  message.Recipients = "c@d";
  EXPECT_THROW(SendEmail(nowhere, message), EMessage);
}

// The page has two steps: Save hands the fields to the running module, and SavePermanently writes
// them to the configuration. Between the two the module has the new host and the configuration
// still has "old.example".
TEST_F(EmailTest, ThePageAppliesToTheRunningModuleAndSavesOnlyWhenAsked) {
  Start("Host=old.example\n");
  TRef<IConfigPageAdapter> adapter;
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IConfigPageAdapter::IID))
    if (c->GetClassID() == "TSMTPConfigPageForm") adapter = Supports<IConfigPageAdapter>(c);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetPath(), "Miscellaneous\\E-Mail");
  // The form gets no parent that would delete it, so the pointer here owns it.
  std::unique_ptr<TBaseConfigPageForm> form(adapter->CreateForm(nullptr, Inst(), true));
  auto* page = dynamic_cast<TSMTPConfigPageForm*>(form.get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->edHost->text().toStdString(), "old.example");
  EXPECT_EQ(page->edPassword->echoMode(), QLineEdit::Password);
  page->show();
  // Lets Qt handle the pending show and layout events before the page is drawn into an image.
  ProcessEvents();
  KeepReferenceImage(page->grab().toImage(), "email-page");
  page->edHost->setText("mail.example");
  page->edPassword->setText("pw");
  page->Save();
  TRef<ISMTPModule> module = FindModule<ISMTPModule>(Inst(), true);
  EXPECT_EQ(module->GetHost(), "mail.example");
  EXPECT_EQ(fInstance->GetConfig()->ReadString(MainConfigCategory, "SMTP", "Host", ""), "old.example");
  page->SavePermanently();
  EXPECT_EQ(fInstance->GetConfig()->ReadString(MainConfigCategory, "SMTP", "Host", ""), "mail.example");
  EXPECT_EQ(fInstance->GetConfig()->ReadPassword(MainConfigCategory, "SMTP", "Password", ""), "pw");
}

}  // namespace
}  // namespace tessaron::test
