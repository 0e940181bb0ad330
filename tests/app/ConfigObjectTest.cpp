// Configured objects and their lists: enabling and activating, the restart
// on a changed value, the configuration values of each field kind, and lists
// made from numbered sections, a bad "Type" logged and skipped.
#include "support/FakeDatabase.h"
#include "app/ConfigObject.h"

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/ConfigObjectList.h"
#include "app/CrashReporter.h"
#include "app/DatabaseList.h"
#include "app/InstanceHelpers.h"
#include "app/StandardAttributes.h"
#include "app/InstanceFixture.h"
#include "app/Logger.h"
#include "app/RemoteController.h"
#include "framework/ConfigStringList.h"
#include "framework/SXMLDocument.h"
#include "framework/TimeHelpers.h"
#include "interfaces/AudioDevices.h"

namespace tessaron {
namespace {

using test::TInstanceFixture;

// What the test objects did, in order.
struct TCalls {
  // Held by both methods, so a hook running on another thread cannot change Items while a test
  // takes them.
  std::mutex Lock;
  std::vector<std::string> Items;
  void Add(const std::string& iCall) {
    std::lock_guard g(Lock);
    Items.push_back(iCall);
  }
  // Returns the entries and empties the list under one lock: no call is lost between the two
  // steps, and the next check sees just what happened since this one.
  std::vector<std::string> Take() {
    std::lock_guard g(Lock);
    return std::exchange(Items, {});
  }
};
// Shared by all tests of the process, which is why SetUp empties it.
TCalls gCalls;

// A remote without a device: its hooks write "<name> activate" and "<name> deactivate" to gCalls,
// so tests read the order of events from there and tell objects apart by fName. It has one
// persistent field of each of several kinds, to carry them through configuration values, XML and
// storage.
class TTestRemote : public TConfigObject, public virtual IRemote {
  // Ties each member to its configuration name and default; the defaults of Port and Gain equal
  // the member initialisers below. The two set fields differ in form: Markers becomes one on/off
  // value per element, such as CueIn=on, while Types is a single value listing the elements, such
  // as Types=Ramp1.
  TESSARON_PERSISTENT_FIELDS(
      TTestRemote, TConfigObject, PersistentField(&TTestRemote::fName, PersistentStringAttribute("Name", "")),
      PersistentField(&TTestRemote::fPort, PersistentIntegerAttribute("Port", 7)),
      PersistentField(&TTestRemote::fGain, PersistentFloatAttribute("Gain", 1.0)),
      PersistentField(&TTestRemote::fKind, PersistentEnumAttribute("Kind", "Playback")),
      PersistentField(&TTestRemote::fMarkers, PersistentEnumSetAttribute("Markers", "", "")),
      PersistentField(&TTestRemote::fTypes, PersistentEnumSetListAttribute("Types", "")),
      PersistentField(&TTestRemote::fStart, PersistentDateTimeAttribute("Start", 0)),
      PersistentField(&TTestRemote::fDelay, PersistentTimeValueAttribute("Delay", 0)),
      PersistentField(&TTestRemote::fPassword, PersistentPasswordAttribute("Password", "")),
      PersistentField(&TTestRemote::fLines, PersistentStringsAttribute("Lines", "Line")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TTestRemote, .ID = "TestRemote", .Description = "Test remote");
  // fLines is created here, so a test can add to it at once without a null check.
  explicit TTestRemote(const TRef<IInstanceData>& iInstance)
      : TConfigObject(iInstance), fLines(new TStringsAdapter()) {}

  // Reports a change just when the value differs, so setting the same port again causes no
  // restart. The pair of BeginUpdate and EndUpdate nests: inside an outer update the restart waits
  // until the outer EndUpdate.
  void SetPort(int32_t iValue) {
    BeginUpdate();
    if (iValue != fPort) {
      fPort = iValue;
      ConfigValuesChanged();
    }
    EndUpdate();
  }
  // Takes effect at the next activation; an object already working is not touched.
  void SetFailing(bool iValue) { fFailing = iValue; }
  // Input turned into a command, as a remote reports it.
  void Send(const std::string& iCommand) { NotifyObserversWithData("REMOTE_COMMAND", {TVariant(iCommand)}); }

  std::string fName;
  int32_t fPort = 7;
  double fGain = 1.0;
  TAudioDeviceType fKind = adtPlayback;
  TCuePositionTypes fMarkers;
  TCuePositionTypes fTypes;
  TDateTime fStart = 0;
  double fDelay = 0;
  std::string fPassword;
  TRef<IStrings> fLines;

 protected:
  void DoActivate() override {
    // Thrown before the call is recorded, so a failed activation leaves no entry in gCalls.
    if (fFailing) throw EMessage("no device");
    gCalls.Add(fName + " activate");
  }
  void DoDeactivate() override { gCalls.Add(fName + " deactivate"); }
  std::string DoGetCaption() override { return fName; }

 private:
  bool fFailing = false;
};

// Same fields and hooks under another class ID, which gives the lists a second class to choose by
// "Type".
class TOtherRemote : public TTestRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOtherRemote, .ID = "OtherRemote");
  using TTestRemote::TTestRemote;
};

// Gives a null reference when the object is of another class, so callers that dereference the
// result rely on knowing what the section created.
TRef<TTestRemote> AsTestRemote(const TRef<IInterface>& iObject) {
  return TRef<TTestRemote>(dynamic_cast<TTestRemote*>(iObject.get()));
}

using test::LogMessages;

// Compares the complete message text; a message that merely contains iText does not count.
bool Logged(const TRef<IInstanceData>& iInstance, const std::string& iText) {
  auto messages = LogMessages(iInstance);
  return std::find(messages.begin(), messages.end(), iText) != messages.end();
}

class ConfigObjectTest : public ::testing::Test {
 protected:
  // Objects deactivate when destroyed, so the end of the preceding test may have left entries
  // behind.
  void SetUp() override { gCalls.Take(); }
  void TearDown() override { fixture.Release(); }

  // An instance whose factory knows the remote classes iClasses ("TestRemote", "OtherRemote").
  TRef<TTessaronInstance>& NewInstance(std::vector<std::string> iClasses = {"TestRemote", "OtherRemote"}) {
    TInstanceServiceCreators creators;
    AddAppServiceCreators(creators);
    // The class list is captured by value, so the callback does not depend on the lifetime of the
    // parameter.
    creators.Factory = [iClasses](const TRef<IInstanceData>& iInstance) {
      auto factory = MakeRef<test::TFakeFactory>(iInstance.get());
      for (const std::string& id : iClasses) {
        // Whatever is not "TestRemote" registers TOtherRemote; a misspelt ID in a test would not
        // be reported here.
        const TInstanceObjectClass& c = id == "TestRemote" ? ClassOf<TTestRemote>() : ClassOf<TOtherRemote>();
        factory->RegisterClass(IRemote::IID, c.CreateAdapter(), 0);
      }
      return TRef<IFactory>(factory);
    };
    return fixture.New(creators);
  }
  // Needs NewInstance first, as the object is created for the fixture's instance. The name is
  // assigned to the field directly, without BeginUpdate or ConfigValuesChanged, so naming an
  // object announces nothing.
  TRef<TTestRemote> NewRemote(const std::string& iName) {
    TRef<TTestRemote> remote = CreateObject<TTestRemote>(TRef<IInstanceData>(fixture.Instance()));
    remote->fName = iName;
    return remote;
  }

  TInstanceFixture fixture;
};

TEST_F(ConfigObjectTest, WorksOnlyWhileActiveAndEnabled) {
  NewInstance();
  auto remote = NewRemote("R");
  EXPECT_TRUE(remote->GetEnabled());
  EXPECT_FALSE(remote->GetActive());
  remote->SetEnabled(false);  // idle: no hook
  remote->SetActive(true);    // still idle
  EXPECT_TRUE(gCalls.Take().empty());
  // From here both flags are set, and the hook runs for the first time. The next calls give:
  // nothing, deactivate, activate, and SetActive(false) the last deactivate, which makes the four
  // entries expected below.
  remote->SetEnabled(true);
  remote->SetEnabled(true);  // unchanged: nothing
  remote->SetEnabled(false);
  remote->SetEnabled(true);
  remote->SetActive(false);
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"R activate", "R deactivate", "R activate", "R deactivate"}));
}

TEST_F(ConfigObjectTest, AFailingActivationRollsBackAndIsLogged) {
  auto& instance = NewInstance();
  auto remote = NewRemote("Broken");
  remote->SetFailing(true);
  // Attached before the first attempt, so that an announcement made by a failed activation would
  // be collected and break the count of two below.
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(remote)};
  remote->SetActive(true);
  EXPECT_FALSE(remote->GetActive());
  remote->SetActive(false);  // equal to the rolled-back state: nothing
  // The rollback left the object inactive, so this is a real second attempt and it fails like the
  // first.
  remote->SetActive(true);
  remote->SetFailing(false);
  remote->SetEnabled(false);  // not active: no hook, the flag changes
  EXPECT_FALSE(remote->GetEnabled());
  EXPECT_TRUE(Logged(TRef<IInstanceData>(instance), "Error (de-)activating object \"Broken\": no device"));
  // An EMessage is logged with its text but does not produce a bug report.
  EXPECT_FALSE(Logged(TRef<IInstanceData>(instance), "Bug report saved as " + GetBugReportFile()));
  // Differs from the default 7, so it counts as a change and is announced even though the object
  // is not working.
  remote->SetPort(99);
  // The failed activations announced nothing: the first change is the
  // enabled flag (bit 2), the next the value (bit 4).
  ASSERT_TRUE(collector.Log().WaitFor(2));
  auto messages = collector.Log().Messages();
  // An assertion that ends the test, because the two lines below index the messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->GetData(0).AsInteger(), 2);
  EXPECT_EQ(messages[1]->GetData(0).AsInteger(), 4);
}

TEST_F(ConfigObjectTest, AChangedValueRestartsAWorkingObjectOnceAtTheEndOfTheUpdate) {
  NewInstance();
  auto remote = NewRemote("R");
  remote->SetActive(true);
  gCalls.Take();
  // The outer update: the calls inside open and close their own, but the count returns to zero at
  // the EndUpdate below.
  remote->BeginUpdate();
  remote->SetPort(10);
  remote->SetPort(11);
  // Writes back the values just read, so it adds no change of its own; it checks that SetConfig
  // keeps to the running update too.
  remote->SetConfig(remote->GetConfig());
  remote->EndUpdate();
  // The port went from 7 to 10 to 11, yet there is a single restart, in the order deactivate, then
  // activate.
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"R deactivate", "R activate"}));
  remote->SetEnabled(false);
  gCalls.Take();
  remote->SetPort(12);  // idle: no restart
  EXPECT_TRUE(gCalls.Take().empty());
}

TEST_F(ConfigObjectTest, DestroyingAWorkingObjectDeactivatesIt) {
  NewInstance();
  auto remote = NewRemote("Gone");
  remote->SetActive(true);
  gCalls.Take();
  // Drops the last reference, which destroys the object.
  remote = nullptr;
  // The entry comes from the override in TTestRemote, so the hook ran while that part of the
  // object still existed; a virtual call from a base destructor would no longer reach it.
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"Gone deactivate"}));
}

TEST_F(ConfigObjectTest, ConfigurationValuesOfEachFieldKind) {
  NewInstance();
  auto remote = NewRemote("Studio A");
  // The fields are set directly, and to values other than their defaults, so that the copy further
  // down cannot match by accident.
  remote->fPort = 9300;
  remote->fGain = 0.5;
  remote->fKind = adtRecording;
  remote->fMarkers = TCuePositionTypes{ptCueIn, ptFadeOut};
  remote->fTypes = TCuePositionTypes{ptRamp1};
  remote->fStart = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  remote->fDelay = 90.5;
  remote->fPassword = "secret";
  remote->fLines->Add("not carried");
  TRef<IConfigValues> values = remote->GetConfig();
  EXPECT_EQ(values->ReadString("Enabled", ""), "on");
  EXPECT_EQ(values->ReadString("Name", ""), "Studio A");
  EXPECT_EQ(values->ReadString("Port", ""), "9300");
  EXPECT_EQ(values->ReadString("Gain", ""), "0.5");
  EXPECT_EQ(values->ReadString("Kind", ""), "Recording");
  // The set is spread over one value per element under the element's own name; those not in the
  // set are written as "off" rather than left out.
  EXPECT_EQ(values->ReadString("CueIn", ""), "on");
  EXPECT_EQ(values->ReadString("FadeIn", ""), "off");
  EXPECT_EQ(values->ReadString("Types", ""), "Ramp1");
  EXPECT_EQ(values->ReadString("Start", ""), "2024-03-05T07:08:09");
  // Seconds with three decimals, so 90.5 becomes "90.500".
  EXPECT_EQ(values->ReadString("Delay", ""), "90.500");
  // The password is written as base64 behind a prefix naming the encoding; c2VjcmV0 is "secret".
  EXPECT_EQ(values->ReadString("Password", ""), "base64:c2VjcmV0");
  // -1 means the name does not occur: a field holding a string list is not part of the
  // configuration values.
  EXPECT_EQ(values->IndexOfName("Lines"), -1);

  auto copy = NewRemote("");
  copy->SetConfig(values);
  // Comparing the whole text checks all values and their order in one go, including those not read
  // singly above.
  EXPECT_EQ(copy->GetConfig()->GetText(), values->GetText());
  EXPECT_EQ(copy->fLines->GetCount(), 0);

  // Text that does not convert leaves the field as it is.
  TRef<IConfigValues> bad(new TConfigStringList());
  // An unknown enum name, a text that is no date and an empty number: three ways for a conversion
  // to fail. The copy still holds the values loaded before, so a reset to the defaults would show
  // below.
  bad->SetText("Kind=Speaker\r\nStart=yesterday\r\nDelay=\r\n");
  copy->SetConfig(bad);
  EXPECT_EQ(copy->fKind, adtRecording);
  EXPECT_EQ(copy->fStart, remote->fStart);
  EXPECT_DOUBLE_EQ(copy->fDelay, 90.5);
}

TEST_F(ConfigObjectTest, AClearedTextStaysClearedThroughTheConfigurationValues) {
  NewInstance();
  auto remote = NewRemote("");
  auto copy = NewRemote("Initial");
  // The empty name has to travel as a value that is present but empty. Were it left out, the copy
  // would have nothing to load and would keep "Initial".
  copy->SetConfig(remote->GetConfig());
  EXPECT_EQ(copy->fName, "");
}

TEST_F(ConfigObjectTest, XMLAndKeyValueFormsGoThroughTheConfigurationValues) {
  NewInstance();
  auto remote = NewRemote("X");
  // Not the default 7, so finding 1 after loading proves that the value was carried over.
  remote->fPort = 1;
  TRef<ISXMLDocument> document = remote->GetXMLDoc();
  TRef<ISXMLNode> root = document->GetDocumentElement();
  // In XML the class ID is an attribute of the root and the values are child nodes; in the stored
  // form below the ID is found under "Type", next to the values.
  EXPECT_EQ(root->GetAttribute("Class"), "TestRemote");
  EXPECT_EQ(root->SelectNode("Port")->GetNodeText(), "1");
  EXPECT_EQ(root->SelectNode("Name")->GetNodeText(), "X");
  auto loaded = NewRemote("");
  loaded->LoadFromXML(root);
  EXPECT_EQ(loaded->fName, "X");
  EXPECT_EQ(loaded->fPort, 1);

  TRef<IPersistentObject> stored = remote->Save(0)->AsObject();
  EXPECT_EQ(stored->FindString("Type", ""), "TestRemote");
  EXPECT_EQ(stored->FindString("Port", ""), "1");
  auto fromStorage = NewRemote("");
  fromStorage->Load(TRef<IPersistentStorage>(stored));
  EXPECT_EQ(fromStorage->fPort, 1);
  EXPECT_EQ(fromStorage->fName, "X");

  auto assigned = NewRemote("");
  // Copies the values from object to object without the test handling a document or storage in
  // between.
  assigned->Assign(TRef<ISerializable>(remote));
  EXPECT_EQ(assigned->fName, "X");
}

// ---- Lists ---------------------------------------------------------------------------

TEST_F(ConfigObjectTest, ABadTypeIsLoggedAndSkippedAndTheOtherSectionsLoad) {
  // Two good sections around two bad ones: Remote1 names an unregistered class, and Remote2 has no
  // type while two classes are registered, so none can be chosen for it.
  fixture.WriteConfig("remote",
                      "[Remote0]\nType=TestRemote\nName=First\n"
                      "[Remote1]\nType=NoSuchRemote\nName=Bad\n"
                      "[Remote2]\nName=Untyped\n"
                      "[Remote3]\nType=OtherRemote\nName=Third\nEnabled=off\n");
  auto& instance = NewInstance();
  instance->Initialize();
  TRef<IRemoteController> remotes = instance->GetRemoteController();
  ASSERT_EQ(remotes->GetCount(), 2);
  EXPECT_EQ(remotes->GetItem(0)->GetCaption(), "First");
  // Skipped sections leave no gap: the object of [Remote3] is entry 1 of the list.
  EXPECT_EQ(remotes->GetItem(1)->GetCaption(), "Third");
  EXPECT_FALSE(remotes->GetItem(1)->GetEnabled());
  TRef<IInstanceData> data(instance);
  EXPECT_TRUE(Logged(data, "Error creating object NoSuchRemote: Unknown class: NoSuchRemote"));
  // With no type given, the place of the class name in the message is empty, hence the blank
  // before the colon.
  EXPECT_TRUE(Logged(data, "Error creating object : Type is not specified."));
  // Made inactive: nothing was activated.
  EXPECT_TRUE(gCalls.Take().empty());

  // Saved again: "Type" first, then the object's own values; loaded into a
  // new list the same objects come back in the same order.
  TRef<IConfigValuesList> saved = remotes->GetConfig();
  ASSERT_EQ(saved->GetCount(), 2);
  // Entries are "name=value" lines; "Type" has to be there because with two classes registered a
  // section without it would be skipped on loading.
  EXPECT_EQ(saved->GetItem(0)->GetItem(0), "Type=TestRemote");
  EXPECT_EQ(saved->GetItem(1)->GetItem(0), "Type=OtherRemote");
  // A list created directly instead of taken from the controller, so the controller's own entries
  // stay as they are.
  TRef<TRemoteList> copy = CreateObject<TRemoteList>(data);
  copy->SetConfig(saved);
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->GetItem(1)->GetObjectClassID(), "OtherRemote");
  EXPECT_EQ(copy->GetItem(1)->GetCaption(), "Third");
}

TEST_F(ConfigObjectTest, ASectionWithoutTypeLoadsWhenOneClassIsRegistered) {
  fixture.WriteConfig("remote", "[Remote0]\nName=Only\n");
  // With a single registered class there is nothing to choose between, so the missing "Type" is no
  // error, unlike in the test above.
  auto& instance = NewInstance({"TestRemote"});
  instance->Initialize();
  ASSERT_EQ(instance->GetRemoteController()->GetCount(), 1);
  EXPECT_EQ(instance->GetRemoteController()->GetItem(0)->GetCaption(), "Only");
}

TEST_F(ConfigObjectTest, AnActiveListActivatesWhatItLoadsAndAPassiveListNothing) {
  auto& instance = NewInstance();
  TRef<IInstanceData> data(instance);
  TRef<TConfigStringListList> config = MakeRef<TConfigStringListList>();
  for (const char* text : {"Type=TestRemote\r\nName=A\r\n", "Type=TestRemote\r\nName=B\r\nEnabled=off\r\n"}) {
    TRef<IConfigValues> values(new TConfigStringList());
    values->SetText(text);
    config->Add(TRef<IInterface>(values));
  }
  TRef<TRemoteList> active = CreateObject<TRemoteList>(data);
  // Activated while still empty; the entries loaded next take over the state of the list.
  active->SetActive(true);
  active->SetConfig(TRef<IConfigValuesList>(config));
  // B is disabled and so does not run its hook, although the list has set it active.
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"A activate"}));
  EXPECT_TRUE(active->GetItem(1)->GetActive());  // active, though disabled

  // CreateEmpty returns a list without the entries and without the active state of its source.
  // Supports gives null when the interface is missing, so the result is asserted before use.
  TRef<IRemoteList> passive = Supports<IRemoteList>(active->CreateEmpty());
  ASSERT_TRUE(passive);
  passive->SetConfig(TRef<IConfigValuesList>(config));
  EXPECT_TRUE(gCalls.Take().empty());
  EXPECT_FALSE(passive->GetItem(0)->GetActive());

  // Removing an entry of the active list deactivates it; so does switching the list off.
  active->Delete(0);
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"A deactivate"}));
  // After the deletion B is entry 0. It is already active, so enabling it runs the activation at
  // once, and switching the list off then deactivates it.
  active->GetItem(0)->SetEnabled(true);
  active->SetActive(false);
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"B activate", "B deactivate"}));
}

// ---- The remote controller -----------------------------------------------------------

class RemoteControllerTest : public ConfigObjectTest {
 protected:
  // iCount is the number of messages of all types to wait for, whereas the result holds just the
  // texts of the EXECUTE messages. If the wait fails the test is marked as failed, but what has
  // arrived is still returned for comparison.
  std::vector<std::string> Executed(test::TCollector& iCollector, size_t iCount) {
    EXPECT_TRUE(iCollector.Log().WaitFor(iCount));
    std::vector<std::string> result;
    for (auto& m : iCollector.Log().Messages())
      if (m->GetMessageType() == "EXECUTE") result.push_back(m->GetData(0).AsString());
    return result;
  }
};

TEST_F(RemoteControllerTest, APartedCommandReachesObserversAsExecuteMessagesInOrder) {
  auto& instance = NewInstance();
  TRef<IRemoteController> controller = instance->GetRemoteController();
  // Attached before the command is given, so that the first message is not missed.
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(controller)};
  controller->ExecuteCommand("A;B");
  EXPECT_EQ(Executed(collector, 2), (std::vector<std::string>{"A", "B"}));
}

TEST_F(RemoteControllerTest, PartsAreTrimmedAndEmptyPartsLeftOut) {
  struct TCase {
    const char* Command;
    std::vector<std::string> Parts;
  };
  // Blanks are trimmed at both ends of a part and kept inside it. In "A; \t ;B" the middle part is
  // blank and tab, trims to nothing and is dropped, leaving A and B; a command of blanks or
  // separators alone gives no parts.
  for (const TCase& c : {TCase{"  PLAYER 1-1 START ;  PLAYER 1-2 START  ", {"PLAYER 1-1 START", "PLAYER 1-2 START"}},
                         TCase{"ON AIR ;NEXT", {"ON AIR", "NEXT"}}, TCase{"A;", {"A"}}, TCase{";A", {"A"}},
                         TCase{"A;;B", {"A", "B"}}, TCase{"A; \t ;B", {"A", "B"}}, TCase{"   ", {}},
                         TCase{"", {}}, TCase{";", {}}}) {
    // Adds the command text to a failure message, as all cases share the one comparison below.
    SCOPED_TRACE(c.Command);
    EXPECT_EQ(SplitTextCommand(c.Command), c.Parts);
  }
}

TEST_F(RemoteControllerTest, ARemotesCommandIsExecutedByTheController) {
  fixture.WriteConfig("remote", "[Remote0]\nType=TestRemote\nName=Desk\n");
  auto& instance = NewInstance();
  instance->Initialize();
  TRef<IRemoteController> controller = instance->GetRemoteController();
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(controller)};
  // The whole path: the remote sends REMOTE_COMMAND with the unsplit text, the controller, which
  // holds the remote as an entry, splits it and announces one EXECUTE message per part.
  AsTestRemote(controller->GetItem(0))->Send("PLAYER 1-1 START;PLAYER 1-2 STOP");
  EXPECT_EQ(Executed(collector, 2), (std::vector<std::string>{"PLAYER 1-1 START", "PLAYER 1-2 STOP"}));
}

TEST_F(RemoteControllerTest, TheInstanceActsOnItsOwnWords) {
  auto& instance = NewInstance();
  instance->Initialize();
  // Observes the instance and not the controller, because the change of state is announced by the
  // instance.
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance)};
  instance->GetRemoteController()->ExecuteCommand("ON AIR ;NEXT");
  // Waits for the announcement first; the flag is read once the command is known to have been
  // acted on.
  ASSERT_TRUE(collector.WaitForType("INSTANCE_ONAIRCHANGE"));
  EXPECT_TRUE(instance->GetOnAir());
}

TEST_F(RemoteControllerTest, PFLIsAnnouncedWhenTheFirstSourceOpensAndTheLastCloses) {
  auto& instance = NewInstance();
  TRef<IRemoteController> controller = instance->GetRemoteController();
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(controller)};
  // The count runs 1, 2, 1, 0. The steps from 0 to 1 and from 1 to 0 send a message; those between
  // 1 and 2 are silent, so two sources make one PFL_ON and one PFL_OFF.
  controller->BeginPFL();
  controller->BeginPFL();
  controller->EndPFL();
  EXPECT_EQ(controller->GetPFLCount(), 1);
  controller->EndPFL();
  EXPECT_EQ(controller->GetPFLCount(), 0);
  ASSERT_TRUE(collector.Log().WaitFor(2));
  EXPECT_EQ(collector.Types(), (std::vector<std::string>{"PFL_ON", "PFL_OFF"}));
}

TEST_F(RemoteControllerTest, AnUnmatchedEndKeepsTheCountAtZero) {
  auto& instance = NewInstance();
  TRef<IRemoteController> controller = instance->GetRemoteController();
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(controller)};
  // Ending without a beginning neither lowers the count nor sends PFL_OFF. If it went to -2 here,
  // the BeginPFL below would reach -1 instead of 1.
  controller->EndPFL();
  controller->EndPFL();
  EXPECT_EQ(controller->GetPFLCount(), 0);
  controller->BeginPFL();
  EXPECT_EQ(controller->GetPFLCount(), 1);
  controller->EndPFL();
  ASSERT_TRUE(collector.Log().WaitFor(2));
  EXPECT_EQ(collector.Types(), (std::vector<std::string>{"PFL_ON", "PFL_OFF"}));
}

TEST_F(RemoteControllerTest, TheWorkingCopyOfTheControllerIsAPassiveRemoteList) {
  auto& instance = NewInstance();
  // The copy keeps the list side of the controller and drops the rest: it can be filled and edited
  // like a list of remotes but takes no commands.
  TRef<IBaseList> copy = instance->GetRemoteController()->CreateEmpty();
  EXPECT_TRUE(Supports<IRemoteList>(copy));
  EXPECT_FALSE(Supports<IRemoteController>(copy));
  EXPECT_TRUE(dynamic_cast<TConfigObjectList*>(copy.get())->IsPassive());
}


// ---- Databases and clients -----------------------------------------------------------

class TTestDatabase : public test::TFakeDatabaseBase {
  TESSARON_PERSISTENT_FIELDS(TTestDatabase, test::TFakeDatabaseBase,
                             PersistentField(&TTestDatabase::fName, PersistentStringAttribute("Name", "")),
                             PersistentField(&TTestDatabase::fID, PersistentStringAttribute("ID", "")),
                             PersistentField(&TTestDatabase::fReachable, PersistentOnOffAttribute("Reachable", true)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TTestDatabase, .ID = "TestDatabase");
  using test::TFakeDatabaseBase::TFakeDatabaseBase;
  void SetActiveSync() override {
    // Recorded before the check, so an attempt that fails shows in gCalls too.
    gCalls.Add(fName + " connect");
    if (!fReachable) throw EMessage("host unreachable");
    // Reached on success alone; after the exception it is left to the caller whether the database
    // becomes active.
    SetActive(true);
  }
  std::string GetUniqueID() override { return fID; }
  // Null until a test sets it, so code merging the attributes must pass over databases that have
  // none.
  TRef<IStandardAttributeList> GetStandardAttributes() override { return fAttributes; }
  TDatabaseCapabilities GetCapabilities() override { return {}; }
  TRef<IPlaylistItem> ReverseLookup(const std::string&) override { return {}; }
  TRef<IPlaylist> GetPlaylist(TDateTime, int32_t) override { return {}; }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override { throw EMessage("No item " + iID); }
  void SavePlaylistItem(const TRef<IPlaylistItem>&) override {}
  void Change() { NotifyObserversWithData("DATABASE_CHANGE", {TVariant(uint32_t(1))}); }

 protected:
  std::string DoGetCaption() override { return fName; }

 private:
  std::string fName;
  std::string fID;
  bool fReachable = true;

 public:
  TRef<IStandardAttributeList> fAttributes;
};

TEST_F(ConfigObjectTest, DatabasesConnectInTurnAndAreFoundByUniqueID) {
  // One reachable database, one that fails to connect and one that is disabled. A single class is
  // registered below, so the sections need no "Type".
  fixture.WriteConfig("database",
                      "[Database0]\nName=Local\nID=local-1\n"
                      "[Database1]\nName=Server\nReachable=off\n"
                      "[Database2]\nName=Off\nEnabled=off\nID=\n");
  TInstanceServiceCreators creators;
  AddAppServiceCreators(creators);
  creators.Factory = [](const TRef<IInstanceData>& iInstance) {
    auto factory = MakeRef<test::TFakeFactory>(iInstance.get());
    factory->RegisterClass(IDatabase::IID, ClassOf<TTestDatabase>().CreateAdapter(), 0);
    return TRef<IFactory>(factory);
  };
  auto& instance = fixture.New(creators);
  instance->Initialize();
  TRef<IDatabaseList> databases = instance->GetDatabases();
  ASSERT_EQ(databases->GetCount(), 3);
  databases->ConnectAllSync();
  // In list order, and the failure of Server does not stop the call. "Off" is missing because it
  // is disabled.
  EXPECT_EQ(gCalls.Take(), (std::vector<std::string>{"Local connect", "Server connect"}));
  EXPECT_TRUE(databases->GetItem(0)->GetActive());
  // The failed one goes on connecting in the background.
  EXPECT_TRUE(databases->GetItem(1)->GetActive());
  EXPECT_TRUE(Logged(TRef<IInstanceData>(instance), "Error connecting to database Server: host unreachable"));
  EXPECT_EQ(databases->FindByUniqueID("local-1")->GetCaption(), "Local");
  // Two of the databases have no ID, yet searching for an empty one finds neither.
  EXPECT_FALSE(databases->FindByUniqueID(""));
  // IDs are compared with case.
  EXPECT_FALSE(databases->FindByUniqueID("LOCAL-1"));

  // The standard attributes of the instance with those of the databases merged in.
  auto own = CreateObject<TStandardAttribute>(TRef<IInstanceData>(instance));
  own->SetName("Genre");
  instance->GetStandardAttributes()->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(own.get())));
  auto extra = CreateObject<TStandardAttributeList>(TRef<IInstanceData>(instance));
  // "genre" differs from the instance's own "Genre" in case alone and must not appear twice;
  // "Mood" is new and must be added.
  for (const char* name : {"genre", "Mood"}) {
    auto attribute = CreateObject<TStandardAttribute>(TRef<IInstanceData>(instance));
    attribute->SetName(name);
    extra->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get())));
  }
  // Given to the disabled database: its attributes are merged in all the same. The other two still
  // return null.
  dynamic_cast<TTestDatabase*>(databases->GetItem(2).get())->fAttributes = TRef<IStandardAttributeList>(extra);
  TRef<IStandardAttributeList> merged = GetMergedStandardAttributes(TRef<IInstanceData>(instance));
  // The instance's names come first and keep their spelling, followed by what the database adds.
  EXPECT_EQ(merged->GetNames()->GetCommaText(), "Genre,Mood");
  // Merging builds a list of its own; the instance's list still has its single entry.
  EXPECT_EQ(instance->GetStandardAttributes()->GetCount(), 1);

  // A database's change is a change of its entry.
  test::TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(databases)};
  // The observer is attached to the list, so the list has to pass on the DATABASE_CHANGE of its
  // entry as a LIST_ITEMCHANGE.
  dynamic_cast<TTestDatabase*>(databases->GetItem(0).get())->Change();
  ASSERT_TRUE(collector.WaitForType("LIST_ITEMCHANGE"));
}

TEST(ClientListTest, WeakEntriesComeFirstAndRemoveTakesOneOfEach) {
  auto list = MakeRef<TClientList>();
  // Client lists serve as entries here merely because they are reference-counted objects that can
  // be told apart.
  auto a = MakeRef<TClientList>(), b = MakeRef<TClientList>(), c = MakeRef<TClientList>();
  // The strong entry goes in first and still ends up last. The weak ones develop as b, then c b,
  // then c b a; the strong a follows, which gives c, b, a, a.
  list->AddStrong(TRef<IInterface>(a));
  list->Add(TRef<IInterface>(b));
  list->Insert(0, TRef<IInterface>(c));
  list->Add(TRef<IInterface>(a));
  ASSERT_EQ(list->GetCount(), 4);
  EXPECT_TRUE(SameObject(list->GetItem(0), TRef<IInterface>(c)));
  EXPECT_TRUE(SameObject(list->GetItem(1), TRef<IInterface>(b)));
  EXPECT_TRUE(SameObject(list->GetItem(2), TRef<IInterface>(a)));
  EXPECT_TRUE(SameObject(list->GetItem(3), TRef<IInterface>(a)));
  EXPECT_EQ(list->Clone()->GetCount(), 4);
  EXPECT_EQ(list->CloneStrong().size(), 4u);
  // Takes the weak and the strong a in one call, leaving c and b.
  list->Remove(TRef<IInterface>(a));
  EXPECT_EQ(list->GetCount(), 2);
  // The index equals the count, the first one out of range; it throws instead of returning null.
  EXPECT_THROW(list->GetItem(2), EListError);
  // Weak entries hold no reference.
  EXPECT_EQ(b->RefCount(), 1);
}

}  // namespace
}  // namespace tessaron
