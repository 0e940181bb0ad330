/*
 * Checks how audio nodes, which are named slots such as a player or its pre-listen, resolve to
 * devices. A test builds an instance with fake devices, registers nodes, sets assignments and
 * compares the ID of the device each node answers with. A look-up tries the node's own assignment,
 * then the chain of default nodes, then the default device of the type. NewInstance must run, or a
 * test must set config itself, before the look-up helpers are called, and configuration files must
 * be written before the instance is created. The remaining tests cover region nodes, removal by
 * prefix, change messages, list comparison and locking between two threads.
 */
#include "app/AudioDeviceConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/AudioDeviceList.h"
#include "app/InstanceFixture.h"
#include "framework/StringsAdapter.h"
#include "interfaces/Logger.h"
#include "interfaces/Streaming.h"

namespace tessaron {
namespace {

using test::TCollector;
using test::TFakeNoAudioPlaybackDevice;
using test::TFakeNoAudioRecordDevice;
using test::TFakeCardPlaybackDevice;
using test::TFakeRecordDevice;
using test::TInstanceFixture;

// The nodes that the players, the cartwall and the modules register.
void AddSystemNodes(IAudioDeviceConfig& iConfig) {
  // IDs count from 0 and paths from 1, so player 3 is "Player0_3" under "Playlist 1\Player 4".
  // Twelve players are needed so that Player0_10 and Player0_11 exist beside Player0_1, which the
  // removal test relies on.
  for (int player = 0; player < 12; ++player) {
    std::string id = "Player0_" + std::to_string(player);
    std::string path = "Playlist 1\\Player " + std::to_string(player + 1);
    iConfig.AddNode(adtPlayback, id, "Default", path + "\\Playback", IPlaybackDevice::IID, true);
    // The default of a pre-listen node is its player's node, not "Default", so an assignment of
    // the player reaches the pre-listen too.
    iConfig.AddNode(adtPlayback, id + "_PFL", id, path + "\\PFL", IPlaybackDevice::IID, true);
  }
  iConfig.AddNode(adtPlayback, "Cartwall", "Default", "Cartwall\\Playback", IPlaybackDevice::IID, true);
  iConfig.AddNode(adtPlayback, "Cartwall_PFL", "Cartwall", "Cartwall\\PFL", IPlaybackDevice::IID, true);
  // No node is registered under the ID "PFL", so this default leads out of the chain and the
  // look-up has to end at the default device.
  iConfig.AddNode(adtPlayback, "CueEditor", "PFL", "PFL\\Cue Editor", IPlaybackDevice::IID, true);
  iConfig.AddNode(adtPlayback, "VT_PlayerA", "Default", "Voice Tracking\\Player A", IPlaybackDevice::IID, true);
  iConfig.AddNode(adtRecording, "VT_Mic", "Default", "Voice Tracking\\Mic Input", IBassRecordDevice::IID, false);
  // "NOAUDIO" is a reserved default, not a node ID: it asks for the no-audio device of the node's
  // type. The last argument tells whether region nodes are created along with the node.
  iConfig.AddNode(adtPlayback, "Encoder", "NOAUDIO", "Encoder\\Playback device", IBassMixPlaybackDevice::IID, false);
  iConfig.AddNode(adtRecording, "Encoder_Mic", "NOAUDIO", "Encoder\\Mic input", IBassRecordDevice::IID, false);
  // A record node that shares its prefix with the players.
  iConfig.AddNode(adtRecording, "Player0_1_Mic", "Default", "Test\\Record", IRecordDevice::IID, false);
}

// Fixture with one instance per test. The look-up helpers dereference config, which stays null
// until NewInstance or the test itself sets it.
class AudioDeviceConfigTest : public ::testing::Test {
 protected:
  // An instance with the devices: playback "nosound" (no audio), "card1",
  // "card2"; record "nosound-in" (no audio), "line1".
  TRef<TTessaronInstance>& NewInstance(bool iWithNoAudioRecord = true) {
    // Configuration is read while the instance is created, so a test that needs regions or stored
    // assignments calls fixture.WriteConfig before this.
    auto& instance = fixture.New();
    TRef<IInstanceData> i(instance);
    TRef<IPlaybackDeviceList> playback = instance->GetPlaybackDevices();
    // The no-audio device goes first on purpose: the default device then has to be found by
    // skipping it, not by taking index 0. The order also fixes the indexes that the list test
    // expects (card1 is 1, card2 is 2).
    playback->Add(TRef<IAudioDevice>(CreateObject<TFakeNoAudioPlaybackDevice>(i, "nosound")));
    playback->Add(TRef<IAudioDevice>(CreateObject<TFakeCardPlaybackDevice>(i, "card1")));
    playback->Add(TRef<IAudioDevice>(CreateObject<TFakeCardPlaybackDevice>(i, "card2")));
    TRef<IRecordDeviceList> record = instance->GetRecordDevices();
    if (iWithNoAudioRecord) record->Add(TRef<IAudioDevice>(CreateObject<TFakeNoAudioRecordDevice>(i, "nosound-in")));
    record->Add(TRef<IAudioDevice>(CreateObject<TFakeRecordDevice>(i, "line1")));
    config = instance->GetDeviceConfig();
    // Node look-ups answer from a cache of the device lists. Without this call the devices just
    // added would stay unknown and nodes would resolve to none.
    config->UpdateDevices();
    return instance;
  }
  std::string PlaybackID(const std::string& iNode) {
    TRef<IPlaybackDevice> device = config->GetPlaybackDevice(iNode);
    // A null device becomes "(none)", so a failed look-up shows up as a readable string mismatch
    // and not as a crash.
    return device ? device->GetID() : "(none)";
  }
  std::string RecordID(const std::string& iNode) {
    TRef<IRecordDevice> device = config->GetRecordDevice(iNode);
    return device ? device->GetID() : "(none)";
  }
  // Keeps the order of the configuration, so tests can compare whole lists, including where region
  // nodes are placed.
  std::vector<std::string> NodeIDs(TAudioDeviceType iType) {
    std::vector<std::string> result;
    for (int32_t i = 0; i < config->GetNodeCount(); ++i) {
      TDeviceConfigNodeInfo node = config->GetNode(i);
      if (node.DeviceType == iType) result.push_back(node.ID);
    }
    return result;
  }

  // Declared before config, so it is destroyed after it: the reference to the device configuration
  // is released while the fixture still exists.
  TInstanceFixture fixture;
  TRef<IAudioDeviceConfig> config;
};

TEST_F(AudioDeviceConfigTest, StartsWithTheTwoDefaultNodes) {
  NewInstance();
  // Both nodes carry the ID "Default" and are told apart by device type alone; playback comes
  // first. Valid indexes are 0 and 1, so index 2 must throw.
  ASSERT_EQ(config->GetNodeCount(), 2);
  TDeviceConfigNodeInfo playback = config->GetNode(0);
  EXPECT_EQ(playback.DeviceType, adtPlayback);
  EXPECT_EQ(playback.ID, "Default");
  EXPECT_EQ(playback.DefaultID, "");
  EXPECT_EQ(playback.ReadablePath, "Default devices\\Default playback device");
  EXPECT_TRUE(playback.FilterGUID == IPlaybackDevice::IID);
  EXPECT_EQ(config->GetNode(1).DeviceType, adtRecording);
  EXPECT_EQ(config->GetNode(1).ReadablePath, "Default devices\\Default record device");
  EXPECT_THROW(config->GetNode(2), ERangeError);
}

TEST_F(AudioDeviceConfigTest, NodesResolveThroughTheirDefaultChains) {
  NewInstance();
  AddSystemNodes(*config);
  // Assignments take effect at once, with no UpdateDevices between setting them and looking them
  // up; only changes of the device lists need that call.
  config->SetSingleAssignment(adtPlayback, "Player0_3", "card2");
  config->SetSingleAssignment(adtPlayback, "Player0_4_PFL", "card2");
  // This ID is in no device list. The assignment is then passed over and the chain goes on, so the
  // node ends at card1 rather than without a device.
  config->SetSingleAssignment(adtPlayback, "Player0_5", "unplugged");
  config->SetSingleAssignment(adtPlayback, "Cartwall", "card2");
  config->SetSingleAssignment(adtRecording, "VT_Mic", "line1");
  struct TCase {
    const char* Node;
    const char* Device;
  };
  for (const TCase& c : {
           TCase{"Default", "card1"},            // the first real device
           TCase{"Player0_0", "card1"},          // -> Default
           TCase{"Player0_0_PFL", "card1"},      // -> Player0_0 -> Default
           TCase{"Player0_3", "card2"},          // assigned
           TCase{"Player0_3_PFL", "card2"},      // follows its player
           TCase{"Player0_4", "card1"},          // not assigned
           TCase{"Player0_4_PFL", "card2"},      // assigned itself
           TCase{"Player0_5", "card1"},          // assigned to a device that is gone
           TCase{"Player0_5_PFL", "card1"},      //
           TCase{"Cartwall_PFL", "card2"},       // -> Cartwall (assigned)
           TCase{"CueEditor", "card1"},          // "PFL" names no node: the default device
           TCase{"Encoder", "nosound"},          // "NOAUDIO"
           TCase{"Never registered", "card1"},   // the type's default device
       }) {
    // Names the node in the failure output, since all cases share one EXPECT line.
    SCOPED_TRACE(c.Node);
    EXPECT_EQ(PlaybackID(c.Node), c.Device);
  }
  EXPECT_EQ(RecordID("VT_Mic"), "line1");
  EXPECT_EQ(RecordID("Encoder_Mic"), "nosound-in");
  // The record type has its own default: nosound-in is skipped and line1 is the first real device.
  EXPECT_EQ(RecordID("Default"), "line1");
}

TEST_F(AudioDeviceConfigTest, PreListenFollowsItsPlayerUntilAssignedItself) {
  NewInstance();
  AddSystemNodes(*config);
  EXPECT_EQ(PlaybackID("Player0_0_PFL"), "card1");
  config->SetSingleAssignment(adtPlayback, "Player0_0", "card2");
  EXPECT_EQ(PlaybackID("Player0_0_PFL"), "card2");
  // The node's own assignment is looked at before its default, so it wins over the player's card2.
  config->SetSingleAssignment(adtPlayback, "Player0_0_PFL", "card1");
  EXPECT_EQ(PlaybackID("Player0_0"), "card2");
  EXPECT_EQ(PlaybackID("Player0_0_PFL"), "card1");
  // Clearing the player's line: back to the default.
  config->SetSingleAssignment(adtPlayback, "Player0_0", "");
  EXPECT_EQ(PlaybackID("Player0_0"), "card1");
  // An empty device ID removes the line instead of storing "Player0_0=". The text that remains has
  // one line, ended by CR LF.
  EXPECT_EQ(config->GetAssignment(adtPlayback)->GetText(), "Player0_0_PFL=card1\r\n");
}

TEST_F(AudioDeviceConfigTest, NoAudioNodeWithoutANoAudioDeviceGetsNone) {
  NewInstance(false);
  AddSystemNodes(*config);
  // A "NOAUDIO" node does not fall back to a real device: line1 is present, yet the answer is
  // none. This differs from an unknown default such as "PFL", which ends at the default device.
  EXPECT_EQ(RecordID("Encoder_Mic"), "(none)");
  EXPECT_FALSE(config->GetNoAudioDevice(adtRecording));
  EXPECT_EQ(config->GetNoAudioDevice(adtPlayback)->GetID(), "nosound");
}

TEST_F(AudioDeviceConfigTest, DefaultDeviceIsTheFirstRealOneElseTheLastNoAudioOne) {
  auto& instance = fixture.New();
  config = instance->GetDeviceConfig();
  // GetDefaultDevice reads the lists directly and follows each Add below without UpdateDevices,
  // while PlaybackID goes through the cache.
  EXPECT_FALSE(config->GetDefaultDevice(adtPlayback));
  EXPECT_EQ(PlaybackID("Player0_0"), "(none)");
  TRef<IInstanceData> i(instance);
  instance->GetPlaybackDevices()->Add(TRef<IAudioDevice>(CreateObject<TFakeNoAudioPlaybackDevice>(i, "null1")));
  instance->GetPlaybackDevices()->Add(TRef<IAudioDevice>(CreateObject<TFakeNoAudioPlaybackDevice>(i, "null2")));
  // With no real device the last no-audio one is taken, so null2 and not null1. One real device is
  // enough to displace both, wherever it stands in the list.
  EXPECT_EQ(config->GetDefaultDevice(adtPlayback)->GetID(), "null2");
  instance->GetPlaybackDevices()->Add(TRef<IAudioDevice>(CreateObject<TFakeCardPlaybackDevice>(i, "real")));
  EXPECT_EQ(config->GetDefaultDevice(adtPlayback)->GetID(), "real");
  // The cache follows the lists only when asked to.
  EXPECT_EQ(PlaybackID("Default"), "(none)");
  config->UpdateDevices();
  EXPECT_EQ(PlaybackID("Default"), "real");
}

// The streaming encoder as the device list knows it: a playback device
// marked as feeding the air.
class TFakeEncoderDevice : public test::TFakeCardPlaybackDevice, public virtual IBassEncoderPlaybackDevice {
 public:
  using TFakeCardPlaybackDevice::TFakeCardPlaybackDevice;
};

TEST_F(AudioDeviceConfigTest, TheEncoderIsNeverADefaultAndPreListenNeverFollowsOntoIt) {
  // A computer without a sound card: the no-audio device, then the encoder
  // and its region device that the streaming module adds.
  auto& instance = fixture.New();
  TRef<IInstanceData> i(instance);
  TRef<IPlaybackDeviceList> playback = instance->GetPlaybackDevices();
  playback->Add(TRef<IAudioDevice>(CreateObject<TFakeNoAudioPlaybackDevice>(i, "nosound")));
  // The fake derives from the card device, so only its encoder interface keeps it from counting as
  // the first real device.
  playback->Add(TRef<IAudioDevice>(CreateObject<TFakeEncoderDevice>(i, "Encoder")));
  playback->Add(TRef<IAudioDevice>(CreateObject<TFakeEncoderDevice>(i, "Encoder_Region1")));
  config = instance->GetDeviceConfig();
  AddSystemNodes(*config);
  config->AddNode(adtPlayback, "CueEditor_Region1", "PFL", "PFL\\Cue Editor", IPlaybackDevice::IID, false);
  config->AddNode(adtPlayback, "VT_Mic", "Default", "Voice Tracking\\Mic Monitor", IBassMixPlaybackDevice::IID,
                  false);
  config->UpdateDevices();
  // The encoder is passed over even though the only alternative is the no-audio device; otherwise
  // unassigned nodes would go on air.
  EXPECT_EQ(config->GetDefaultDevice(adtPlayback)->GetID(), "nosound");
  for (const char* node : {"Default", "Player0_3", "Player0_3_PFL", "Cartwall_PFL", "CueEditor", "VT_Mic"})
    EXPECT_EQ(PlaybackID(node), "nosound") << node;

  // The user sends the players and the cartwall to air: their pre-listen,
  // the editors and the monitors stay off it.
  config->SetSingleAssignment(adtPlayback, "Default", "Encoder");
  // Assigned apart from Default so that both routes are covered: a pre-listen whose player
  // inherits the encoder and one whose parent is assigned to it directly.
  config->SetSingleAssignment(adtPlayback, "Cartwall", "Encoder_Region1");
  struct TCase {
    const char* Node;
    const char* Device;
  };
  // Player0_3 and VT_PlayerA follow Default to the encoder. Player0_3_PFL takes the same chain
  // (Player0_3, then Default), but as a pre-listen node it is turned away from the encoder and
  // gets the default device, nosound.
  for (const TCase& c : {TCase{"Player0_3", "Encoder"}, TCase{"Cartwall", "Encoder_Region1"},
                         TCase{"VT_PlayerA", "Encoder"}, TCase{"Player0_3_PFL", "nosound"},
                         TCase{"Cartwall_PFL", "nosound"}, TCase{"CueEditor", "nosound"},
                         TCase{"CueEditor_Region1", "nosound"}, TCase{"VT_Mic", "nosound"}})
    EXPECT_EQ(PlaybackID(c.Node), c.Device) << c.Node;

  // A pre-listen node the user sent to the encoder itself plays there.
  config->SetSingleAssignment(adtPlayback, "Player0_3_PFL", "Encoder");
  // Only inherited encoders are refused; an assignment on the pre-listen node itself is kept.
  EXPECT_EQ(PlaybackID("Player0_3_PFL"), "Encoder");

  // With a sound card the pre-listen goes there.
  playback->Add(TRef<IAudioDevice>(CreateObject<TFakeCardPlaybackDevice>(i, "card1")));
  config->UpdateDevices();
  // card1 is now the default device, so the diverted pre-listen moves from nosound to it.
  // Player0_3 still follows the assignment of Default and stays on the encoder.
  EXPECT_EQ(PlaybackID("Cartwall_PFL"), "card1");
  EXPECT_EQ(PlaybackID("Player0_3"), "Encoder");
}

TEST_F(AudioDeviceConfigTest, PreListenNodesAreKnownByTheirNames) {
  struct TCase {
    TAudioDeviceType Type;
    const char* ID;
    const char* DefaultID;
    bool PreListen;
  };
  // The ID need not contain "PFL": TessaronDB counts as pre-listen and Player0_1 does not, though
  // both have the default "Default". The type matters as well, since VT_Mic is pre-listen for
  // playback but not for recording.
  for (const TCase& c : {TCase{adtPlayback, "Player0_1_PFL", "Player0_1", true},
                         TCase{adtPlayback, "Player0_1_PFL_Region2", "Player0_1_Region2", true},
                         TCase{adtPlayback, "PFLScreenObject", "Default", true},
                         TCase{adtPlayback, "MixEditor", "PFL", true}, TCase{adtPlayback, "TessaronDB", "Default", true},
                         TCase{adtPlayback, "VT_Mic", "Default", true}, TCase{adtRecording, "VT_Mic", "Default", false},
                         TCase{adtPlayback, "Player0_1", "Default", false},
                         TCase{adtPlayback, "Cartwall", "Default", false},
                         TCase{adtPlayback, "VT_PlayerA", "Default", false},
                         TCase{adtPlayback, "Encoder", "NOAUDIO", false}})
    EXPECT_EQ(TAudioDeviceConfig::IsPreListenNode(c.Type, c.ID, c.DefaultID), c.PreListen) << c.ID;
}

TEST_F(AudioDeviceConfigTest, RegionNodesComeWithEveryNodeThatAsksForThem) {
  // Two regions give each node that asks for them two more nodes, with the suffixes _Region1 and
  // _Region2 and the region names at the end of their paths.
  fixture.WriteConfig("Tessaron", "[Regions]\nItem1=North\nItem2=South\n");
  NewInstance();
  config->AddNode(adtPlayback, "Cartwall", "Default", "Cartwall\\Playback", IPlaybackDevice::IID, true);
  config->AddNode(adtPlayback, "Standalone", "", "Standalone", IPlaybackDevice::IID, true);
  config->AddNode(adtPlayback, "NoRegions", "Default", "No regions", IPlaybackDevice::IID, false);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < config->GetNodeCount(); ++i) {
    TDeviceConfigNodeInfo n = config->GetNode(i);
    lines.push_back(n.ID + " <- " + n.DefaultID + " @ " + n.ReadablePath);
  }
  // A region node defaults to the same region of its parent's default: Cartwall_Region1 points to
  // Default_Region1. When the parent has no default, as with Default and Standalone, it points to
  // the parent itself. Region nodes stand directly behind their parent.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Default <-  @ Default devices\\Default playback device",
                       "Default_Region1 <- Default @ Default devices\\Default playback device\\North",
                       "Default_Region2 <- Default @ Default devices\\Default playback device\\South",
                       "Default <-  @ Default devices\\Default record device",
                       "Cartwall <- Default @ Cartwall\\Playback",
                       "Cartwall_Region1 <- Default_Region1 @ Cartwall\\Playback\\North",
                       "Cartwall_Region2 <- Default_Region2 @ Cartwall\\Playback\\South",
                       "Standalone <-  @ Standalone",
                       "Standalone_Region1 <- Standalone @ Standalone\\North",
                       "Standalone_Region2 <- Standalone @ Standalone\\South",
                       "NoRegions <- Default @ No regions",
                   }));
  // Cartwall_Region2 reaches card2 through Default_Region2, while Cartwall_Region1 goes over
  // Default_Region1 and Default to card1. The list holds one device per region, in region order.
  config->SetSingleAssignment(adtPlayback, "Default_Region2", "card2");
  TRef<IPlaybackDeviceList> regions = config->GetRegionDevices("Cartwall");
  ASSERT_EQ(regions->GetCount(), 2);
  EXPECT_EQ(regions->GetItem(0)->GetID(), "card1");
  EXPECT_EQ(regions->GetItem(1)->GetID(), "card2");
  // A node without region nodes answers with the default device per region.
  TRef<IPlaybackDeviceList> none = config->GetRegionDevices("NoRegions");
  ASSERT_EQ(none->GetCount(), 2);
  EXPECT_EQ(none->GetItem(1)->GetID(), "card1");
}

TEST_F(AudioDeviceConfigTest, RemovingANodeRemovesItsOwnSubNodesOnly) {
  fixture.WriteConfig("Tessaron", "[Regions]\nItem1=North\n");
  NewInstance();
  AddSystemNodes(*config);
  // Must take Player0_1, its PFL node and the region nodes of both. A plain string prefix would
  // also hit players 10 and 11.
  config->DeleteNodesByPrefix(adtPlayback, "Player0_1");
  std::vector<std::string> players;
  // Collects by plain string prefix, which is wider than the rule under test, so leftovers of
  // player 1 and wrongly removed nodes of players 10 and 11 both show up.
  for (auto& id : NodeIDs(adtPlayback))
    if (id.rfind("Player0_1", 0) == 0) players.push_back(id);
  // Player0_10 and Player0_11 are other players: their nodes stay.
  EXPECT_EQ(players, (std::vector<std::string>{"Player0_10", "Player0_10_Region1", "Player0_10_PFL",
                                               "Player0_10_PFL_Region1", "Player0_11", "Player0_11_Region1",
                                               "Player0_11_PFL", "Player0_11_PFL_Region1"}));
  // Nodes of the other type stay, whatever their name.
  std::vector<std::string> record = NodeIDs(adtRecording);
  EXPECT_NE(std::find(record.begin(), record.end(), "Player0_1_Mic"), record.end());
  // Removed nodes answer with the default device.
  config->SetSingleAssignment(adtPlayback, "Player0_1", "card2");
  // The assignment set after the removal names card2, but without a node it is not consulted.
  EXPECT_EQ(PlaybackID("Player0_1"), "card1");
}

TEST_F(AudioDeviceConfigTest, PrefixMatchesTheNodeAndItsSubNodes) {
  struct TCase {
    const char* ID;
    const char* Prefix;
    bool Matches;
  };
  // An ID matches when it equals the prefix or goes on with "_" right after it. Player0_10 goes on
  // with "0" and Cartwall3 with "3", so neither matches. Case counts.
  for (const TCase& c : {TCase{"Player0_1", "Player0_1", true}, TCase{"Player0_1_PFL", "Player0_1", true},
                         TCase{"Player0_1_Region3", "Player0_1", true}, TCase{"Player0_10", "Player0_1", false},
                         TCase{"Player0_19_PFL", "Player0_1", false}, TCase{"Cartwall", "Cartwall", true},
                         TCase{"Cartwall_PFL", "Cartwall", true}, TCase{"Cartwall3", "Cartwall", false},
                         TCase{"Cartwall1", "Cartwall1", true}, TCase{"Cartwall12_PFL", "Cartwall1", false},
                         TCase{"player0_1", "Player0_1", false}, TCase{"Player0", "Player0_1", false}}) {
    SCOPED_TRACE(std::string(c.ID) + " / " + c.Prefix);
    EXPECT_EQ(TAudioDeviceConfig::NodeMatchesPrefix(c.ID, c.Prefix), c.Matches);
  }
}

TEST_F(AudioDeviceConfigTest, DuplicatesAreAppendedAndTheFirstAnswers) {
  NewInstance();
  config->AddNode(adtPlayback, "Twice", "Default", "A", IPlaybackDevice::IID, false);
  config->AddNode(adtPlayback, "Twice", "NOAUDIO", "B", IPlaybackDevice::IID, false);
  // Two default nodes plus both entries: the second is not merged into the first. Had the second
  // one answered, the result below would be nosound.
  EXPECT_EQ(config->GetNodeCount(), 4);
  EXPECT_EQ(PlaybackID("Twice"), "card1");
}

TEST_F(AudioDeviceConfigTest, ACycleOfDefaultsEndsAtTheDefaultDevice) {
  NewInstance();
  config->AddNode(adtPlayback, "A", "B", "A", IPlaybackDevice::IID, false);
  config->AddNode(adtPlayback, "B", "A", "B", IPlaybackDevice::IID, false);
  config->AddNode(adtPlayback, "Self", "Self", "Self", IPlaybackDevice::IID, false);
  // The chain runs from A to B and back to A. The look-up must notice this and stop, or it would
  // never return.
  EXPECT_EQ(PlaybackID("A"), "card1");
  EXPECT_EQ(PlaybackID("B"), "card1");
  EXPECT_EQ(PlaybackID("Self"), "card1");
}

TEST_F(AudioDeviceConfigTest, AnnouncesNodeAndAssignmentChanges) {
  auto& instance = NewInstance();
  // Subscribed after NewInstance, so the changes made during setup are not counted.
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(config)};
  config->UpdateDevices();  // no change: no message
  config->AddNode(adtPlayback, "X", "Default", "X", IPlaybackDevice::IID, false);
  config->DeleteNodesByPrefix(adtPlayback, "nothing here");
  config->SetSingleAssignment(adtPlayback, "X", "card2");
  // Changes between BeginUpdate and EndUpdate are announced together: the removal and the new
  // assignment make one message.
  config->BeginUpdate();
  config->DeleteNodesByPrefix(adtPlayback, "X");
  config->SetAssignment(adtRecording, TRef<IStrings>(new TStringsAdapter()));
  config->EndUpdate();
  // Messages are waited for because they need not have arrived when the calls return. The exact
  // size check below then catches a surplus one.
  ASSERT_TRUE(collector.Log().WaitFor(3));
  auto messages = collector.Log().Messages();
  ASSERT_EQ(messages.size(), 3u);
  for (auto& m : messages) EXPECT_EQ(m->GetMessageType(), "AUDIODEVICECONFIG_CHANGE");
  // The first data item is a running number that rises by one per message, so the call without a
  // change and the removal that matched nothing must not have advanced it.
  EXPECT_EQ(messages[0]->GetData(0).AsInteger(), 1);
  EXPECT_EQ(messages[1]->GetData(0).AsInteger(), 2);
  EXPECT_EQ(messages[2]->GetData(0).AsInteger(), 3);
}

TEST_F(AudioDeviceConfigTest, ReadsTheStoredAssignmentAtCreation) {
  // The stored lines exist before their nodes: Player0_0 is registered only by AddSystemNodes and
  // still finds its assignment. An explicit Default also overrides the preference for real
  // devices, so VT_Mic gets nosound-in although line1 is there.
  fixture.WriteConfig("devices", "[Playback]\nPlayer0_0=card2\n[Recording]\nDefault=nosound-in\n");
  NewInstance();
  AddSystemNodes(*config);
  EXPECT_EQ(PlaybackID("Player0_0"), "card2");
  EXPECT_EQ(PlaybackID("Player0_0_PFL"), "card2");
  EXPECT_EQ(RecordID("VT_Mic"), "nosound-in");
  EXPECT_EQ(config->GetAssignment(adtRecording)->GetValue("Default"), "nosound-in");
}

TEST_F(AudioDeviceConfigTest, TooManyRegionsIsARangeErrorAfterTheNodeItself) {
  std::string regions = "[Regions]\n";
  // Builds Item1=R1 to Item256=R256, a count the configuration must refuse.
  for (int r = 1; r <= 256; ++r) regions += "Item" + std::to_string(r) + "=R" + std::to_string(r) + "\n";
  fixture.WriteConfig("Tessaron", regions);
  // The instance still starts; its default node has no region nodes.
  NewInstance();
  EXPECT_EQ(NodeIDs(adtPlayback), std::vector<std::string>{"Default"});
  TRef<ILogEntryList> entries = fixture.Instance()->GetLogger()->GetEntries();
  // During creation the range error is caught and logged rather than passed on, so it is expected
  // as the first log entry.
  EXPECT_EQ(entries->GetItem(0)->GetCategory(), lcError);
  EXPECT_THROW(config->AddNode(adtPlayback, "Cartwall", "Default", "Cartwall", IPlaybackDevice::IID, true), ERangeError);
  // The node is added before its regions are checked, so it remains after the exception, without
  // region nodes, and still resolves. A caller that catches the error must not add it again, as
  // duplicates are appended.
  EXPECT_EQ(NodeIDs(adtPlayback), (std::vector<std::string>{"Default", "Cartwall"}));
  EXPECT_EQ(PlaybackID("Cartwall"), "card1");
}

TEST_F(AudioDeviceConfigTest, DeviceListsCompareByTheirDevices) {
  auto& instance = NewInstance();
  TRef<IInstanceData> i(instance);
  TRef<IPlaybackDeviceList> own = instance->GetPlaybackDevices();
  TRef<TPlaybackDeviceList> copy = CreateObject<TPlaybackDeviceList>(i);
  // The copy holds the same device objects in the same order, which is what Equals is expected to
  // accept although the lists are different objects.
  for (int32_t n = 0; n < own->GetCount(); ++n) copy->Add(own->GetAudioDevice(n));
  EXPECT_TRUE(own->Equals(TRef<IAudioDeviceList>(copy)));
  EXPECT_EQ(own->IndexOfID("card2"), 2);
  EXPECT_EQ(own->IndexOfID("CARD2"), -1);
  // Moves the first device to the end: the same three devices in another order no longer compare
  // equal.
  copy->Delete(0);
  copy->Add(own->GetAudioDevice(0));
  EXPECT_FALSE(own->Equals(TRef<IAudioDeviceList>(copy)));
  EXPECT_FALSE(own->Equals(nullptr));
  // A record device in a playback list is no playback device.
  copy->Add(instance->GetRecordDevices()->GetAudioDevice(1));
  // The list accepts the record device at index 3, but GetItem returns null for an entry that is
  // not a playback device, so callers have to check the result.
  EXPECT_FALSE(copy->GetItem(3));
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// The command list (instance first, then the assignment) and node changes
// and look-ups (assignment first, then the instance) on two threads at once:
// they used to lock each other up within half a second.
TEST_F(AudioDeviceConfigTest, CommandListAndNodeChangesOnTwoThreadsNeverLockEachOtherUp) {
  auto& instance = NewInstance();
  TRef<IInstanceData> data(instance);
  std::atomic<bool> stop{false};
  std::atomic<int> lists{0}, changes{0};
  // The work runs in a task of its own so that the test thread can wait with a time limit; joining
  // the two threads here directly would hang along with them.
  auto work = std::async(std::launch::async, [&] {
    std::thread commands([&] {
      while (!stop) {
        EXPECT_GT(data->GetCommandList()->GetCount(), 0);
        ++lists;
      }
    });
    std::thread nodes([&] {
      for (int round = 0; !stop; ++round) {
        // Cycles through Player9_0 to Player9_6. Each round removes what it added, so the node
        // list does not grow with the number of rounds.
        std::string id = "Player9_" + std::to_string(round % 7);
        config->AddNode(adtPlayback, id, "Default", "Test\\" + id, IPlaybackDevice::IID, true);
        config->GetPlaybackDevice("NeverRegistered");
        config->DeleteNodesByPrefix(adtPlayback, id);
        ++changes;
      }
    });
    // A few seconds of both, and enough rounds of each to meet often.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Runs for at least three seconds and until both threads have done 200 rounds, so a slow
    // machine takes longer rather than failing the counts below.
    while (std::chrono::steady_clock::now() < end || lists < 200 || changes < 200)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must come before the joins, since both loops end only on this flag.
    stop = true;
    commands.join();
    nodes.join();
  });
  // Returning from the test would not help when the limit is reached: the future's destructor
  // waits for the task, hence the abort.
  if (work.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "Deadlock: %d command lists, %d node changes\n", lists.load(), changes.load());
    std::abort();  // the threads cannot be freed; a hanging test helps nobody
  }
  // Rethrows an exception that ended the task, which would otherwise go unnoticed.
  work.get();
  EXPECT_GE(lists, 200);
  EXPECT_GE(changes, 200);
}

}  // namespace
}  // namespace tessaron
