// The database server over the real HTTP server on 127.0.0.1: the protocol's
// edge cases, a matrix of bad requests, the accounts, uploads and downloads,
// many clients at once, and a server that goes away and comes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "db/DBClient.h"
#include "db/DBNetworkTestSupport.h"
#include "db/DBRoutesTestSupport.h"
#include "db/DBServer.h"
#include "db/DBServerProtocol.h"
#include "db/DBTypes.h"
#include "framework/Base64.h"
#include "framework/ConfigStringList.h"
#include "framework/HTTPServer.h"
#include "framework/PersistentStorage.h"
#include "framework/RequestCancel.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextHelpers.h"
#include "support/HostileClients.h"
#include "support/LoopbackServers.h"
#include "support/Sanitizers.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

using test::MemoryInUseKilobytes;
using test::TDBNetworkAccess;

// One HTTP exchange on a socket of its own, as the bytes are given.
struct TRawReply {
  // Status stays 0 when the connection failed or no complete head arrived, so a comparison with a
  // real HTTP status fails instead of passing by chance.
  int Status = 0;
  std::string Head;
  std::string Body;
  bool Closed = false;
  // Looks the name up without regard to case but returns the value in its original case. The
  // search begins with the line break, so the status line cannot match, nor can a name inside
  // another header's value. A missing header and an empty one both give "".
  std::string Header(const std::string& iName) const {
    const std::string lower = LowerCase(Head);
    const size_t at = lower.find("\r\n" + LowerCase(iName) + ":");
    if (at == std::string::npos) return {};
    // The 3 skips the line break's two characters and the colon, so the value starts right after
    // "Name:".
    const size_t start = at + iName.size() + 3;
    const size_t end = Head.find("\r\n", start);
    // The last header has no line break after it, because Head is cut before the blank line. End
    // is then npos, and substr clamps the huge length to the rest of the text.
    std::string value = Head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
  }
};

// Returns a connected socket that the caller must close, or -1 when nobody listens on the port.
int ConnectTo(uint16_t iPort) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(iPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  // Every wait of these tests is bounded.
  timeval timeout{60, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return s;
}

// A send may take just a part of the bytes, so the view shrinks by what was sent until it is
// empty. A failure ends the loop quietly: a server may answer and close before it has read the
// whole request, and the reply is what the tests look at. MSG_NOSIGNAL turns the broken pipe into
// an error instead of a signal that would end the process.
void SendAll(int iSocket, std::string_view iBytes) {
  while (!iBytes.empty()) {
    const ssize_t n = ::send(iSocket, iBytes.data(), iBytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    iBytes.remove_prefix(size_t(n));
  }
}

// Collects bytes until the server closes, the connection fails or the receive timeout strikes; it
// does not look at Content-Length. Requests sent through it therefore ask for "Connection: close",
// or else count on the server to hang up. Otherwise the call would sit out the full minute.
TRawReply ReadReply(int iSocket) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(iSocket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, size_t(n));
  }
  TRawReply reply;
  reply.Closed = true;
  const size_t end = data.find("\r\n\r\n");
  // Without the blank line the head is incomplete, and the reply goes back with Status 0 and empty
  // texts.
  if (end == std::string::npos) return reply;
  reply.Head = data.substr(0, end);
  reply.Body = data.substr(end + 4);
  // In "HTTP/1.1 200 OK" the status digits start at offset 9 and end at 12. The length check keeps
  // the pointer inside the text, and atoi stops at the blank after the digits.
  if (reply.Head.size() > 12) reply.Status = std::atoi(reply.Head.c_str() + 9);
  return reply;
}

// One request per connection. If the connection is refused the reply is the default one with
// Status 0, so the caller's status check reports it.
TRawReply Exchange(uint16_t iPort, const std::string& iRequest) {
  const int s = ConnectTo(iPort);
  if (s < 0) return {};
  SendAll(s, iRequest);
  TRawReply reply = ReadReply(s);
  ::close(s);
  return reply;
}

// The result is a complete header line with its line break, so that header lines can be joined
// with "+" and handed to Get().
std::string Credentials(const std::string& iUser, const std::string& iPassword) {
  return "Authorization: Basic " + EncodeBase64(iUser + ":" + iPassword) + "\r\n";
}

// The account "level5" has the level Admin, as the permissions route reports in the first test
// below.
std::string Admin() { return Credentials("level5", "secret"); }

// iHeaders must be empty or consist of whole lines that end in a line break, since the break added
// here is the blank line that ends the head. The path goes out exactly as given, which lets the
// tests send "../", "%2E%2E" and double slashes that a normal client might tidy up.
std::string Get(const std::string& iPath, const std::string& iHeaders) {
  return "GET " + iPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + iHeaders + "\r\n";
}

// Every file under a folder with its size: a picture of a storage.
std::string FolderPicture(const std::string& iFolder) {
  // The lines are gathered first and sorted later because a directory iterator promises no order;
  // without the sort two pictures of the same folder could differ. Links to folders are listed but
  // not entered. A change of content that keeps the size does not show, so tests that care about
  // content read the file as well.
  std::vector<std::string> lines;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(iFolder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string line = it->path().string();
    // Asking for the size of a folder would be an error, so just regular files get one.
    if (it->is_regular_file()) line += " " + std::to_string(it->file_size());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Makes the parent folders first, since opening a stream does not. An existing file is
// overwritten. The stream is a temporary, so the bytes are flushed and the file is closed when the
// statement ends.
void WriteBytes(const std::string& iFile, const std::string& iBytes) {
  std::filesystem::create_directories(std::filesystem::path(iFile).parent_path());
  std::ofstream(iFile, std::ios::binary) << iBytes;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as "".
std::string ReadBytes(const std::string& iFile) {
  std::ifstream in(iFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DBServerTest : public ::testing::Test {
 protected:
  // The order matters: classes are registered before the server needs to create objects, and the
  // storages are in the database before the first request. When the assertion fails, GoogleTest
  // skips the test's body and still runs TearDown.
  void SetUp() override {
    fInstance = TRef<test::TTestInstance>(new test::TRegionTestInstance());
    TRef<TFactory> factory = MakeRef<TFactory>(fInstance.get());
    fInstance->SetFactory(TRef<IFactory>(factory));
    RegisterItemModelClasses(TRef<IFactory>(factory));
    RegisterDBTemplateClasses(TRef<IFactory>(factory));
    // The accounts of a slot's settings are made by class.
    factory->RegisterClass(IDBServerUser::IID, ClassOf<TDBServerUser>().CreateAdapter(), 0);
    std::string reason;
    fDatabase = test::TTestDatabase::Create(test::TDBKind::SQLite, reason);
    ASSERT_TRUE(fDatabase) << reason;
    // The storage and the outside folder are neighbours in one temporary folder, so "../outside"
    // from the storage root is a path that really exists. A refusal in the tests is then due to
    // the check and not to a missing file.
    fStorage = fDir / "storage";
    fOutside = fDir / "outside";
    std::filesystem::create_directories(fStorage);
    std::filesystem::create_directories(fOutside);
    WriteBytes(fStorage + "/Music/Song A.mp3", "song a");
    WriteBytes(fOutside + "/secret.txt", "outside");
    // A link inside the storage that leads out of it, for the tests that ask for "link/secret.txt"
    // or upload to "link/x.mp3".
    std::filesystem::create_symlink(fOutside, fStorage + "/link");
    // The order of the two inserts gives the IDs that the tests use: 1 is the local folder, 2 is
    // the web address, and 9 does not exist.
    fDatabase->Exec("INSERT INTO storages (name, defaultLocation) VALUES ('Music', '" + fStorage + "')");
    fDatabase->Exec("INSERT INTO storages (name, defaultLocation) VALUES ('Web', 'http://example.invalid/files')");
    StartServer();
  }
  void TearDown() override {
    // The server goes first because it works on the database, which was handed to it by reference.
    fNetwork.reset();
    fDatabase.reset();
  }
  // Derived fixtures override this to shorten timeouts or set limits. It is called from SetUp,
  // when the object is complete, so the override takes effect; in a constructor it would not.
  virtual TDBServerSlotOptions ServerOptions() { return TDBNetworkAccess::LoopbackOptions(); }
  void StartServer() { fNetwork = std::make_unique<TDBNetworkAccess>(TRef<IInstanceData>(fInstance), *fDatabase,
                                                                      ServerOptions()); }
  uint16_t Port() { return fNetwork->Port(); }
  // The count as text, which is enough to compare it before and after.
  std::string ItemCount() { return fDatabase->Scalar("SELECT COUNT(*) FROM items"); }
  // Adds an account behind those the slot already has, while the server is running. The returned
  // reference is the slot's own account, so a test can later switch it off and see the effect on
  // the next request.
  TRef<IDBServerUser> AddUser(const std::string& iLogin, const std::string& iPassword, TDBUserLevel iLevel) {
    TRef<TDBServerUser> user = CreateObject<TDBServerUser>(TRef<IInstanceData>(fInstance));
    user->SetLogin(iLogin);
    user->SetPassword(iPassword);
    user->SetUserLevel(iLevel);
    fNetwork->Slot().GetUsers()->Add(TRef<IInterface>(user));
    return TRef<IDBServerUser>(user);
  }
  // Adds an item as the account of the given level and returns the server's answer, which is the
  // new item's ID as text. A refusal arrives as an exception, which tests catch with ErrorOf().
  std::string PostItem(TDBUserLevel iLevel, const std::string& iTitle) {
    TRef<IPersistentStorage> item = PersistentStorageFromJSON(R"({"Class":"Silence","Duration":100})");
    // The title is set on the parsed object and not pasted into the JSON text, so titles with
    // quotes or backslashes need no escaping.
    item->AsObject()->SetString("Title", iTitle);
    return fNetwork->Client(iLevel)
        ->ProcessRequest("POST", "/items/", "1", iLevel, nullptr, item, nullptr)
        ->AsString()
        ->GetValue();
  }
  // Returns the message of the exception, or "" when the call went through, so that a test can
  // compare success and failure in one expression.
  std::string ErrorOf(const std::function<void()>& iCall) {
    try {
      iCall();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  // Members are destroyed from the last to the first, so the temporary folder outlives the
  // database and the server even without TearDown.
  TRef<test::TTestInstance> fInstance;
  test::TTempDir fDir;
  std::string fStorage, fOutside;
  std::unique_ptr<test::TTestDatabase> fDatabase;
  std::unique_ptr<TDBNetworkAccess> fNetwork;
};

// ---- the protocol's edge cases -------------------------------------------------

TEST_F(DBServerTest, ProtocolEdgeCasesAsATable) {
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;
    std::string Body;       // "" = not checked
    // Whether the reply carries the version header. The replies that refuse a version do not,
    // while the other errors in this table do.
    bool VersionHeader;
  };
  const std::string version6 = "X-TessaronDB-ProtocolVersion: 6\r\n";
  // The version is checked before the login: a wrong password together with version 7 gives 400
  // and not 401. A request without the header is accepted like one with version 6.
  const std::vector<TCase> cases = {
      {"no version header", Get("/db/permissions/", Admin()), 200, R"({"UserLevel":"Admin"})", true},
      {"version 6", Get("/db/permissions/", Admin() + version6), 200, R"({"UserLevel":"Admin"})", true},
      {"version 5", Get("/db/permissions/", Admin() + "X-TessaronDB-ProtocolVersion: 5\r\n"), 400,
       "Invalid protocol version: Server (Tessaron " + GetVersionString(true, true) + ") has 6, client wants 5",
       false},
      {"version 7 before authentication",
       Get("/db/permissions/", Credentials("level5", "wrong") + "X-TessaronDB-ProtocolVersion: 7\r\n"), 400, "",
       false},
      {"/db alone", Get("/db", Admin()), 404, "404 - not found", true},
      {"first segment not db", Get("/dbx/items/", Admin()), 404, "404 - not found", true},
      {"outside /db", Get("/items/", Admin()), 404, "404 - not found", true},
      {"PUT to permissions",
       "PUT /db/permissions/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n" + Admin() + "\r\n",
       500, "Invalid method", true},
      {"empty station is the served one", Get("/db/stations/?station=", Admin()), 200, "", true},
      {"level of the account", Get("/db/permissions/", Credentials("level2", "secret")), 200,
       R"({"UserLevel":"DJ"})", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRawReply reply = Exchange(Port(), c.Request);
    EXPECT_EQ(reply.Status, c.Status);
    if (!c.Body.empty()) {
      EXPECT_EQ(reply.Body, c.Body);
    }
    // Header() returns "" for a missing header, so this one comparison covers both its value and
    // its absence.
    EXPECT_EQ(reply.Header("X-TessaronDB-ProtocolVersion"), c.VersionHeader ? "6" : "");
  }
  // "/db/" reaches the request interface with the route "/": its answer,
  // not the server's 404.
  const TRawReply root = Exchange(Port(), Get("/db/", Admin()));
  // The body tells the two apart: "/db" without the slash gets the server's own 404 text in the
  // table above.
  EXPECT_NE(root.Body, "404 - not found");
  EXPECT_EQ(root.Header("X-TessaronDB-ProtocolVersion"), "6");
}

TEST_F(DBServerTest, ParameterValuesArriveUnchanged) {
  // Each title breaks a different mistake in the encoding: "A&B" would split into two parameters,
  // "x=y=z" would end at the second "=", "1+1" would come back as "1 1", and "%41" would turn into
  // "A" if it were decoded twice.
  const std::vector<std::string> titles = {"A&B", "x=y=z", "1+1", "two  blanks", "Ünïcødé € 日本", "%41 #[]<>*/"};
  for (const std::string& title : titles) PostItem(ulAdmin, title);
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    TRef<IStrings> parameters(new TStringsAdapter());
    // A parameter is one "name=value" string, unencoded. The value itself may contain "=", as
    // "x=y=z" shows.
    parameters->Add("term=" + title);
    parameters->Add("fields=Title");
    TRef<IPersistentStorage> hits =
        fNetwork->Client(ulAdmin)->ProcessRequest("GET", "/search", "1", ulAdmin, nullptr, nullptr, parameters);
    ASSERT_EQ(hits->GetType(), ptArray);
    // At least one hit is asked for, since a search term may match more than one title; the first
    // hit has to be the exact one.
    ASSERT_GE(hits->AsArray()->GetCount(), 1);
    EXPECT_EQ(hits->AsArray()->GetItem(0)->AsObject()->FindString("Title", ""), title);
  }
  // A form body ("PUT", "POST") carries them as well as the address does.
  EXPECT_EQ(DecodeDBParameters("", BuildDBParameterString("7", nullptr, PersistentStorageFromJSON(R"({"a":"b&c"})"))),
            (std::vector<std::pair<std::string, std::string>>{{"station", "7"}, {"doc", R"({"a":"b&c"})"}}));
}

// A batch read asks for what a single read asks for: an account that
// accepts the login, and no more than reading; an ID without an item is
// answered as the single read answers it, a bad list with the route's text.
TEST_F(DBServerTest, BatchReadsAreAnsweredAsSingleReadsAre) {
  // Two items, later asked for with the second one first, so that an answer in ID order would be
  // noticed.
  const std::string first = PostItem(ulAdmin, "First"), second = PostItem(ulAdmin, "Second");
  const std::string both = "/db/batch/items/?station=1&ids=" + second + "," + first;
  // The single read of the missing ID 999 supplies the expected status and body for the batch case
  // below, so the two routes are held to the same answer without its text being written here.
  const TRawReply single = Exchange(Port(), Get("/db/items/999?station=1", Credentials("level0", "secret")));
  ASSERT_EQ(single.Status, 500);
  // The list starts with one ID and gets DBBatchReadMaxItems more, so it is one over the limit:
  // 101 against 100. Repeated IDs count toward the limit, for it is the same ID throughout.
  std::string tooMany = first;
  for (size_t i = 0; i < DBBatchReadMaxItems; ++i) tooMany += "," + first;
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;
    std::string Body;  // "" = not checked
  };
  const std::vector<TCase> cases = {
      {"no credentials", Get(both, ""), 401, ""},
      {"wrong password", Get(both, Credentials("level0", "wrong")), 401, ""},
      {"an unknown login", Get(both, Credentials("nobody", "secret")), 401, ""},
      {"an ID without an item", Get("/db/batch/items/?station=1&ids=" + first + ",999", Credentials("level0", "secret")),
       single.Status, single.Body},
      {"no list", Get("/db/batch/items/?station=1", Credentials("level0", "secret")), 500, "Missing item IDs"},
      {"a word in the list", Get("/db/batch/items/?ids=" + first + ",x", Credentials("level0", "secret")), 500,
       "Invalid item ID list: \"x\""},
      {"too many", Get("/db/batch/items/?ids=" + tooMany, Credentials("level0", "secret")), 500,
       "Too many item IDs: 101 (at most 100)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRawReply reply = Exchange(Port(), c.Request);
    EXPECT_EQ(reply.Status, c.Status);
    if (!c.Body.empty()) {
      EXPECT_EQ(reply.Body, c.Body);
    }
    // Refused requests carry the version header too, even those that end with 401.
    EXPECT_EQ(reply.Header("X-TessaronDB-ProtocolVersion"), "6");
  }
  // The least account reads, and the documents are the single reads'.
  const TRawReply read = Exchange(Port(), Get(both, Credentials("level0", "secret")));
  ASSERT_EQ(read.Status, 200) << read.Body;
  EXPECT_EQ(read.Header("Content-Type"), "application/json");
  // Parsing the body first makes the comparison below independent of how the two routes lay out
  // their JSON.
  TRef<IPersistentStorage> documents = PersistentStorageFromJSON(read.Body);
  ASSERT_EQ(documents->GetType(), ptArray);
  // Checked with ASSERT, because the loop below reads the entries 0 and 1.
  ASSERT_EQ(documents->AsArray()->GetCount(), 2);
  // Position 0 must hold the item named first in the list, which is the one created second. Both
  // documents are written out again with the same options before they are compared.
  for (const auto& [index, id] : {std::pair{0, second}, std::pair{1, first}})
    EXPECT_EQ(documents->AsArray()->GetItem(index)->AsJSon(true, true),
              PersistentStorageFromJSON(
                  Exchange(Port(), Get("/db/items/" + id + "?station=1", Credentials("level0", "secret"))).Body)
                  ->AsJSon(true, true));
}

// The encoder and the decoder are checked against the same table, so a change to one of them that
// the other does not follow shows up here.
TEST(DBServerProtocolTest, TextOnTheWireReadsBackAndOldLatin1BytesAreRead) {
  struct TCase {
    std::string Text;
    std::string Encoded;
  };
  // "Ã©" is what the two UTF-8 bytes of "é" look like when read as Latin-1. It must come back as
  // those two characters, so the reader may not "repair" text that is valid UTF-8. The characters
  // "=", "!" and "~" stay as they are.
  const std::vector<TCase> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a b", "a%20b"},
      {"#%&*+/<>[]", "%23%25%26%2A%2B%2F%3C%3E%5B%5D"},
      {"é", "%C3%A9"},
      {"€", "%E2%82%AC"},
      {"é€Ã©", "%C3%A9%E2%82%AC%C3%83%C2%A9"},
      {"=!~", "=!~"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(DBEncodeParameter(c.Text), c.Encoded);
    EXPECT_EQ(DBTextFromWire(PercentDecode(c.Encoded, true)), c.Text);
  }
  // What older clients send for characters up to U+00FF reads as that text.
  EXPECT_EQ(DBTextFromWire("Bj\xF6rk"), "Björk");
  // The station parameter is written even when it is empty and there are neither parameters nor a
  // document.
  EXPECT_EQ(BuildDBParameterString("", nullptr, nullptr), "station=");
}

// ---- bad requests ------------------------------------------------------------

class DBServerMatrixTest : public DBServerTest {
 protected:
  TDBServerSlotOptions ServerOptions() override {
    // Starts from the usual loopback options and changes just the two times, so the rest behaves
    // as in the other tests.
    TDBServerSlotOptions options = TDBNetworkAccess::LoopbackOptions();
    // A client that trickles its request is cut off after this.
    options.RequestTimeout = 2;
    options.ConnectionTimeout = 5;
    return options;
  }
};

TEST_F(DBServerMatrixTest, BadRequestsAreAnsweredAndChangeNothing) {
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;
    std::string Body;
  };
  // The start of an upload's head, still without credentials, body type and length, which the case
  // adds.
  const std::string upload = "POST /db/files/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  // The last case announces 2147483648 bytes, which is 2 times 2^30, and sends none of them. The
  // 413 must therefore come from the announced length alone; a server that waited for the body
  // would run into its timeout.
  const std::vector<TCase> cases = {
      {"no credentials", Get("/db/items/1", ""), 401, ""},
      {"wrong password", Get("/db/items/1", Credentials("level5", "wrong")), 401, ""},
      {"unknown login", Get("/db/items/1", Credentials("nobody", "secret")), 401, ""},
      {"login in other case", Get("/db/items/1", Credentials("LEVEL5", "secret")), 401, ""},
      {"wrong version", Get("/db/items/1", Admin() + "X-TessaronDB-ProtocolVersion: 7\r\n"), 400, ""},
      {"unknown path", Get("/nothing/here", Admin()), 404, "404 - not found"},
      {"PUT to permissions",
       "PUT /db/permissions/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n" + Admin() + "\r\n",
       500, "Invalid method"},
      {"download ../", Get("/db/files/1/../outside/secret.txt", Admin()), 500, "Invalid filename"},
      {"download encoded ../", Get("/db/files/1/Music/%2E%2E/%2E%2E/outside/secret.txt", Admin()), 500,
       "Invalid filename"},
      {"download absolute", Get("/db/files/1//etc/passwd", Admin()), 500, "Invalid filename"},
      {"download through a link", Get("/db/files/1/link/secret.txt", Admin()), 500, "Invalid filename"},
      {"download dot file", Get("/db/files/1/.hidden", Admin()), 500, "Invalid filename"},
      {"download unknown storage", Get("/db/files/9/x.mp3", Admin()), 500, "Invalid storage"},
      {"download web storage", Get("/db/files/2/x.mp3", Admin()), 500, "Invalid storage type"},
      // The name as asked for: never where the server keeps its files.
      {"download missing file", Get("/db/files/1/Music/Missing.mp3", Admin()), 500,
       "Cannot open file Music/Missing.mp3: No such file or directory"},
      {"download folder", Get("/db/files/1/Music", Admin()), 500, "Cannot open file Music: Is a directory"},
      {"2 GB body", upload + Admin() + "Content-Type: multipart/form-data; boundary=XX\r\nContent-Length: 2147483648\r\n\r\n",
       413, ""},
  };
  // Taken over the whole temporary folder, not just the storage, so a file written outside the
  // storage would show as well.
  const std::string disk = FolderPicture(fDir.Path().string()), items = ItemCount();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases run one after the other on the same server, so a request that upset it would also
    // spoil the ones after it.
    const TRawReply reply = Exchange(Port(), c.Request);
    EXPECT_EQ(reply.Status, c.Status);
    if (!c.Body.empty()) {
      EXPECT_EQ(reply.Body, c.Body);
    }
    // Error texts may name the file as the client asked for it, but not the folder the server
    // keeps it in.
    EXPECT_EQ(reply.Body.find(fDir.Path().string()), std::string::npos);
    // The access log tells what the client got.
    EXPECT_NE(fNetwork->LastLogLine().find("\" " + std::to_string(c.Status) + " - "), std::string::npos)
        << fNetwork->LastLogLine();
  }
  EXPECT_EQ(FolderPicture(fDir.Path().string()), disk);
  EXPECT_EQ(ItemCount(), items);
  // A readable file still comes.
  const TRawReply song = Exchange(Port(), Get("/db/files/1/Music/Song%20A.mp3", Admin()));
  // After the refusals the same route must still serve a proper file. "%20" in the address has
  // become a blank, and the suggested file name is the last part without its folder.
  EXPECT_EQ(song.Status, 200);
  EXPECT_EQ(song.Body, "song a");
  EXPECT_EQ(song.Header("Content-Disposition"), "attachment; filename=\"Song A.mp3\"");
}

TEST_F(DBServerMatrixTest, CutOffAndTricklingUploadsLeaveNothingAndOthersAreServed) {
  const std::string disk = FolderPicture(fDir.Path().string()), items = ItemCount();
  // A well-formed form with two parts: the storage ID 1 and a file of 100000 bytes. It is the
  // delivery that goes wrong here, not the content.
  const std::string body =
      "--XX\r\nContent-Disposition: form-data; name=\"storage\"\r\n\r\n1\r\n--XX\r\nContent-Disposition: form-data; "
      "name=\"file\"; filename=\"cut.mp3\"\r\nContent-Type: audio/mpeg\r\n\r\n" +
      std::string(100000, 'x') + "\r\n--XX--\r\n";
  // The length is that of the full body, so the server knows that bytes are missing when the
  // client leaves. There is no "Connection: close", and the reading below relies on the server to
  // hang up.
  const std::string head = "POST /db/files/ HTTP/1.1\r\nHost: x\r\n" + Admin() +
                           "Content-Type: multipart/form-data; boundary=XX\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  {
    // The client goes away half-way.
    const int s = ConnectTo(Port());
    ASSERT_GE(s, 0);
    // Half of the body ends within the file part, so the server has seen the file name and some
    // content when the connection breaks.
    SendAll(s, head + body.substr(0, body.size() / 2));
    ::close(s);
  }
  // A client sending a byte a second is cut off, and meanwhile others are served.
  const int slow = ConnectTo(Port());
  ASSERT_GE(slow, 0);
  // Just the head goes out at once; the thread below sends the body. At a byte a second it would
  // take more than a day, so the upload cannot finish by itself.
  SendAll(slow, head);
  // Tells the thread to stop. It is atomic because the test's thread sets it while the other one
  // reads it.
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    // The loop ends when the server has closed the socket, which makes the send fail, or when the
    // flag is set. The join below then waits for about one pause of a second at the longest.
    for (size_t i = 0; i < body.size() && !closed; ++i) {
      if (::send(slow, body.data() + i, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  // Sent while the slow upload is still open, to show that it does not occupy the whole server.
  EXPECT_EQ(Exchange(Port(), Get("/db/permissions/", Admin())).Status, 200);
  // The server closes the slow connection (the receive waits at most a minute).
  const TRawReply cut = ReadReply(slow);
  // The flag is set first, then the thread is joined, and the socket is closed last. Closed
  // earlier, its number could be given to another connection while the thread was still sending on
  // it.
  closed = true;
  trickle.join();
  ::close(slow);
  // A closed connection without an answer has Status 0 and an error has its own number; both will
  // do, as long as the upload is not reported as done.
  EXPECT_NE(cut.Status, 200);
  EXPECT_EQ(Exchange(Port(), Get("/db/permissions/", Admin())).Status, 200);
  // Neither the broken upload nor the slow one may leave a partial file, a new folder or an item
  // behind.
  EXPECT_EQ(FolderPicture(fDir.Path().string()), disk);
  EXPECT_EQ(ItemCount(), items);
}

// ---- hostile clients ------------------------------------------------------------

class DBServerHostileTest : public DBServerTest {
 protected:
  TDBServerSlotOptions ServerOptions() override {
    TDBServerSlotOptions options = TDBNetworkAccess::LoopbackOptions();
    // An unfinished head is given two seconds, and one address gets 16 connections. The counts in
    // the slow-client test below are worked out from these numbers.
    options.HeadTimeout = 2;
    options.PerAddressLimit = 16;
    return options;
  }
};

TEST_F(DBServerHostileTest, ABodyIsReadOnlyAfterTheLoginAndWithinItsRoutesLimit) {
  struct TCase {
    const char* Name;
    std::string Head;
    int Status;
  };
  // Builds a head that has neither a length nor the blank line at its end; the size of the body is
  // passed to SendBigBody separately.
  const auto post = [](const std::string& iRoute, const std::string& iHeaders) {
    return "POST " + iRoute + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + iHeaders;
  };
  const std::string multipart = "Content-Type: multipart/form-data; boundary=XX\r\n";
  // The refusals come from different checks: 401 from the login, 403 from the account's level, 404
  // from the path and 413 from the size a route accepts. The last case has a valid Admin login, so
  // its size is the reason left.
  const std::vector<TCase> cases = {
      {"no login", post("/db/items/", ""), 401},
      {"wrong password", post("/db/files/", Credentials("level5", "wrong") + multipart), 401},
      {"disabled account", post("/db/items/", Credentials("off", "pw")), 401},
      {"upload below manager", post("/db/files/", Credentials("level3", "secret") + multipart), 403},
      {"outside /db", post("/upload", Admin()), 404},
      {"a document of 100 MB", post("/db/items/", Admin()), 413},
  };
  // The account has the right password and the level Admin, so being disabled is the one reason
  // for its 401.
  AddUser("off", "pw", ulAdmin)->SetEnabled(false);
  // 100 shifted by 20 bits is 104857600 bytes, or 100 MB.
  constexpr uint64_t kBody = uint64_t(100) << 20;
  const std::string items = ItemCount();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::TBigBodyResult result = test::SendBigBody(Port(), c.Head, kBody, 60000);
    EXPECT_EQ(result.Status, c.Status);
    // What the sockets buffer at most, not the body.
    EXPECT_LT(result.Sent, kBody / 4);
    EXPECT_NE(fNetwork->LastLogLine().find("\" " + std::to_string(c.Status) + " - "), std::string::npos)
        << fNetwork->LastLogLine();
  }
  // Four at once without a login: the server's memory stays where it was.
  const int64_t before = MemoryInUseKilobytes();
  // If the server held these bodies it would need about 400 MB for four of them; the check below
  // allows 32 MB.
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&] {
      if (test::SendBigBody(Port(), post("/db/items/", ""), kBody, 60000).Status == 401) ++refused;
    });
  // The count and the memory are looked at after the threads have ended, so both include all four
  // requests.
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(refused.load(), 4);
  EXPECT_LT(MemoryInUseKilobytes() - before, 32 * 1024);
  EXPECT_EQ(ItemCount(), items);
  EXPECT_EQ(Exchange(Port(), Get("/db/permissions/", Admin())).Status, 200);
}

TEST_F(DBServerHostileTest, SlowClientsHoldUpNoOneAndAreClosedWithinSeconds) {
  // The head lacks its blank line, so as far as the server can tell the request is still on its
  // way.
  const std::string head = "GET /db/permissions/ HTTP/1.1\r\nHost: x\r\n";
  // Ten from each of twenty addresses, and a crowd from one address.
  test::TSlowClients spread(Port(), 200, 20, head, 500, 60000, 100);
  // The first group has 200 clients on 20 addresses, ten each, which stays under the limit of 16
  // per address. This group puts 100 clients on one address and goes over it.
  test::TSlowClients crowd(Port(), 100, 1, head, 500, 60000, 200);
  // The timed requests make sense just while many slow connections are open, so the test waits for
  // 150 of the 200 first. Waiting for all of them could fail, since the early ones may be closed
  // again by then.
  ASSERT_TRUE(test::WaitUntil([&] { return spread.Open() >= 150; })) << spread.Open();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(test::TimedRequest(Port(), Get("/db/permissions/", Admin()), 30000).Status, 200);
  }
  // None finishes its head: each is closed when its two seconds are up, and
  // the crowd beyond its address's share at once.
  EXPECT_TRUE(test::WaitUntil([&] { return spread.ClosedByServer() >= 200; }, std::chrono::seconds(60)))
      << spread.ClosedByServer();
  // Of 100 clients on one address 16 fit the limit, which leaves 84 to be closed.
  EXPECT_TRUE(test::WaitUntil([&] { return crowd.ClosedByServer() >= 84; }, std::chrono::seconds(60)))
      << crowd.ClosedByServer();
}

TEST_F(DBServerTest, ASecondServerOnATakenPortIsRefusedAndTheFirstServesOn) {
  // A second slot on the same database connection, so the taken port is what keeps it from
  // starting.
  TRef<TDBServerSlot> second =
      CreateObject<TDBServerSlot>(TRef<IInstanceData>(fInstance), TRef<IDBConnection>(&fNetwork->Connection()));
  TDBServerSlotOptions options = TDBNetworkAccess::LoopbackOptions();
  second->SetServerOptions(options);
  second->SetPort(Port());
  second->SetEnabled(true);
  // The failed start throws nothing. It shows in the listening port, which stays 0, and in the
  // last line of the slot's log.
  second->SetActive(true);
  EXPECT_EQ(second->GetListeningPort(), 0);
  TRef<IStrings> log = second->GetLog();
  ASSERT_GT(log->GetCount(), 0);
  // The port appears twice, once from the slot's message and once from the reason that follows it.
  EXPECT_EQ(log->GetItem(log->GetCount() - 1),
            "Error starting server on port " + std::to_string(Port()) + ": Port " + std::to_string(Port()) +
                " is already in use by another program or server");
  // Every request still reaches the first server's library.
  const size_t before = size_t(fNetwork->Slot().GetLog()->GetCount());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Exchange(Port(), Get("/db/permissions/", Admin())).Status, 200);
  // Ten requests add exactly ten lines to the first server's log, so none of them went elsewhere.
  // The counting works because the log is still far from its limit of lines, where old ones start
  // to drop out.
  EXPECT_EQ(size_t(fNetwork->Slot().GetLog()->GetCount()), before + 10);
  second->SetActive(false);
}

// ---- accounts ------------------------------------------------------------------

TEST(DBServerUserTest, StoredDigestsLogInAndNothingElseDoes) {
  auto instance = test::NewTestInstance();
  TRef<TDBServerUser> user = CreateObject<TDBServerUser>(TRef<IInstanceData>(instance));
  // A new account accepts no password at all.
  EXPECT_EQ(user->GetUserLevel(), ulAdmin);
  EXPECT_FALSE(user->Authenticate("", ""));
  // An account as a station keeps it: the MD5 digest of the password.
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("Login", "Admin");
  values->WriteString("Password", MD5OfText("pässword"));
  values->WriteString("UserLevel", "Manager");
  user->SetConfig(values);
  EXPECT_TRUE(user->Authenticate("Admin", "pässword"));
  // The login is compared with regard to case, and the password's "ä" is not the same as "a".
  EXPECT_FALSE(user->Authenticate("admin", "pässword"));
  EXPECT_FALSE(user->Authenticate("Admin", "password"));
  EXPECT_FALSE(user->Authenticate("Admin", ""));
  EXPECT_EQ(user->GetUserLevel(), ulManager);
  // The digest goes back out unchanged, so saving and loading the settings repeatedly keeps the
  // password valid.
  EXPECT_EQ(user->GetConfig()->ReadString("Password", ""), MD5OfText("pässword"));
  EXPECT_TRUE(TextsEqualInConstantTime("abc", "abc"));
  EXPECT_FALSE(TextsEqualInConstantTime("abc", "abd"));
  // Texts of different length are unequal even when one begins with the other, and so are an empty
  // text and a filled one.
  EXPECT_FALSE(TextsEqualInConstantTime("abc", "abcd"));
  EXPECT_FALSE(TextsEqualInConstantTime("", "a"));
}

TEST_F(DBServerTest, TheFirstMatchingAccountIsUsedAndLevelsAreLimited) {
  // Two accounts share a login and differ in password and level. The search may not stop at the
  // first matching login, or "two" would be refused; it goes on until the password fits as well.
  AddUser("twin", "one", ulStudio);
  AddUser("twin", "two", ulManager);
  EXPECT_EQ(fNetwork->NewClient("twin", "two")->GetUserLevel(), ulManager);
  EXPECT_EQ(fNetwork->NewClient("twin", "one")->GetUserLevel(), ulStudio);
  // A DJ on a connection limited to Studio works as Studio: adding an item
  // (DJ and up) is refused.
  // A manager on a connection limited to Studio works as Studio: adding an
  // item (a manager's right) is refused, and allowed again on a full one.
  fNetwork->Connection().LimitLevel(ulStudio);
  EXPECT_NE(ErrorOf([&] { PostItem(ulManager, "x"); }).find("HTTP 403"), std::string::npos);
  fNetwork->Connection().LimitLevel(ulAdmin);
  EXPECT_EQ(ErrorOf([&] { PostItem(ulManager, "x"); }), "");
}

TEST_F(DBServerTest, ADisabledAccountDoesNotLogIn) {
  // First shown to work with this password, so that the later refusals can be put down to the
  // switch alone.
  TRef<IDBServerUser> account = AddUser("studio", "pw", ulAdmin);
  ASSERT_EQ(fNetwork->NewClient("studio", "pw")->GetUserLevel(), ulAdmin);
  // Unticked on the Users page: refused at once, on every route.
  account->SetEnabled(false);
  // The song in the last path does not exist. The answer must still be 401, because the login is
  // checked before the server looks for the file.
  for (const char* path : {"/db/permissions/", "/db/items/1", "/db/storages/", "/db/files/1/Music/Song.mp3"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Exchange(Port(), Get(path, Credentials("studio", "pw"))).Status, 401);
  }
  EXPECT_NE(ErrorOf([&] { fNetwork->NewClient("studio", "pw")->GetUserLevel(); }).find("HTTP 401"),
            std::string::npos);
  // As the configuration holds it, and a later enabled twin is the one used.
  TRef<TDBServerUser> stored = CreateObject<TDBServerUser>(TRef<IInstanceData>(fInstance));
  // A fresh account filled from the settings of the first one, which shows that the switch is
  // stored with them and survives a restart.
  stored->SetConfig(account->GetConfig());
  EXPECT_FALSE(stored->GetEnabled());
  EXPECT_FALSE(stored->Authenticate("studio", "pw"));
  // Same login, same password, lower level: the level in the answer tells which account was used.
  // The disabled one is passed over although it comes first, and once it is enabled again it wins
  // over the twin.
  AddUser("studio", "pw", ulDJ);
  EXPECT_EQ(fNetwork->NewClient("studio", "pw")->GetUserLevel(), ulDJ);
  account->SetEnabled(true);
  EXPECT_EQ(fNetwork->NewClient("studio", "pw")->GetUserLevel(), ulAdmin);
}

TEST_F(DBServerTest, LoginsWithSeparatorsAndAnyCharactersWork) {
  // Passwords may contain ":" because the server splits at the first one: "a@b:c:d@e" gives the
  // login "a@b" and the password "c:d@e".
  const std::vector<std::pair<std::string, std::string>> logins = {
      {"studio@example.org", "p@ss:w/rd"}, {"a@b", "c:d@e"}, {"Jürgen", "€uro日本"}, {"x/y", "::"}};
  // (A login itself cannot hold ":": Basic credentials end the login there.)
  for (const auto& entry : logins) {
    // Named copies: the lambda below cannot capture structured bindings.
    const std::string login = entry.first, password = entry.second;
    SCOPED_TRACE(login);
    AddUser(login, password, ulDJ);
    EXPECT_EQ(fNetwork->NewClient(login, password)->GetUserLevel(), ulDJ);
    // The wrong password is tried as well, so that a login with unusual characters is seen to be
    // checked and not just let in.
    EXPECT_NE(ErrorOf([&] { fNetwork->NewClient(login, "wrong")->GetUserLevel(); }).find("HTTP 401"),
              std::string::npos);
  }
  // The access log names the user as it logged in.
  EXPECT_NE(fNetwork->LastLogLine().find("\"x/y\""), std::string::npos);
}

// A request given up while the server thinks ends at once; the next one of
// the same client is answered whole on a connection of its own.
TEST(DBServerClientTest, ACancelledRequestEndsAtOnceAndTheNextIsAnsweredWhole) {
  auto instance = test::NewTestInstance();
  // Declared before the server, whose handler refers to them, so they are still there when the
  // server is destroyed.
  std::atomic<bool> thinking{false}, release{false};
  // The handler holds "/db/slow/" until the test releases it, or for a minute at most, so a
  // failing test cannot hang. It answers with the path it was asked for, which lets the test see
  // whose answer arrives.
  THTTPServer server([&](const THTTPRequest& iRequest, THTTPResponse& oResponse) {
    if (iRequest.Path == "/db/slow/") {
      thinking = true;
      test::WaitUntil([&] { return release.load(); }, std::chrono::seconds(60));
    }
    oResponse.SetHeader(DBProtocolVersionHeader, std::to_string(DBProtocolVersion));
    oResponse.Body = "{\"Path\":\"" + iRequest.Path + "\"}";
  });
  THTTPServerOptions options;
  // No port is set. The one the server listens on is read from GetPort() after the start and put
  // into the client's address.
  options.BindAddress = "127.0.0.1";
  server.Start(options);
  TRef<TDBClientBackend> client = CreateObject<TDBClientBackend>(
      TRef<IInstanceData>(instance), TDBBackendOptions{},
      "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/db", "u", "p");
  // Sends a request and returns the path from the answer. The base address ends in "/db", so
  // "/first/" comes back as "/db/first/". If a late answer to the slow request reached the next
  // one, it would read "/db/slow/".
  const auto path = [&](const std::string& iRoute) {
    return client->ProcessRequest("GET", iRoute, "1", ulAdmin, nullptr, nullptr, nullptr)->AsObject()->FindString(
        "Path", "");
  };
  // A connection of the pool that the next request could take.
  EXPECT_EQ(path("/first/"), "/db/first/");
  // Shared between this thread, which makes the request, and the one that cancels it.
  auto cancel = std::make_shared<TRequestCancel>();
  std::thread canceller([&] {
    // Cancelling waits until the handler is running, so the request is really under way; an
    // earlier cancel would test a request that was not yet sent.
    test::WaitUntil([&] { return thinking.load(); });
    cancel->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  {
    // The scope ends with this block, so the cancel applies to the slow request and not to those
    // that follow.
    TRequestCancelScope scope(cancel);
    EXPECT_THROW(path("/slow/"), ERequestCanceled);
  }
  // 20 seconds is well below the minute for which the handler may wait, so the quick end must come
  // from the cancel and not from the server's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  canceller.join();
  // The slow handler is still being held here, so this request has to get through beside it.
  EXPECT_EQ(path("/next/"), "/db/next/");
  // Lets the slow handler finish before the server is stopped; otherwise it would keep its thread
  // for up to a minute.
  release = true;
  EXPECT_EQ(path("/last/"), "/db/last/");
  server.Stop();
}

TEST(DBServerClientTest, AReplyWithoutALevelGrantsTheLeast) {
  auto instance = test::NewTestInstance();
  // An object without the field, a level with an unknown name and an empty body. In each case the
  // client falls back to the lowest level and neither raises an error nor assumes the level it
  // hoped for. The replies also lack the version header, which the client accepts.
  for (const std::string& body : {std::string("{}"), std::string(R"({"UserLevel":"Emperor"})"), std::string("")}) {
    SCOPED_TRACE(body);
    THTTPServer server([&](const THTTPRequest&, THTTPResponse& oResponse) { oResponse.Body = body; });
    THTTPServerOptions options;
    options.BindAddress = "127.0.0.1";
    server.Start(options);
    TRef<TDBClientBackend> client = CreateObject<TDBClientBackend>(
        TRef<IInstanceData>(instance), TDBBackendOptions{},
        "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/db", "u", "p");
    EXPECT_EQ(client->GetUserLevel(), ulReadOnly);
  }
}

TEST(DBServerClientTest, AReplyLargerThanAnyDocumentIsRefusedNotHeld) {
  auto instance = test::NewTestInstance();
  test::TLoopbackHttpServer server;
  // Counts the bytes the server managed to send. The server's thread writes it and the test reads
  // it, hence atomic.
  std::atomic<uint64_t> sent{0};
  const std::string chunk(1 << 20, ' ');
  // 300 MB announced, and 300 MB sent without a length (to the close).
  server.RouteOthers([&](test::THttpConnection& c) {
    // With rfind at position 0 this asks whether the path begins with the text. The announced
    // reply can be refused from its length, the other one just by counting what arrives.
    if (c.Path().rfind("/db/announced/", 0) == 0)
      c.SendHeader("200 OK", {"Content-Length: " + std::to_string(uint64_t(300) << 20), "Connection: close"});
    else
      c.SendHeader("200 OK", {"Connection: close"});
    // Send reports failure once the client has hung up, which ends the loop early. A client that
    // read on would get 300 chunks of 1 MB.
    for (int i = 0; i < 300 && c.Send(chunk); ++i) sent += chunk.size();
  });
  TRef<TDBClientBackend> client = CreateObject<TDBClientBackend>(
      TRef<IInstanceData>(instance), TDBBackendOptions{}, server.Url("/db"), "studio", "secret");
  const int64_t before = MemoryInUseKilobytes();
  for (const char* route : {"/announced/", "/unannounced/"}) {
    SCOPED_TRACE(route);
    // Reset for each route, so that the second measurement does not include the first.
    sent = 0;
    std::string error;
    try {
      client->ProcessRequest("GET", route, "1", ulAdmin, nullptr, nullptr, nullptr);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, std::string("The server's reply to ") + route + " is larger than 128 MB");
    // The limit is 128 MB; the room up to 200 MB is for what the sockets buffer after the client
    // has given up. A client that took the whole reply would reach 300 MB.
    EXPECT_LT(sent.load(), uint64_t(200) << 20);
  }
  // Measured over both routes together, so the first reply may not stay in memory while the second
  // one is read.
  EXPECT_LT(MemoryInUseKilobytes() - before, 200 * 1024);
}

TEST(DBServerClientTest, RepliesOfAnotherVersionAndErrorsReachTheCaller) {
  auto instance = test::NewTestInstance();
  struct TCase {
    int Status;
    std::string Version;
    std::string Body;
    std::string Error;
  };
  // A version that differs is an error even with status 200, while a missing one is accepted. A
  // successful reply with an empty or unreadable body is no error either and gives a Null value.
  // Error statuses carry the server's text and the route in the message.
  const std::vector<TCase> cases = {
      {200, "7", "{}", "Invalid protocol version, need 6, got 7"},
      {200, "", "", ""},
      {200, "6", "not json", ""},
      {500, "6", "Invalid storage", "HTTP 500: Internal Server Error - Invalid storage - /items/"},
      {403, "6", "No", "HTTP 403: Forbidden - No - /items/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    std::string seen;
    // The request is written down as the server received it, to compare the address and the
    // headers below.
    THTTPServer server([&](const THTTPRequest& iRequest, THTTPResponse& oResponse) {
      seen = iRequest.Method + " " + iRequest.RawURI + " " + iRequest.Body + " " +
             iRequest.Header("X-TessaronDB-ProtocolVersion");
      oResponse.Status = c.Status;
      if (!c.Version.empty()) oResponse.SetHeader("X-TessaronDB-ProtocolVersion", c.Version);
      oResponse.Body = c.Body;
    });
    THTTPServerOptions options;
    options.BindAddress = "127.0.0.1";
    server.Start(options);
    TRef<TDBClientBackend> client = CreateObject<TDBClientBackend>(
        TRef<IInstanceData>(instance), TDBBackendOptions{},
        "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/db", "u", "p");
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->Add("a=b c");
    std::string error;
    try {
      TRef<IPersistentStorage> result = client->ProcessRequest("GET", "/items/", "", ulAdmin, nullptr, nullptr,
                                                               parameters);
      // Reached when the call did not throw, which leaves the empty body and the one that is not
      // JSON.
      if (c.Body != "{}") {
        EXPECT_EQ(result->GetType(), ptNull);
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.Error);
    // The two blanks before the 6 surround the empty body of the "GET". The station is sent
    // although it is empty, and the blank in the value has become "%20".
    EXPECT_EQ(seen, "GET /db/items/?station=&a=b%20c  6");
  }
  // A "DELETE" carries its parameters in the address, a "PUT" in the body.
  std::string seen;
  THTTPServer server([&](const THTTPRequest& iRequest, THTTPResponse&) {
    // Appends instead of replacing, so both requests end up in one text and their order is checked
    // as well.
    seen += iRequest.Method + " " + iRequest.RawURI + " [" + iRequest.Body + "] " +
            iRequest.Header("Content-Type") + "\n";
  });
  THTTPServerOptions options;
  options.BindAddress = "127.0.0.1";
  server.Start(options);
  TRef<TDBClientBackend> client = CreateObject<TDBClientBackend>(
      TRef<IInstanceData>(instance), TDBBackendOptions{},
      "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/db", "u", "p");
  client->ProcessRequest("DELETE", "/items/3", "1", ulAdmin, nullptr, nullptr, nullptr);
  client->ProcessRequest("PUT", "/items/3", "1", ulAdmin, nullptr, PersistentStorageFromJSON(R"({"T":"é"})"), nullptr);
  EXPECT_EQ(seen,
            "DELETE /db/items/3?station=1 [] \n"
            "PUT /db/items/3 [station=1&doc={\"T\":\"\\u00e9\"}] application/x-www-form-urlencoded\n");
}

// ---- files -----------------------------------------------------------------------

TEST_F(DBServerTest, UploadedBytesComeBackEqualFor50MB) {
  // 50 shifted by 20 bits is 52428800 bytes. The number divides by 8, so the last word written
  // below ends exactly at the end of the string.
  std::string bytes(50u << 20, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. Random content
  // also shows lost or swapped blocks, which a file of zeros would hide.
  std::mt19937_64 random(61);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = random();
    // Copied with memcpy because a char buffer may not be written through a pointer to a 64-bit
    // number.
    std::memcpy(&bytes[i], &word, 8);
  }
  const std::string source = fDir / "big.wav";
  WriteBytes(source, bytes);
  TRef<TDBClientBackend> manager = fNetwork->Client(ulManager);
  const std::string stored =
      manager->UploadFile(source, R"({"Class":"File","Filename":"storage:///1/Uploads/big.wav"})");
  // The reply is the bare name.
  EXPECT_EQ(stored, "storage:///1/Uploads/big.wav");
  // Compared to a bool first, so a failure prints false and not 50 MB of bytes.
  EXPECT_EQ(ReadBytes(fStorage + "/Uploads/big.wav") == bytes, true);
  const std::string back = fDir / "back.wav";
  // The name has a backslash here and the file was stored with a slash; the download has to find
  // it all the same.
  manager->DownloadFile("1", "Uploads\\big.wav", back);
  EXPECT_EQ(std::filesystem::file_size(back), bytes.size());
  EXPECT_TRUE(ReadBytes(back) == bytes);
}

TEST_F(DBServerTest, UploadsAreCheckedAndNeverTouchAnExistingFile) {
  const std::string source = fDir / "take.mp3";
  WriteBytes(source, "new bytes");
  struct TCase {
    const char* Name;
    TDBUserLevel Level;
    std::string Item;
    std::string Error;  // "" = stored
  };
  // The message names the level that is needed, not the one the account has.
  const std::string refused = "You must be Manager to perform this operation";
  // The folder manager is one step below the level needed. The two dot paths lead to the outside
  // folder, which really exists, and the link leads there without any dots, so checking the text
  // of the name alone would not be enough.
  const std::vector<TCase> cases = {
      {"folder manager", ulFolderManager, R"({"Filename":"storage:///1/a.mp3"})", "HTTP 403: Forbidden - " + refused},
      {"existing target", ulManager, R"({"Filename":"storage:///1/Music/Song A.mp3"})",
       "Destination file already exists"},
      {"dot path", ulManager, R"({"Filename":"storage:///1/../outside/x.mp3"})", "Invalid filename"},
      {"inner dot-dot", ulManager, R"({"Filename":"storage:///1/Music/../../outside/x.mp3"})", "Invalid filename"},
      {"through a link", ulManager, R"({"Filename":"storage:///1/link/x.mp3"})", "Invalid filename"},
      {"unknown storage", ulManager, R"({"Filename":"storage:///9/x.mp3"})", "Invalid storage"},
      {"web storage", ulManager, R"({"Filename":"storage:///2/x.mp3"})",
       "Cannot write to other than local directories"},
      {"no destination", ulManager, R"({"Filename":"/local/x.mp3"})", "No destination storage given"},
      {"stored", ulManager, R"({"Filename":"storage:///1/New/take.mp3"})", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Taken anew for each case, so that a difference points to the case that made it.
    const std::string disk = FolderPicture(fDir.Path().string());
    const std::string error = ErrorOf([&] { fNetwork->Client(c.Level)->UploadFile(source, c.Item); });
    if (c.Error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      // The message also has the status and the route around it, so just a part of it is compared.
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      // A refused upload leaves no file, no temporary remains and no new folder.
      EXPECT_EQ(FolderPicture(fDir.Path().string()), disk);
    }
  }
  // The size in the picture would not reveal new content of the same length, so the existing song
  // is read once more.
  EXPECT_EQ(ReadBytes(fStorage + "/Music/Song A.mp3"), "song a");
  EXPECT_EQ(ReadBytes(fStorage + "/New/take.mp3"), "new bytes");
  // A manager is refused while the served connection grants less.
  fNetwork->Connection().LimitLevel(ulDJ);
  EXPECT_NE(ErrorOf([&] {
              fNetwork->Client(ulManager)->UploadFile(source, R"({"Filename":"storage:///1/Other/take.mp3"})");
            }).find("HTTP 403"),
            std::string::npos);
  // The folder of the destination is not made either, so the refusal comes before the storage is
  // touched.
  EXPECT_FALSE(std::filesystem::exists(fStorage + "/Other"));
}

// ---- the slot --------------------------------------------------------------------

TEST(DBServerLogTest, AccessLogLinesCarryTheOffsetFromUTC) {
  struct TCase {
    int Offset;
    const char* Text;
  };
  // The offset is given in minutes and written as hours and minutes: -210 is three and a half
  // hours behind, so "-0330". A negative offset that is not a whole hour is where dividing and
  // rounding go wrong most easily, and 0 gets a plus sign.
  for (const TCase& c : {TCase{60, "+0100"}, TCase{-300, "-0500"}, TCase{-210, "-0330"}, TCase{0, "+0000"}}) {
    SCOPED_TRACE(c.Text);
    // The numbers are day, month, year, hour, minute and second: 4, 3, 2026, 5, 6, 7 become
    // "04/Mar/2026:05:06:07", with leading zeros and the month as a name.
    EXPECT_EQ(FormatDBServerAccessLogLine("127.0.0.1", "admin", 4, 3, 2026, 5, 6, 7, c.Offset,
                                          "GET /db/items/ HTTP/1.1", 200, "curl"),
              std::string("127.0.0.1 - \"admin\" [04/Mar/2026:05:06:07 ") + c.Text +
                  "] \"GET /db/items/ HTTP/1.1\" 200 - \"-\" \"curl\"");
  }
}

TEST_F(DBServerTest, EveryLogLineReachesTheSinkOfTheRunModeWithoutAWindow) {
  // The sink is called while the server handles requests, which is not on the test's thread, so
  // the list needs a lock.
  std::mutex lock;
  std::vector<std::string> lines;
  fNetwork->Slot().SetLogSink([&](const std::string& iLine) {
    std::lock_guard guard(lock);
    lines.push_back(iLine);
  });
  EXPECT_EQ(Exchange(Port(), Get("/db/permissions/", Admin())).Status, 200);
  EXPECT_EQ(Exchange(Port(), Get("/db/permissions/", "")).Status, 401);
  EXPECT_EQ(Exchange(Port(), Get("/db/files/1/Music/Gone.mp3", Admin())).Status, 500);
  // The sink refers to the two local variables above, while the server runs on until TearDown. It
  // has to be removed before they go out of scope.
  fNetwork->Slot().SetLogSink({});
  std::lock_guard guard(lock);
  // The failure's message, then the access line of each request with what
  // the client got.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("\"GET /db/permissions/ HTTP/1.1\" 200 - "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"GET /db/permissions/ HTTP/1.1\" 401 - "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Cannot open file Music/Gone.mp3: No such file or directory");
  EXPECT_NE(lines[3].find("\"GET /db/files/1/Music/Gone.mp3 HTTP/1.1\" 500 - "), std::string::npos) << lines[3];
}

TEST_F(DBServerTest, TheLogKeepsTheLastThousandLinesAndTheSlotItsSettings) {
  // Five more requests than the log has room for, with one line per request, so the oldest lines
  // must have been dropped.
  for (int i = 0; i < 1005; ++i) Exchange(Port(), Get("/db/permissions/", Admin()));
  TRef<IStrings> log = fNetwork->Slot().GetLog();
  EXPECT_EQ(log->GetCount(), DBServerLogLines);
  // The newest line is still there, so the log drops lines at its start.
  EXPECT_NE(log->GetItem(log->GetCount() - 1).find("\"GET /db/permissions/ HTTP/1.1\" 200"), std::string::npos);
  // The settings travel with the accounts; a new slot is disabled.
  TRef<IConfigValues> config = fNetwork->Slot().GetConfig();
  TRef<TDBServerSlot> copy =
      CreateObject<TDBServerSlot>(TRef<IInstanceData>(fInstance), TRef<IDBConnection>(&fNetwork->Connection()));
  // Checked before SetConfig, to see the slot's own defaults and not the copied settings.
  EXPECT_FALSE(copy->GetEnabled());
  EXPECT_EQ(copy->GetPort(), DefaultDBServerPort);
  copy->SetConfig(config);
  EXPECT_TRUE(copy->GetEnabled());
  // The six accounts are level0 to level5, in this order, so index 3 is "level3". Their order is
  // part of the settings, since the first match wins at a login.
  ASSERT_EQ(copy->GetUsers()->GetCount(), 6);
  EXPECT_EQ(copy->GetUsers()->GetItem(3)->GetLogin(), "level3");
  EXPECT_EQ(copy->GetUsers()->GetItem(3)->GetUserLevel(), ulFolderManager);
  // The password still works in the copy, so the stored form of it was carried over correctly.
  EXPECT_TRUE(copy->GetUsers()->Authenticate("level3", "secret"));
}

// ---- load and restarts --------------------------------------------------------------

TEST_F(DBServerTest, FiftyClientsAtOnceLoseNoRequestAndNoWrite) {
  // The database is new, so these twenty items have the IDs 1 to 20, which the clients read below.
  for (int i = 0; i < 20; ++i) PostItem(ulAdmin, "Seed " + std::to_string(i));
  constexpr int kClients = 50;
  constexpr int kRounds = 6;
  std::atomic<int> failures{0};
  std::string firstFailure;
  // Guards firstFailure, since a string may not be written by two threads at once.
  std::mutex failureLock;
  // One round starts fifty threads and waits for all of them. Each one logs in with a client of
  // its own, searches, reads one item and adds one.
  const auto round = [&](int iRound) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        try {
          TRef<TDBClientBackend> client = fNetwork->NewClient("level5", "secret");
          TRef<IStrings> parameters(new TStringsAdapter());
          parameters->Add("term=Seed");
          parameters->Add("fields=Title");
          // The twenty seed items must be found whatever the other clients are adding at that
          // moment; their titles begin with "Round".
          if (client->ProcessRequest("GET", "/search", "1", ulAdmin, nullptr, nullptr, parameters)
                  ->AsArray()
                  ->GetCount() < 20)
            throw std::runtime_error("a search missed items");
          // The remainder keeps the ID within the seeds: client 49 reads item 1 + 9 = 10. Several
          // clients share an item, which also tests reading the same one at once.
          client->ProcessRequest("GET", "/items/" + std::to_string(1 + c % 20), "1", ulAdmin, nullptr, nullptr,
                                 nullptr);
          PostItem(ulAdmin, "Round " + std::to_string(iRound) + " client " + std::to_string(c));
        } catch (const std::exception& e) {
          // An exception that left the thread's function would end the whole process, so it is
          // caught here. The counter is raised under the same lock, so exactly the first failure
          // keeps its text.
          std::lock_guard guard(failureLock);
          if (failures++ == 0) firstFailure = e.what();
        }
      });
    for (std::thread& t : clients) t.join();
  };
  round(0);
  round(1);
  // Two rounds have run by now, so threads and caches already exist and are part of the starting
  // value. The four rounds after this should add just their items.
  const int64_t settled = MemoryInUseKilobytes();
  for (int r = 2; r < kRounds; ++r) round(r);
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  // 20 seeds and 50 clients in 6 rounds make 320 items. A lower number means a lost write, a
  // higher one a write done twice.
  EXPECT_EQ(ItemCount(), std::to_string(20 + kClients * kRounds));
  // The server's memory stays flat once its threads and caches are made.
  EXPECT_LT(MemoryInUseKilobytes() - settled, 64 * 1024);
}

TEST_F(DBServerTest, AClientWorksAgainWhenItsServerComesBack) {
  // The same client object is used before, during and after the stop, since its recovery is the
  // point of the test.
  TRef<TDBClientBackend> client = fNetwork->Client(ulAdmin);
  EXPECT_EQ(ErrorOf([&] { client->GetUserLevel(); }), "");
  // Read while the server is still running. The client's address contains this port, so the server
  // must come back on it.
  const uint16_t port = Port();
  fNetwork->Slot().SetActive(false);
  const std::string error = ErrorOf([&] { client->GetUserLevel(); });
  // Status 0 stands for a request that got no HTTP answer. Just the first seven characters are
  // compared, since the reason after them comes from the system.
  EXPECT_EQ(error.compare(0, 7, "HTTP 0:"), 0) << error;
  fNetwork->Slot().SetPort(port);
  fNetwork->Slot().SetActive(true);
  // Checked first, so that a port that could not be taken again is reported with the slot's last
  // log line and not as a fault of the client.
  ASSERT_EQ(fNetwork->Slot().GetListeningPort(), port) << fNetwork->LastLogLine();
  EXPECT_EQ(client->GetUserLevel(), ulAdmin);
}

}  // namespace
}  // namespace tessaron
