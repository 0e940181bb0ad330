// TMidiRemote ("MIDI"): messages of one MIDI input device become commands.
//
// The event table holds patterns (the packed event word: status in bits
// 16-23, first data byte in bits 8-14, the rule for the second data byte in
// bits 15 ("<") and 7 (">"), both for "any", its value in bits 0-6) with a
// command each, in which "$STATUS", "$DATA1" and "$DATA2" are replaced by
// the received values.  Every matching entry runs, in table order.  Every
// message is also announced as "MIDI_MESSAGE" [device, status, data 1,
// data 2] or "MIDI_SYSEX" [device, bytes] for notification scripts.
//
// Messages are handled on the input's own thread (not the GUI thread), with
// a copy of the table taken under a small lock of its own: the remote's lock
// is held while it closes the input, which waits for that thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "remotes/BaseRemote.h"
#include "remotes/MidiDevices.h"
#include "remotes/RemoteInterfaces.h"

namespace tessaron {

// Packed event words.
constexpr uint32_t MidiLessFlag = 0x8000;
constexpr uint32_t MidiGreaterFlag = 0x80;
uint32_t PackMidiEvent(uint8_t iStatus, uint8_t iData1, char iModifier, uint8_t iValue);
bool MidiEventMatches(uint32_t iEvent, uint8_t iStatus, uint8_t iData1, uint8_t iData2);
// The command with "$STATUS", "$DATA1" and "$DATA2" replaced (decimal).
std::string ExpandMidiCommand(const std::string& iCommand, uint8_t iStatus, uint8_t iData1, uint8_t iData2);
// The dialog's row text of an entry ("90, 3C, >10=PLAYER 1-1 START").
std::string MidiEventRowText(uint32_t iEvent, const std::string& iCommand);

class TMidiRemote : public TBaseRemote, public virtual IMidiRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMidiRemote, .ID = "MIDI", .Description = "MIDI");
  using TBaseRemote::TBaseRemote;

  int32_t GetDevice() override;
  void SetDevice(int32_t iValue) override;
  TRef<IStrings> GetEvents() override;
  void SetEvents(const TRef<IStrings>& iValue) override;

  // One received message, as the input delivers it (any thread).
  void MessageReceived(const TMidiMessage& iMessage);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  // "Message%d" values that are not hexadecimal or above $7FFFFFFF raise.
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  void PublishTable();

  int32_t fDevice = 0;
  TCommandTable fEvents;
  // What the input's thread reads.
  std::mutex fTableLock;
  std::shared_ptr<const TCommandTable> fTable = std::make_shared<TCommandTable>();
  std::atomic<int32_t> fActiveDevice{0};
  std::unique_ptr<IMidiInput> fInput;
};

}  // namespace tessaron
