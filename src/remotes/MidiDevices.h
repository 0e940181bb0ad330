// MIDI devices: a small layer between the MIDI remote and scripts and the
// system's MIDI (the ALSA sequencer), so tests put in messages of their own.
//
// Input devices are the sequencer ports other programs and devices offer for
// reading, output devices those that accept writing, each numbered from 0
// in the order the sequencer lists them.  An open input delivers every
// message on a thread of its own.  When its port goes away (a device
// unplugged, a program ended) the input says so once and connects again
// when a port of the same client and port name returns, without polling:
// the sequencer announces ports coming and going.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// One MIDI message: a short message (status and up to two data bytes) or,
// with Status $F0, a system-exclusive message (SysEx: its bytes from $F0 to $F7).
struct TMidiMessage {
  uint8_t Status = 0;
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;
  std::string SysEx;
};

class IMidiInput {
 public:
  virtual ~IMidiInput() = default;
};

class IMidiOutput {
 public:
  virtual ~IMidiOutput() = default;
  // Status + Data1 * 256 + Data2 * 65536, as the system's short messages.
  virtual void SendShort(uint32_t iMessage) = 0;
  // One system-exclusive message; returns when it is sent.
  virtual void SendSysEx(const std::string& iBytes) = 0;
};

class IMidiSystem {
 public:
  using TMessageHandler = std::function<void(const TMidiMessage& iMessage)>;
  // iPresent false: the device went away (iReason says why); true: it is back.
  using TStateHandler = std::function<void(bool iPresent, const std::string& iReason)>;

  virtual ~IMidiSystem() = default;
  virtual std::vector<std::string> InputDevices() = 0;
  virtual std::vector<std::string> OutputDevices() = 0;
  // Opens input device iDevice; raises EMessage when it cannot.  The
  // handlers are called on the input's thread until the input is destroyed.
  virtual std::unique_ptr<IMidiInput> OpenInput(int32_t iDevice, TMessageHandler iOnMessage,
                                                TStateHandler iOnState) = 0;
  // Nil with the system's error number (not 0) in oError when it cannot.
  virtual std::unique_ptr<IMidiOutput> OpenOutput(int32_t iDevice, int32_t& oError) = 0;
};

// The program's MIDI system (the ALSA sequencer unless a test installed another).
IMidiSystem& MidiSystem();
// Installs iSystem (nil: the ALSA sequencer again); for tests.
void SetMidiSystem(IMidiSystem* iSystem);
// The ALSA sequencer.
std::unique_ptr<IMidiSystem> CreateAlsaMidiSystem();

// Splits raw MIDI bytes into messages (status bytes in every message; a
// system-exclusive message as one message).
class TMidiParser {
 public:
  template <class F>
  void Add(const uint8_t* iBytes, size_t iCount, F&& iMessage) {
    for (size_t i = 0; i < iCount; ++i) Add(iBytes[i], iMessage);
  }
  template <class F>
  void Add(uint8_t iByte, F&& iMessage) {
    if (fInSysEx) {
      // A system-exclusive message is bounded: one that never ends is cut.
      if (fSysEx.size() < MaxSysEx) fSysEx.push_back(char(iByte));
      if (iByte == 0xF7) {
        fInSysEx = false;
        TMidiMessage m;
        m.Status = 0xF0;
        m.SysEx.swap(fSysEx);
        iMessage(m);
        return;
      }
      if (iByte < 0x80 || iByte >= 0xF8) return;
      // Another status byte ends the message too.
      fInSysEx = false;
      TMidiMessage m;
      m.Status = 0xF0;
      m.SysEx.swap(fSysEx);
      iMessage(m);
    }
    if (iByte == 0xF0) {
      fInSysEx = true;
      fSysEx.assign(1, char(iByte));
      return;
    }
    if (iByte >= 0xF8) {  // real-time messages stand alone
      iMessage(TMidiMessage{iByte, 0, 0, {}});
      return;
    }
    if (iByte >= 0x80) {
      fStatus = iByte;
      fCount = 0;
      fNeeded = DataBytes(iByte);
      if (fNeeded == 0) iMessage(TMidiMessage{iByte, 0, 0, {}});
      return;
    }
    if (fStatus == 0) return;
    fData[fCount++] = iByte;
    if (fCount < fNeeded) return;
    iMessage(TMidiMessage{fStatus, fData[0], fNeeded > 1 ? fData[1] : uint8_t(0), {}});
    fCount = 0;
    // Running status for channel messages; system common messages end it.
    if (fStatus >= 0xF0) fStatus = 0;
  }
  static constexpr size_t MaxSysEx = 65536;

 private:
  static int DataBytes(uint8_t iStatus) {
    switch (iStatus & 0xF0) {
      case 0xC0:
      case 0xD0:
        return 1;
      case 0xF0:
        return iStatus == 0xF2 ? 2 : (iStatus == 0xF1 || iStatus == 0xF3) ? 1 : 0;
      default:
        return 2;
    }
  }
  uint8_t fStatus = 0;
  uint8_t fData[2] = {0, 0};
  int fCount = 0;
  int fNeeded = 0;
  bool fInSysEx = false;
  std::string fSysEx;
};

}  // namespace tessaron
