// Value objects every playlist item owns: the volume envelope (points of
// position, level in dB and tag, with interpolation between them) and inline
// data (a block of bytes stored as Base64 text, identified by its MD5 digest).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "interfaces/Lists.h"
#include "interfaces/Types.h"

namespace tessaron {

using TTimeValueArray = std::vector<TTimeValue>;
using TSingleArray = std::vector<float>;

// Level of "silence" in dB: this value and anything below it mean no sound.
constexpr float ENVELOPE_SILENCE_DB = -999.0f;

// One point of an envelope (element "EnvelopePoint" with the attributes
// "Position", "Value" and "Tag").  Shares its envelope's lock.
class IEnvelopePoint : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D4CFCD93-DD70-4991-9B33-383BFC16483F}");
  // Seconds from the start of the audio.
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  // Level in dB: 0 unchanged, -999 or below silence.
  virtual float GetValue() = 0;
  virtual void SetValue(float iValue) = 0;
  // Groups points, so that a group can be removed at once.
  virtual std::string GetTag() = 0;
  virtual void SetTag(const std::string& iValue) = 0;
};

// A volume envelope (element "VolumeEnvelope", change message
// "ENVELOPE_CHANGE").  The list keeps its points in insertion order; the
// sorted view is rebuilt after every change.
class IEnvelope : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5E0A29EA-EBCB-4416-B6B5-D2141CCEE92E}");
  // Appends a new point.
  virtual TRef<IEnvelopePoint> AddPoint(TTimeValue iPosition, float iValue, const std::string& iTag) = 0;
  // Position and level of point iIndex in ascending order of position; an
  // index outside the points raises ERangeError.
  virtual TTimeValue GetPosition(int32_t iIndex) = 0;
  virtual float GetValue(int32_t iIndex) = 0;
  // Both sorted arrays as one snapshot.
  virtual void GetSortedPoints(TTimeValueArray& oPositions, TSingleArray& oValues) = 0;
  // The level in dB at iPosition of an item of iDuration seconds, interpolated
  // in the linear gain domain between the neighbouring points.
  virtual float GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) = 0;
  // Point iIndex in list (insertion) order.
  virtual TRef<IEnvelopePoint> GetItem(int32_t iIndex) = 0;
  // Deletes every point whose tag equals iTag exactly (one update).
  virtual void RemoveByTag(const std::string& iTag) = 0;
  // A new envelope applying both: each point of either gets the other's level
  // at its position added.
  virtual TRef<IEnvelope> Merge(const TRef<IEnvelope>& iValue, TTimeValue iDuration) = 0;
};

// A block of bytes held inside an object (an item's icon picture).
class IInlineData : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E054EA6F-161B-44BC-BD85-A52E9C7EB6B9}");
  // The bytes of iValue (none for nil).
  virtual void Assign(const TRef<IInlineData>& iValue) = 0;
  virtual void Clear() = 0;
  virtual bool HasData() = 0;
  // Standard alphabet with "=" padding, no line breaks.
  virtual std::string GetBase64String() = 0;
  virtual int64_t GetSize() = 0;
  // MD5 of the bytes as 32 upper-case hexadecimal digits; empty until the first change.
  virtual std::string GetHash() = 0;
  // Characters outside the Base64 alphabet are skipped.
  virtual void SetBase64String(const std::string& iValue) = 0;
  // Appends every byte to iStream at its current position.
  virtual void WriteToStream(std::ostream& iStream) = 0;
  // The file's bytes; a file that cannot be read raises EInOutError and
  // leaves the bytes as they were.
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  // The whole content of iStream from its start.
  virtual void LoadFromStream(std::istream& iStream) = 0;
  // The bytes as one string.
  virtual std::string GetBytes() = 0;
  virtual void SetBytes(const std::string& iValue) = 0;
};

}  // namespace tessaron
