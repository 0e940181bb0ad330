// The core actions: their registration, captions and stored forms, serial
// data, commands, nested lists, downloads, database hours, and the actions
// on playback controls without an engine or without a control to work on
// (PlaybackActionsTest.cpp has them at work).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "app/InstanceHelpers.h"
#include "framework/Base64.h"
#include "framework/SXMLDocument.h"
#include "framework/TimeHelpers.h"
#include "model/ActionList.h"
#include "model/ActionListAction.h"
#include "model/ActionTestSupport.h"
#include "model/DatabaseActions.h"
#include "model/Playlist.h"
#include "model/StringActions.h"
#include "model/URLActions.h"
#include "interfaces/ItemKinds.h"

namespace tessaron::test {
namespace {

using CoreActionsTest = TActionTest;

// Runs an action on playlist 0 with no offset and turns the outcome into text, so that one
// comparison covers both failure and success. Exceptions not derived from Exception pass through
// and fail the test.
std::string ErrorOf(const TRef<IAction>& iAction) {
  try {
    iAction->Execute(0, 0);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}


TEST_F(CoreActionsTest, RegisteredInTheirOrderWithTheirAttributes) {
  // One row per class: class ID, category, description. The order of the rows counts, since row i
  // is compared with the class at position i in the factory.
  const std::vector<std::vector<std::string>> expected = {
      {"ComPortSend", "Miscellaneous", "Send data to serial port"},
      {"ExecuteCommand", "Miscellaneous", "Execute command"},
      {"ActionContainer", "", "Work an action list"},
      {"EmergencyActionContainer", "", "Emergency actions"},
      {"DummyAction", "", "No action"},
      {"PlayFile", "File", "Play file"},
      {"InsertFile", "File", "Insert file"},
      {"PlayNetworkFile", "Network file", "Play network file"},
      {"InsertNetworkFile", "Network file", "Insert network file"},
      {"PlayStream", "Stream", "Play stream"},
      {"InsertStream", "Stream", "Insert stream"},
      {"LoadPlaylist", "Playlist", "Load playlist"},
      {"LoadAndPlayPlaylist", "Playlist", "Load and play playlist"},
      {"InsertPlaylist", "Playlist", "Insert playlist"},
      {"InsertAndPlayPlaylist", "Playlist", "Insert and play playlist"},
      {"AppendPlaylist", "Playlist", "Append playlist"},
      {"AutomationOn", "Automation", "Enable automation"},
      {"AutomationOff", "Automation", "Disable automation"},
      {"AutomationPlay", "Automation", "Start automation playback"},
      {"AutomationNext", "Automation", "Fade to next item"},
      {"AutomationStop", "Automation", "Stop automation playback"},
      {"DatabaseLoadPlaylist", "Database", "Load database playlist"},
      {"DatabaseLoadAndPlayPlaylist", "Database", "Load and play database playlist"},
      {"DatabaseInsertPlaylist", "Database", "Insert database playlist"},
      {"DatabaseInsertAndPlayPlaylist", "Database", "Insert and play database playlist"},
      {"DatabaseAppendPlaylist", "Database", "Append database playlist"},
      {"DownloadFile", "Miscellaneous", "Download file"},
  };
  TFactoryClassList classes = fInstance->fFactory->GetClasses(IAction::IID);
  // More classes may be registered behind these, so the count is a lower bound. The assertion has
  // to stop the test here, because the loop indexes the list by the expected rows.
  ASSERT_GE(classes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i][0]);
    EXPECT_EQ(classes[i]->GetClassID(), expected[i][0]);
    EXPECT_EQ(classes[i]->GetClassCategory(), expected[i][1]);
    EXPECT_EQ(classes[i]->GetClassDescription(), expected[i][2]);
    EXPECT_EQ(classes[i]->GetClassTypeDescription(), "Action");
    TRef<IAction> action = Supports<IAction>(classes[i]->CreateInstance(Instance()));
    ASSERT_TRUE(action);
    // A new action has no playlist number of its own yet; -1 marks that.
    EXPECT_EQ(action->GetPlaylist(), -1);
  }
  ASSERT_EQ(fInstance->fFactory->GetClasses(IActionList::IID).size(), 1u);
}

// A leading $ announces hexadecimal digits, taken in pairs: $0D0A gives two bytes, while the odd
// last digit of $0D0 is dropped. A doubled $ stands for one literal $ and turns the rest into
// plain text, so $$0D becomes the three characters $0D.
TEST_F(CoreActionsTest, SerialDataBecomesBytes) {
  // The result for $ff00 is built with an explicit length of 2, because a plain string literal
  // would end at its zero byte and the comparison would miss it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$0D0A", "\r\n"}, {"$0D0", "\r"},    {"$$0D", "$0D"},  {"$", ""},
      {"ABC", "ABC"},    {"$$ABC", "$ABC"}, {"$ff00", std::string("\xFF\0", 2)},
      {"", ""},          {"\xC3\xA9", "\xE9"},  // UTF-8 é in Windows-1252
  };
  for (auto& [data, bytes] : cases) {
    SCOPED_TRACE(data);
    EXPECT_EQ(ComPortDataToBytes(data), bytes);
  }
  // A full pair with a character that is no hexadecimal digit is an error; it is not dropped as a
  // lone last digit is.
  EXPECT_THROW(ComPortDataToBytes("$0G"), EConvertError);
}

// The general form is the description followed by the data in parentheses. Exceptions are checked
// as well: a stream shows its title in place of the URL as soon as it has one, a download puts its
// URL behind a colon, and actions without data show the bare description.
TEST_F(CoreActionsTest, CaptionsShowTheData) {
  TRef<IAction> send = NewAction("ComPortSend");
  Supports<IComPortAction>(send)->SetPort("COM2");
  Supports<IBaseStringAction>(send)->SetData("ON");
  // Port first, then data. Both come from different interfaces of the same action.
  EXPECT_EQ(send->GetCaption(), "Send data to serial port (COM2, ON)");
  TRef<IAction> command = NewAction("ExecuteCommand");
  Supports<IBaseStringAction>(command)->SetData("PLAYER 1-1 START");
  EXPECT_EQ(command->GetCaption(), "Execute command (PLAYER 1-1 START)");
  EXPECT_EQ(Supports<IBaseStringAction>(command)->GetDataCaption(), "Command:");
  TRef<IAction> file = NewAction("InsertFile");
  Supports<IBaseStringAction>(file)->SetData("a.mp3");
  EXPECT_EQ(file->GetCaption(), "Insert file (a.mp3)");
  EXPECT_EQ(Supports<IBaseStringAction>(file)->GetDataCaption(), "Filename");
  TRef<IStreamAction> stream = NewAction<IStreamAction>("PlayStream");
  stream->SetURL("http://radio/stream");
  EXPECT_EQ(stream->GetCaption(), "Play stream (http://radio/stream)");
  stream->SetItemTitle("Radio");
  EXPECT_EQ(stream->GetCaption(), "Play stream (Radio)");
  TRef<IDownloadFileAction> download = NewAction<IDownloadFileAction>("DownloadFile");
  download->SetURL("http://host/x");
  EXPECT_EQ(download->GetCaption(), "Download file: http://host/x");
  EXPECT_EQ(NewAction("AutomationNext")->GetCaption(), "Fade to next item");
  // File dialogs offer audio files, or playlist files.
  EXPECT_EQ(Supports<IBaseFileAction>(file)->GetFilter(), GetAudioFileFilter(Instance()));
  // The filter depends on the kind of file the action reads, not on the data set so far: this
  // action has none yet.
  EXPECT_EQ(NewAction<IBaseFileAction>("LoadPlaylist")->GetFilter(), GetPlaylistFileFilter(Instance()));
  EXPECT_EQ(NewAction("ActionContainer")->GetCaption(), "Work an action list");
}

// Covers the three ways data moves between actions: XML, key/value storage and Assign. The targets
// are new actions, so the text they return can have come from nowhere else.
TEST_F(CoreActionsTest, DataIsAlwaysWrittenAndTheLastElementCounts) {
  TRef<IAction> command = NewAction("ExecuteCommand");
  // Without data the element is still written, as an empty one.
  EXPECT_NE(command->GetXML(false).find("<Command/>"), std::string::npos);
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(
      "<Action Class=\"ExecuteCommand\"><Command>first</Command><Title>t</Title><Command>second</Command></Action>");
  // Of two Command elements the later one wins, even with another element between them. The title
  // is read from the same document and is not disturbed by this.
  command->LoadFromXML(document->GetDocumentElement());
  EXPECT_EQ(Supports<IBaseStringAction>(command)->GetData(), "second");
  EXPECT_EQ(command->GetTitle(), "t");
  // The key/value form keeps it under the same key.
  TRef<IAction> copy = NewAction("ExecuteCommand");
  copy->Load(command->Save(0));
  EXPECT_EQ(Supports<IBaseStringAction>(copy)->GetData(), "second");
  // Assign copies the data.
  TRef<IAction> assigned = NewAction("ExecuteCommand");
  assigned->Assign(TRef<ISerializable>(command));
  EXPECT_EQ(Supports<IBaseStringAction>(assigned)->GetData(), "second");
}

TEST_F(CoreActionsTest, DatabaseOptionsAndPasswordsAreStored) {
  TRef<IDatabasePlaylistAction> load = NewAction<IDatabasePlaylistAction>("DatabaseLoadPlaylist");
  load->SetDatabaseID("db-1");
  load->SetSubPlaylist(2);
  load->SetPlaylistOptions(TPlaylistActionOptions{paoNextPlaylist, paoErrorIfEmpty});
  std::string xml = load->GetXML(false);
  // The options are stored by name inside one element, and just those that are set appear.
  // Changing a name or the order would break this comparison, and a changed name would also no
  // longer match files already written.
  EXPECT_NE(xml.find("<PlaylistOptions><PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/>"
                     "<PlaylistOption Name=\"ErrorIfEmpty\" Value=\"on\"/></PlaylistOptions>"),
            std::string::npos);
  TRef<IDatabasePlaylistAction> loaded = NewAction<IDatabasePlaylistAction>("DatabaseLoadPlaylist");
  // This time the document object is handed over directly, without going through text.
  loaded->LoadFromXML(load->GetXMLDoc()->GetDocumentElement());
  EXPECT_EQ(loaded->GetPlaylistOptions(), load->GetPlaylistOptions());
  EXPECT_EQ(loaded->GetSubPlaylist(), 2);
  // An action whose options were not set leaves the element out, unlike the data of a command,
  // which is written even when empty.
  EXPECT_EQ(NewAction("DatabaseAppendPlaylist")->GetXML(false).find("PlaylistOptions"), std::string::npos);

  TRef<IDownloadFileAction> download = NewAction<IDownloadFileAction>("DownloadFile");
  download->SetPassword("secret");
  // The password is written as base64 text behind a marker, not as the plain characters.
  EXPECT_NE(download->GetXML(false).find("base64:" + EncodeBase64("secret")), std::string::npos);
}

// Runs one command twice, first with variables off and then with them on. The controller has to
// receive the %h unchanged the first time and replaced the second time.
TEST_F(CoreActionsTest, CommandsGoToTheRemoteController) {
  TRef<IAction> command = NewAction("ExecuteCommand");
  // The clock is set to 07:00, so that the hour put into the text is known in advance.
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 7, 0, 0, 0);
  Supports<IBaseStringAction>(command)->SetData("SYSTEMLOG %h o'clock");
  command->Execute(0, 0);
  command->SetUseVariables(true);
  // The offset is in seconds and moves the time used for the variables: 07:00 plus 3600 s is
  // 08:00, so %h becomes 08, with its leading zero.
  command->Execute(0, 3600);
  EXPECT_EQ(fInstance->fRemoteController->Commands(),
            (std::vector<std::string>{"SYSTEMLOG %h o'clock", "SYSTEMLOG 08 o'clock"}));
}

TEST_F(CoreActionsTest, NestedListsRunWithTheSumOfTheOffsets) {
  TRef<IAction> container = NewAction("ActionContainer");
  // The container adds its own offset to the one it is called with, so the inner action sees 30 +
  // 10 = 40.
  container->SetTimeOffset(30);
  Supports<IActionListAction>(container)->GetActionList()->Add(TRef<IInterface>(Recording("inner")));
  container->Execute(2, 10);
  auto records = TActionRecorder::Get().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].TimeOffset, 40);
  // The playlist number given to the container is passed on to the inner action.
  EXPECT_EQ(records[0].Playlist, 2);
}

TEST_F(CoreActionsTest, AnEmergencyContainerRunsOnlyAfterAFailure) {
  // Builds a new container at each call, because both lists below need one of their own.
  auto emergencyList = [&] {
    TRef<IAction> container = NewAction("EmergencyActionContainer");
    TRef<IActionList> inner = Supports<IActionListAction>(container)->GetActionList();
    inner->Add(TRef<IInterface>(Recording("e1")));
    inner->Add(TRef<IInterface>(Recording("e2")));
    return container;
  };
  TRef<IActionList> calm = CreateActionList(Instance());
  calm->Add(TRef<IInterface>(Recording("ok")));
  calm->Add(TRef<IInterface>(emergencyList()));
  // Nothing before the emergency container has failed, so it is passed over and e1 and e2 leave no
  // record.
  calm->Execute(0, 0);
  EXPECT_EQ(TActionRecorder::Get().Names(), (std::vector<std::string>{"ok"}));

  // The recorder is shared, reached through Get(), and still holds the record of the first half.
  TActionRecorder::Get().Clear();
  TRef<IActionList> failing = CreateActionList(Instance());
  failing->Add(TRef<IInterface>(Recording("fail")));
  failing->Add(TRef<IInterface>(emergencyList()));
  // The recording action named fail makes the list fail at its first entry. The failure does not
  // leave Execute, or the test would end here; instead the emergency container runs its entries in
  // their order.
  failing->Execute(0, 0);
  EXPECT_EQ(TActionRecorder::Get().Names(), (std::vector<std::string>{"fail", "e1", "e2"}));
}

TEST_F(CoreActionsTest, ActionsOnPlaybackControlsNeedAnEngine) {
  std::string playlistFile = fInstance->fRoot / "empty.qxp";
  // An empty but loadable file. The playlist actions read their file first, and with a missing one
  // they would report a loading error instead of the missing engine.
  CreatePlaylist(Instance())->SaveToFile(playlistFile);
  // The exact message is compared for each ID, so an action that fails for some other reason, such
  // as missing data, is noticed as well. The trace names the ID.
  for (const char* id : {"PlayFile", "InsertFile", "PlayNetworkFile", "InsertNetworkFile", "PlayStream",
                         "InsertStream", "LoadPlaylist", "LoadAndPlayPlaylist", "InsertPlaylist",
                         "InsertAndPlayPlaylist", "AppendPlaylist", "AutomationOn", "AutomationOff",
                         "AutomationPlay", "AutomationNext", "AutomationStop"}) {
    SCOPED_TRACE(id);
    TRef<IAction> action = NewAction(id);
    // Playlist files are loaded before the target is looked up.
    if (std::string(id).find("Playlist") != std::string::npos)
      Supports<IBaseStringAction>(action)->SetData(playlistFile);
    try {
      action->Execute(0, 0);
      FAIL() << "ran without an engine";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "No engine attached to instance.");
    }
  }
  // An engine with two playlists, so number 5 is out of range while 1, used further down, is
  // valid.
  fInstance->fEngine = TRef<IEngine>(new TFakeEngine(2));
  TRef<IAction> on = NewAction("AutomationOn");
  on->SetPlaylist(5);
  try {
    on->Execute(0, 0);
    FAIL() << "ran on playlist 5 of 2";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid playlist 5");
  }
  // An engine that answers no control for a valid number: a failure is
  // never reported as success.
  on->SetPlaylist(1);
  EXPECT_EQ(ErrorOf(on), "Playlist 1 cannot be controlled");
}

// The slot is the start of the hour that the clock plus both offsets falls into. At 14:59:30 an
// offset of 60 s leads to 15:00:30 and so to 15:00. With a further -61 s it is 14:59:29, and the
// slot is 14:00.
TEST_F(CoreActionsTest, TheDatabaseHourFollowsTheOffsets) {
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 14, 59, 30, 0);
  TRef<IAction> action = NewAction("DatabaseLoadPlaylist");
  // The slot is asked of the class itself, not through an interface. The pointer does not own the
  // action; the reference above keeps it alive.
  auto* load = dynamic_cast<TBaseDatabasePlaylistAction*>(action.get());
  action->SetTimeOffset(60);
  EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", load->GetDatabasePlaylistSlot(0)), "15:00:00");
  EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", load->GetDatabasePlaylistSlot(-61)), "14:00:00");
  load->SetPlaylistOptions(TPlaylistActionOptions{paoNextPlaylist});
  // The option for the next playlist moves the slot on by one hour, from 15:00 to 16:00.
  EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", load->GetDatabasePlaylistSlot(0)), "16:00:00");
  action->SetTimeOffset(0);
  // Without the action's offset the clock is still in the hour of 14:00, and the option makes that
  // 15:00.
  EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", load->GetDatabasePlaylistSlot(0)), "15:00:00");
  // Without such a database the action fails.
  Supports<IDatabaseAction>(action)->SetDatabaseID("nowhere");
  try {
    // The lookup by ID fails, and the message carries the ID that was asked for.
    action->Execute(0, 0);
    FAIL() << "ran without a database";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown database: nowhere");
  }
}

TEST_F(CoreActionsTest, StreamAndNetworkFileActionsMakeTheirItems) {
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 9, 0, 0, 0);
  TRef<IAction> action = NewAction("InsertStream");
  auto* stream = dynamic_cast<TBaseStreamAction*>(action.get());
  stream->SetURL("http://radio/%h.mp3");
  stream->SetItemTitle("Radio");
  // With no duration set the action makes an item of the endless class. Variables are still off,
  // so the %h in the URL is kept as text.
  TRef<IPlaylistItem> endless = stream->CreateStreamItem(0);
  EXPECT_EQ(endless->GetObjectClassID(), "InfiniteStream");
  EXPECT_EQ(Supports<IStreamPlaylistItem>(endless)->GetURL(), "http://radio/%h.mp3");
  EXPECT_EQ(endless->GetTitle(), "Radio");
  stream->SetDuration(3600);
  action->SetUseVariables(true);
  // A duration changes the class of the item to a stream of known length. The offset also moves
  // the time for the URL: 09:00 plus 3600 s gives hour 10.
  TRef<IPlaylistItem> hour = stream->CreateStreamItem(3600);
  EXPECT_EQ(hour->GetObjectClassID(), "Stream");
  EXPECT_DOUBLE_EQ(hour->GetDuration(), 3600);
  EXPECT_EQ(Supports<IStreamPlaylistItem>(hour)->GetURL(), "http://radio/10.mp3");

  TRef<IAction> network = NewAction("PlayNetworkFile");
  auto* file = dynamic_cast<TBaseNetworkFileAction*>(network.get());
  file->SetURL("ftp://host/news.mp3");
  file->SetItemTitle("News");
  // The item carries the URL itself as its filename.
  TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(file->DoGetItem(0));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetFilename(), "ftp://host/news.mp3");
  EXPECT_EQ(item->GetTitle(), "News");
}

TEST_F(CoreActionsTest, FileAndPlaylistActionsReadTheirFiles) {
  std::string description = fInstance->fRoot / "jingle.txt";
  // The file is a text with a title line, not audio. The action turns it into an item that takes
  // its title from that line.
  WriteFileBytes(description, "#TITLE Station jingle\r\n");
  TRef<IAction> insert = NewAction("InsertFile");
  Supports<IBaseStringAction>(insert)->SetData(description);
  TRef<IPlaylistItem> item = dynamic_cast<TFileAction*>(insert.get())->CreateFileItem(0);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetTitle(), "Station jingle");

  TRef<IPlaylist> playlist = CreatePlaylist(Instance());
  playlist->Add(TRef<IInterface>(item));
  // A clone, so that the list holds two separate objects and not one item twice.
  playlist->Add(TRef<IInterface>(Supports<IPlaylistItem>(item->Clone())));
  std::string file = fInstance->fRoot / "hour.qxp";
  playlist->SaveToFile(file);
  TRef<IAction> load = NewAction("LoadPlaylist");
  Supports<IBaseStringAction>(load)->SetData(file);
  // The file is read directly, without executing the action, which would need an engine.
  EXPECT_EQ(dynamic_cast<TBasePlaylistAction*>(load.get())->LoadPlaylistFile(0)->GetCount(), 2);
  // A file that cannot be loaded fails the action with the loading error.
  Supports<IBaseStringAction>(load)->SetData(fInstance->fRoot / "missing.qxp");
  std::string error = ErrorOf(load);
  EXPECT_NE(error, "no error");
  // This instance has no engine. Getting that message would mean that the missing file had gone
  // unnoticed and the action had moved on to look for its target.
  EXPECT_NE(error, "No engine attached to instance.");
}

// Options and Entries describe the input, the other three what the finished playlist must look
// like. Timing is that of the first entry.
struct TFixTimeCase {
  std::vector<TPlaylistActionOption> Options;
  int Entries;
  int ExpectedCount;
  std::string FirstTitle;
  TTiming Timing;
};

// Works through how the options combine. A fixed time alone goes onto the first song, hard or
// soft. With the dummy option an extra entry is put in front and takes the timing, so two songs
// become three entries. An empty playlist stays empty and gets no dummy.
TEST_F(CoreActionsTest, TheOptionsShapeTheDatabasePlaylist) {
  const TDateTime slot = EncodeDateTime(2026, 1, 5, 15, 0, 0, 0);
  const std::vector<TFixTimeCase> cases = {
      {{}, 2, 2, "Song 1", timNormal},
      {{paoFixedTime}, 2, 2, "Song 1", timHard},
      {{paoFixedTime, paoSoftFixedTime}, 2, 2, "Song 1", timSoft},
      {{paoFixedTime, paoFixedTimeDummy}, 2, 3, "Top of the hour", timHard},
      {{paoFixedTime, paoFixedTimeDummy, paoSoftFixedTime}, 2, 3, "Top of the hour", timSoft},
      {{paoFixedTime, paoFixedTimeDummy}, 0, 0, "", timNormal},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    TRef<IAction> action = NewAction("DatabaseInsertPlaylist");
    auto* database = dynamic_cast<TBaseDatabasePlaylistAction*>(action.get());
    TPlaylistActionOptions options;
    // Options are collected one at a time because the row keeps them as a list, not as a set.
    for (auto o : cases[c].Options) options += o;
    database->SetPlaylistOptions(options);
    TRef<IPlaylist> playlist = CreatePlaylist(Instance());
    for (int i = 1; i <= cases[c].Entries; ++i) {
      TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(Instance(), "Silence");
      song->SetTitle("Song " + std::to_string(i));
      playlist->Add(TRef<IInterface>(song));
    }
    // Changes the given playlist in place, with slot as the time of the hour.
    database->FinishDatabasePlaylist(playlist, slot);
    ASSERT_EQ(playlist->GetCount(), cases[c].ExpectedCount);
    // The empty case ends here, since there is no first entry to look at.
    if (cases[c].ExpectedCount == 0) continue;
    TRef<IPlaylistItem> first = Supports<IPlaylistItem>(playlist->GetListItem(0));
    EXPECT_EQ(first->GetTitle(), cases[c].FirstTitle);
    EXPECT_EQ(first->GetTiming(), cases[c].Timing);
    // Entries with normal timing have no fixed time worth checking.
    if (cases[c].Timing != timNormal) {
      EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", first->GetFixTime()), "15:00:00");
    }
    // A count of 3 occurs in just the two rows with a dummy, so it serves as the sign that the
    // first entry is one.
    if (cases[c].ExpectedCount == 3) {
      EXPECT_EQ(first->GetObjectClassID(), "Dummy");
    }
  }
  // The dummy's title comes from the configuration.
  fInstance->fConfig->WriteString(MainConfigCategory, "Options", "FixTimeDummyTitle", "Hour top");
  TRef<IAction> action = NewAction("DatabaseAppendPlaylist");
  auto* database = dynamic_cast<TBaseDatabasePlaylistAction*>(action.get());
  // The dummy option is on as well, yet the empty hour still raises the error: a dummy does not
  // make up for missing content.
  database->SetPlaylistOptions(TPlaylistActionOptions{paoFixedTime, paoFixedTimeDummy, paoErrorIfEmpty});
  TRef<IPlaylist> playlist = CreatePlaylist(Instance());
  try {
    database->FinishDatabasePlaylist(playlist, slot);
    FAIL() << "an empty hour passed";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "The retrieved database playlist is empty.");
  }
  playlist->Add(TRef<IInterface>(CreatePlaylistItemByClassID(Instance(), "Silence")));
  // The same action and playlist work again once there is an entry. The dummy in front now has the
  // configured title, read after the setting was changed.
  database->FinishDatabasePlaylist(playlist, slot);
  EXPECT_EQ(Supports<IPlaylistItem>(playlist->GetListItem(0))->GetTitle(), "Hour top");
}

// A small HTTP server on 127.0.0.1: "/file.txt" is there, everything else is not.
class TTestHTTPServer {
 public:
  // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
  // tells which. The socket listens before the constructor returns, so a client that connects at
  // once is queued even if the thread has not reached accept yet.
  TTestHTTPServer() {
    fSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    listen(fSocket, 4);
    // Started last, in the body of the constructor. By then fSocket is set and the members
    // declared below fThread, which Serve uses, have been constructed.
    fThread = std::thread([this] { Serve(); });
  }
  // The shutdown wakes the thread out of accept, whose failure ends Serve. The join has to come
  // before the members go, because the thread uses them and a std::thread destroyed while still
  // joinable ends the program.
  ~TTestHTTPServer() {
    shutdown(fSocket, SHUT_RDWR);
    close(fSocket);
    fThread.join();
  }
  std::string URL(const std::string& iPath) const { return "http://127.0.0.1:" + std::to_string(fPort) + iPath; }
  // Returns a copy made under the lock, since the server thread may replace the text at the next
  // request.
  std::string LastRequest() {
    std::lock_guard g(fLock);
    return fLastRequest;
  }

 private:
  // Takes one client after the other until accept fails. It answers once and closes, matching the
  // Connection: close in its replies.
  void Serve() {
    for (;;) {
      int client = accept(fSocket, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      // A request may arrive in several pieces, so it reads on until the blank line that ends the
      // headers. A body is not waited for.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = recv(client, buffer, sizeof buffer, 0);
        // The client has closed or the read failed. Whatever has arrived by then is still recorded
        // and answered.
        if (got <= 0) break;
        request.append(buffer, size_t(got));
      }
      {
        std::lock_guard g(fLock);
        // Stored before the reply goes out, so a client that has its answer will find its own
        // request in LastRequest.
        fLastRequest = request;
      }
      // Searching backwards from position 0 can match just at the start, which makes this a prefix
      // test. The blank behind the name keeps longer paths out. The lengths 11 and 4 belong to the
      // bodies and must change with them.
      std::string reply = request.rfind("GET /file.txt ", 0) == 0
                              ? "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world"
                              : "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone";
      // With MSG_NOSIGNAL a client that has gone away makes send return an error instead of
      // raising SIGPIPE, which would end the test program.
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  int fSocket = -1;
  uint16_t fPort = 0;
  std::thread fThread;
  std::mutex fLock;
  std::string fLastRequest;
};

TEST_F(CoreActionsTest, DownloadsByHTTP) {
  TTestHTTPServer server;
  TRef<IDownloadFileAction> download = NewAction<IDownloadFileAction>("DownloadFile");
  std::string local = fInstance->fRoot / "file.txt";
  // The target already exists, so the download has to replace a file, not just create one.
  WriteFileBytes(local, "old");
  download->SetURL(server.URL("/file.txt"));
  download->SetLocalFilename(local);
  download->SetUser("user");
  download->SetPassword("pass");
  // The file and the log are read right after this call, so Execute must not return before the
  // download is done.
  download->Execute(0, 0);
  EXPECT_EQ(ReadFileBytes(local), "hello world");
  // Basic credentials of the action.
  EXPECT_NE(server.LastRequest().find("Authorization: Basic " + EncodeBase64("user:pass")), std::string::npos);
  std::vector<std::string> log = fInstance->LogMessages();
  // Counted before the failing request below, which may add messages of its own. The assertion
  // also protects the two accesses by index.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Downloading " + server.URL("/file.txt") + " to " + local);
  EXPECT_EQ(log[1], "Download of " + server.URL("/file.txt") + " finished");

  // A failed request keeps the old file.
  download->SetURL(server.URL("/missing.txt"));
  EXPECT_EQ(ErrorOf(TRef<IAction>(download)), "HTTP 404: Not Found");
  // The 404 reply has a body of its own, which must not end up in the local file. The partial file
  // beside it must be gone too.
  EXPECT_EQ(ReadFileBytes(local), "hello world");
  EXPECT_FALSE(std::filesystem::exists(local + ".part"));
}

TEST_F(CoreActionsTest, DownloadFailures) {
  TRef<IDownloadFileAction> download = NewAction<IDownloadFileAction>("DownloadFile");
  download->SetURL("http://127.0.0.1/x");
  // The URL is complete here, so the missing local name is the one thing wrong.
  EXPECT_EQ(ErrorOf(TRef<IAction>(download)), "No local filename was specified.");
  download->SetLocalFilename(fInstance->fRoot / "x");
  // Names under .invalid do not resolve, so a message about the protocol shows that the scheme was
  // judged and not the connection. It is tested with a well-known scheme and an outdated one.
  download->SetURL("https://example.invalid/x");
  EXPECT_EQ(ErrorOf(TRef<IAction>(download)), "Protocol not supported: https");
  download->SetURL("gopher://example.invalid/x");
  EXPECT_EQ(ErrorOf(TRef<IAction>(download)), "Protocol not supported: gopher");
  // Nobody listens on port 1 of this machine.
  download->SetURL("ftp://127.0.0.1:1/dir/x");
  EXPECT_EQ(ErrorOf(TRef<IAction>(download)), "FTP error");
  // None of the failures above may leave a file under the local name.
  EXPECT_FALSE(std::filesystem::exists(fInstance->fRoot / "x"));
}

TEST_F(CoreActionsTest, SerialSendsNeedAValidPort) {
  fInstance->StartSerialPorts();
  TRef<IAction> send = NewAction("ComPortSend");
  Supports<IComPortAction>(send)->SetPort("LPT1");
  Supports<IBaseStringAction>(send)->SetData("X");
  // The port name is refused when the action runs, not when it is set.
  EXPECT_EQ(ErrorOf(send), "Invalid port: LPT1");
  // Empty data sends nothing and needs no port.
  Supports<IBaseStringAction>(send)->SetData("");
  // The port is still the invalid LPT1. That this succeeds shows that empty data ends the action
  // before the port is looked at.
  EXPECT_EQ(ErrorOf(send), "no error");
}

}  // namespace
}  // namespace tessaron::test
