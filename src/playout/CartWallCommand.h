// The cartwall's own text commands ("CARTWALL CLOSE ALL", "CARTWALL PFL
// ON/OFF", "CARTWALL VOLUME 50%", "CARTWALL VOLUME +10%", "CARTWALL VOLUME
// -3,5"), read without the wall: the result says what the text asks and
// which volume a cart gets.  Needs only the framework (the fuzz target links
// it alone).  Any text gives a result; nothing here throws.
#pragma once

#include <string>

namespace tessaron {

struct TCartWallTextCommand {
  enum TKind { wcNone, wcCloseAll, wcStopAll, wcPFLOn, wcPFLOff, wcPFLToggle, wcVolume };
  // How wcVolume's value reads: a level in dB, a linear level in percent,
  // or percent points added to or taken from a cart's linear level.
  enum TVolumeForm { vfDecibel, vfPercent, vfPercentUp, vfPercentDown };
  TKind Kind = wcNone;
  TVolumeForm VolumeForm = vfDecibel;
  double Value = 0;

  // wcVolume: the volume in dB (-999..999) of a cart at iVolume dB.
  float VolumeAfter(float iVolume) const;
};

// What iText asks of the wall; wcNone for a text in no known form or with a
// number beyond the range of numbers.
TCartWallTextCommand ParseCartWallTextCommand(const std::string& iText);

}  // namespace tessaron
