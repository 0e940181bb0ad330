/*
 * Turns incoming MIDI messages into observer notifications and commands. Each table row pairs a
 * command with an event word that PackMidiEvent lays out and MidiEventMatches reads. The
 * configuring side changes fEvents and publishes a fixed copy with PublishTable; MessageReceived
 * runs on the input's thread and takes its settings only from that copy and fActiveDevice.
 * DoActivate opens the input and DoDeactivate destroys it, which stops further messages.
 */
#include "remotes/MidiRemote.h"

#include <cstdio>

#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

// The status goes into bits 16 to 23, the first data byte into 8 to 14 and the value into 0 to 6:
// 0x90, 0x3C, no modifier and 0x40 give 0x903C40. "*" sets both flags and leaves the value 0.
uint32_t PackMidiEvent(uint8_t iStatus, uint8_t iData1, char iModifier, uint8_t iValue) {
  uint32_t word = uint32_t(iStatus) << 16 | uint32_t(iData1 & 0x7F) << 8;
  if (iModifier == '<' || iModifier == '*') word |= MidiLessFlag;
  if (iModifier == '>' || iModifier == '*') word |= MidiGreaterFlag;
  if (iModifier != '*') word |= iValue & 0x7F;
  return word;
}

bool MidiEventMatches(uint32_t iEvent, uint8_t iStatus, uint8_t iData1, uint8_t iData2) {
  if (((iEvent >> 16) & 0xFF) != iStatus || ((iEvent >> 8) & 0x7F) != iData1) return false;
  const uint32_t value = iEvent & 0x7F;
  const bool less = iEvent & MidiLessFlag, greater = iEvent & MidiGreaterFlag;
  // Both flags mean any value and must be tested first, or the word would be taken as "greater
  // than 0".
  if (less && greater) return true;
  if (greater) return iData2 > value;
  if (less) return iData2 < value;
  return iData2 == value;
}

std::string ExpandMidiCommand(const std::string& iCommand, uint8_t iStatus, uint8_t iData1, uint8_t iData2) {
  std::string result = iCommand;
  for (const auto& [name, value] : {std::pair<const char*, uint8_t>{"$STATUS", iStatus}, {"$DATA1", iData1}, {"$DATA2", iData2}}) {
    const std::string text = std::to_string(value);
    const size_t length = std::char_traits<char>::length(name);
    // Values go in as decimal, so status 0x90 becomes 144. The search goes on behind the inserted
    // text and knows no word ends: with a first data byte of 60, "$DATA12" becomes "602".
    for (size_t at = result.find(name); at != std::string::npos; at = result.find(name, at + text.size()))
      result.replace(at, length, text);
  }
  return result;
}

std::string MidiEventRowText(uint32_t iEvent, const std::string& iCommand) {
  char key[32];
  const unsigned status = (iEvent >> 16) & 0xFF, data1 = (iEvent >> 8) & 0x7F, value = iEvent & 0x7F;
  const bool less = iEvent & MidiLessFlag, greater = iEvent & MidiGreaterFlag;
  if (less && greater)
    std::snprintf(key, sizeof key, "%.2X, %.2X, *", status, data1);
  else
    std::snprintf(key, sizeof key, "%2X, %2X, %s%2X", status, data1, less ? "<" : greater ? ">" : "", value);
  return std::string(key) + "=" + iCommand;
}

int32_t TMidiRemote::GetDevice() { return GetLocked(fDevice); }

void TMidiRemote::SetDevice(int32_t iValue) {
  TUpdateScope update(*this);
  if (fDevice == iValue) return;
  fDevice = iValue;
  ConfigValuesChanged();
}

TRef<IStrings> TMidiRemote::GetEvents() {
  TReadScope read(*this);
  return StringsOfCommandTable(fEvents);
}

void TMidiRemote::SetEvents(const TRef<IStrings>& iValue) {
  TUpdateScope update(*this);
  TCommandTable table = CommandTableOf(iValue);
  if (table == fEvents) return;
  fEvents = std::move(table);
  // The running input matches the new table at once; no restart.
  fChanged |= 1;
  PublishTable();
}

void TMidiRemote::PublishTable() {
  // The copy is made before locking; a message in progress keeps the table it holds until it is
  // done.
  auto table = std::make_shared<const TCommandTable>(fEvents);
  std::lock_guard lock(fTableLock);
  fTable = std::move(table);
}

TRef<IConfigValues> TMidiRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteInteger("Device", fDevice);
  for (size_t i = 0; i < fEvents.size(); ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "%.8X", fEvents[i].second);
    values->WriteString("Message" + std::to_string(i), word);
    values->WriteString("Action" + std::to_string(i), fEvents[i].first);
  }
  return values;
}

void TMidiRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  fDevice = iValues->ReadInteger("Device", fDevice);
  TCommandTable events;
  for (int32_t i = 0;; ++i) {
    const std::string word = iValues->ReadString("Message" + std::to_string(i), "");
    // The first number without a message ends the list, so the numbering must have no gaps.
    if (word.empty()) break;
    size_t used = 0;
    unsigned long value = 0;
    try {
      value = std::stoul(word, &used, 16);
    } catch (const std::exception&) {
      // Makes the length check below fail, so text that is no number raises the same error as
      // trailing characters, as in "90ZZ".
      used = 0;
    }
    if (used != word.size() || value > 0x7FFFFFFFul)
      throw EConvertError(FormatMessageText("'%s' is not a valid MIDI event", {word}));
    events.emplace_back(iValues->ReadString("Action" + std::to_string(i), ""), uint32_t(value));
  }
  // Reached only when the words read were valid; a bad one leaves the old table in place.
  fEvents = std::move(events);
  PublishTable();
}

void TMidiRemote::DoActivate() {
  if (fDevice < 0 || fDevice > 65535) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(fDevice)}));
  // Set before opening, as the input's thread may deliver a message before OpenInput returns.
  fActiveDevice = fDevice;
  // The state handler runs on the input's thread and gets copies, so it reads no members of the
  // remote there.
  TRef<IInstanceData> instance = fInstance;
  const std::string caption = DoGetCaption();
  fInput = MidiSystem().OpenInput(
      fDevice, [this](const TMidiMessage& iMessage) { MessageReceived(iMessage); },
      [instance, caption](bool iPresent, const std::string& iReason) {
        // Said once per going and coming: the input reconnects by itself.
        LogTo(instance, iPresent ? lcInfo : lcWarning, caption + ": " + iReason);
      });
}

// Destroying the ALSA input waits for its thread, so no handler uses this remote afterwards.
void TMidiRemote::DoDeactivate() { fInput.reset(); }

void TMidiRemote::MessageReceived(const TMidiMessage& iMessage) {
  // fDevice may already hold a new choice while the old input still runs.
  const int32_t device = fActiveDevice.load(std::memory_order_relaxed);
  if (iMessage.Status == 0xF0) {
    NotifyObserversWithData("MIDI_SYSEX", {TVariant(device), TVariant(iMessage.SysEx)});
    return;
  }
  NotifyObserversWithData("MIDI_MESSAGE", {TVariant(device), TVariant(int32_t(iMessage.Status)),
                                           TVariant(int32_t(iMessage.Data1)), TVariant(int32_t(iMessage.Data2))});
  std::shared_ptr<const TCommandTable> table;
  {
    std::lock_guard lock(fTableLock);
    table = fTable;
  }
  // Matching rows run in table order, outside the lock, so a slow command does not hold up
  // PublishTable.
  for (const auto& [command, event] : *table)
    if (MidiEventMatches(event, iMessage.Status, iMessage.Data1, iMessage.Data2))
      ExecuteCommand(ExpandMidiCommand(command, iMessage.Status, iMessage.Data1, iMessage.Data2));
}

}  // namespace tessaron
