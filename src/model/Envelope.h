// Volume envelopes: a persistent list of points (position, level in dB, tag)
// with a sorted view that is rebuilt after every change, interpolation in the
// linear gain domain and the merging of two envelopes.
//
// Points made by the envelope (AddPoint, loading) share its lock and report
// their changes to it at once, so the sorted view never lags behind a point's
// own state; each such change ends in one "ENVELOPE_CHANGE" of the envelope.
#pragma once

#include <atomic>
#include <string>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "interfaces/Envelope.h"

namespace tessaron {

class TEnvelope;

class TEnvelopePoint : public TPersistentListItem, public virtual IEnvelopePoint {
  TESSARON_PERSISTENT_FIELDS(
      TEnvelopePoint, TPersistentListItem,
      PersistentField(&TEnvelopePoint::fPosition, PersistentTimeValueAttribute("Position", 0),
                      PersistentXMLAttributeAttribute),
      PersistentProperty<TEnvelopePoint>([](const TEnvelopePoint& o) { return double(o.fValue); },
                                         [](TEnvelopePoint& o, double v) { o.fValue = float(v); },
                                         PersistentFloatAttribute("Value", 0), true),
      PersistentField(&TEnvelopePoint::fTag, PersistentStringAttribute("Tag", ""), PersistentXMLAttributeAttribute));
  TESSARON_XML_NODE_NAME("EnvelopePoint");

 public:
  explicit TEnvelopePoint(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {}

  // The element name identifies a point: no "Class".
  bool PersistencyUseClassName() const override { return false; }

  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue iValue) override;
  float GetValue() override;
  void SetValue(float iValue) override;
  std::string GetTag() override;
  void SetTag(const std::string& iValue) override;

  // The envelope this point reports its changes to (nil when detached).
  TEnvelope* GetOwner() const noexcept { return fOwner.load(std::memory_order_acquire); }

 protected:
  friend class TEnvelope;
  void PostChangeMessage() override;
  bool UseCompat3xDurations() const override;

 private:
  TTimeValue fPosition = 0;
  float fValue = 0;
  std::string fTag;
  // Not counted: the envelope detaches its points before they leave it.
  std::atomic<TEnvelope*> fOwner{nullptr};
};

class TEnvelope : public TPersistentList, public virtual IEnvelope {
  TESSARON_PERSISTENT_LIST_GUIDS(IEnvelope, IEnvelopePoint)
  TESSARON_XML_NODE_NAME("VolumeEnvelope");

 public:
  explicit TEnvelope(const TRef<IInstanceData>& iInstance, float iBegin = 0, float iEnd = 0);

  // IEnvelope
  TRef<IEnvelopePoint> AddPoint(TTimeValue iPosition, float iValue, const std::string& iTag) override;
  TTimeValue GetPosition(int32_t iIndex) override;
  float GetValue(int32_t iIndex) override;
  void GetSortedPoints(TTimeValueArray& oPositions, TSingleArray& oValues) override;
  float GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) override;
  TRef<IEnvelopePoint> GetItem(int32_t iIndex) override;
  void RemoveByTag(const std::string& iTag) override;
  TRef<IEnvelope> Merge(const TRef<IEnvelope>& iValue, TTimeValue iDuration) override;

  float GetBegin() const noexcept { return fBegin; }
  float GetEnd() const noexcept { return fEnd; }

  // A change of one of the envelope's own points, on the changing thread
  // (inside the point's update, which holds the shared lock).
  void PointChanged();

 protected:
  // Rebuilds the sorted view after every update that changed the envelope.
  void IncUpdateState() override;
  // Points of this envelope report at once (PointChanged); a change of a
  // point made elsewhere arrives here and marks the envelope changed.
  void QueueItemChange(uint32_t iDetails, TObjectID iID) override;
  // Every entry is a plain point on the envelope's lock; no class is read.
  TRef<IPersistentListItem> CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) override;
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override;
  void DetachEntries() override;
  // Copies also the begin and end levels of another envelope.
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

 private:
  // Under the read lock.
  float DoGetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) const;
  void CheckSortedIndex(int32_t iIndex) const;
  TRef<TEnvelopePoint> NewPoint();

  float fBegin;
  float fEnd;
  // Guarded by the envelope's lock; rebuilt in IncUpdateState.
  TTimeValueArray fSortedPositions;
  TSingleArray fSortedValues;
};

}  // namespace tessaron
