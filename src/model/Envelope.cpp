/*
 * Keeps a level curve in decibels as a list of tagged points between a begin level at 0 and an end
 * level at the duration. The list may hold points in any order; IncUpdateState rebuilds two
 * parallel arrays sorted by position, which the lookups by index and by position read. Points made
 * here share the envelope's lock and point back to it as their owner, so a changed point can mark
 * its envelope as changed. AfterInsert sets that link; AfterDelete and DetachEntries clear it.
 */
#include "model/Envelope.h"

#include <algorithm>
#include <vector>

#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/ModelHelpers.h"

namespace tessaron {

// ---- points ----

TTimeValue TEnvelopePoint::GetPosition() {
  return LockedRead(*this, [&] { return fPosition; });
}

void TEnvelopePoint::SetPosition(TTimeValue iValue) {
  LockedUpdate(*this, [&] {
    // An equal value leaves fChanged alone, so writing it again does not by itself report a change
    // to the envelope.
    if (fPosition != iValue) {
      fPosition = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

float TEnvelopePoint::GetValue() {
  return LockedRead(*this, [&] { return fValue; });
}

void TEnvelopePoint::SetValue(float iValue) {
  LockedUpdate(*this, [&] {
    if (fValue != iValue) {
      fValue = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

std::string TEnvelopePoint::GetTag() {
  return LockedRead(*this, [&] { return fTag; });
}

void TEnvelopePoint::SetTag(const std::string& iValue) {
  LockedUpdate(*this, [&] {
    if (fTag != iValue) {
      fTag = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

// Passes a point's change on to its envelope. A point without an owner, such as one not yet
// inserted, reports only through the base class.
void TEnvelopePoint::PostChangeMessage() {
  TPersistentListItem::PostChangeMessage();
  if (fChanged == 0) return;
  if (TEnvelope* owner = GetOwner()) owner->PointChanged();
}

bool TEnvelopePoint::UseCompat3xDurations() const { return UseCompat3x(fInstance); }

// ---- envelope ----

TEnvelope::TEnvelope(const TRef<IInstanceData>& iInstance, float iBegin, float iEnd)
    : TPersistentList(iInstance), fBegin(iBegin), fEnd(iEnd) {
  fChangeMessage = "ENVELOPE_CHANGE";
}

TRef<TEnvelopePoint> TEnvelope::NewPoint() {
  // A point shares its envelope's lock.
  return CreateObjectWithSharedLock<TEnvelopePoint>(GetLock(), fInstance);
}

TRef<IEnvelopePoint> TEnvelope::AddPoint(TTimeValue iPosition, float iValue, const std::string& iTag) {
  TRef<TEnvelopePoint> point = NewPoint();
  LockedUpdate(*this, [&] {
    // Set before the point enters the list: one change of the envelope.
    point->fPosition = iPosition;
    point->fValue = iValue;
    point->fTag = iTag;
    Add(TRef<IInterface>(point));
  });
  return TRef<IEnvelopePoint>(point);
}

// Checks an index into the sorted arrays, not into the list. The caller must hold the lock, since
// IncUpdateState replaces these arrays.
void TEnvelope::CheckSortedIndex(int32_t iIndex) const {
  if (iIndex < 0 || size_t(iIndex) >= fSortedPositions.size())
    throw ERangeError("Range check error: envelope point " + std::to_string(iIndex) + " does not exist");
}

// iIndex is the rank by position: with points added at 5 and then 2, index 0 gives 2, whereas
// GetItem(0) gives the point at 5.
TTimeValue TEnvelope::GetPosition(int32_t iIndex) {
  return LockedRead(*this, [&] {
    CheckSortedIndex(iIndex);
    return fSortedPositions[size_t(iIndex)];
  });
}

float TEnvelope::GetValue(int32_t iIndex) {
  return LockedRead(*this, [&] {
    CheckSortedIndex(iIndex);
    return fSortedValues[size_t(iIndex)];
  });
}

void TEnvelope::GetSortedPoints(TTimeValueArray& oPositions, TSingleArray& oValues) {
  // One lock for both copies, so that equal indexes in the two arrays belong to the same point.
  LockedRead(*this, [&] {
    oPositions = fSortedPositions;
    oValues = fSortedValues;
  });
}

float TEnvelope::GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) {
  return LockedRead(*this, [&] { return DoGetValueAtPosition(iPosition, iDuration); });
}

// Finds the neighbours of the position and interpolates between them in linear gain, not in
// decibels. Takes no lock itself, so that Merge can call it while holding one.
float TEnvelope::DoGetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) const {
  // A position past the end is treated as the end.
  const TTimeValue p = iPosition > iDuration ? iDuration : iPosition;
  TTimeValue previousPosition = 0;
  float previousLevel = fBegin;
  TTimeValue nextPosition = iDuration;
  float nextLevel = fEnd;
  const size_t count = fSortedPositions.size();
  size_t next = 0;
  // Stops at the first point beyond p, with the last one before it remembered. Where a neighbour
  // is missing, the begin level at 0 or the end level at iDuration stays in its place.
  for (; next < count; ++next) {
    const TTimeValue position = fSortedPositions[next];
    // An exact hit needs no interpolation. Of several points at one position, the one earliest in
    // the list wins.
    if (position == p) return fSortedValues[next];
    if (position > p) break;
    previousPosition = position;
    previousLevel = fSortedValues[next];
  }
  if (next < count) {
    nextPosition = fSortedPositions[next];
    nextLevel = fSortedValues[next];
  }
  const double a = DecibelToLinear(previousLevel);
  const double b = DecibelToLinear(nextLevel);
  // Divide by the real span, so that points less than a second apart still
  // give a smooth ramp; only an empty or inverted span is not divided by.
  const double span = nextPosition - previousPosition;
  // Between neighbours at 2 and 6, position 3 gives 0.25; with gains 1.0 and 0.5 the result is a
  // gain of 0.875. An empty span yields the left level.
  double fraction = span > 0 ? (p - previousPosition) / span : 0;
  // A position below 0 gives a negative fraction, which becomes 0 and so the left level.
  fraction = std::clamp(fraction, 0.0, 1.0);
  const double gain = a + fraction * (b - a);
  return LinearToDecibel(float(gain));
}

TRef<IEnvelopePoint> TEnvelope::GetItem(int32_t iIndex) {
  return LockedRead(*this, [&] {
    CheckIndex(iIndex, false);
    return Supports<IEnvelopePoint>(ItemAt(iIndex));
  });
}

void TEnvelope::RemoveByTag(const std::string& iTag) {
  LockedUpdate(*this, [&] {
    // Runs backwards because Delete moves the later entries down; a forward loop would skip the
    // entry after each removed one.
    for (int32_t i = EntryCount() - 1; i >= 0; --i) {
      TRef<IEnvelopePoint> point = Supports<IEnvelopePoint>(ItemAt(i));
      if (point && point->GetTag() == iTag) Delete(i);
    }
  });
}

// Builds a new envelope with a point for each point of either side, its value being the sum of
// both curves there. Adding decibels multiplies the gains: -6 here and -4 in the other give -10. A
// position found on both sides yields two points.
TRef<IEnvelope> TEnvelope::Merge(const TRef<IEnvelope>& iValue, TTimeValue iDuration) {
  return LockedRead(*this, [&] {
    TRef<TEnvelope> result = CreateObject<TEnvelope>(fInstance, fBegin, fEnd);
    std::vector<TRef<IEnvelopePoint>> own;
    for (const TRef<IInterface>& item : ItemList())
      if (TRef<IEnvelopePoint> p = Supports<IEnvelopePoint>(item)) own.push_back(p);
    LockedUpdate(*result, [&] {
      for (const TRef<IEnvelopePoint>& p : own) {
        const TTimeValue position = p->GetPosition();
        // A null envelope counts as 0 dB, so the own points are taken over with their values
        // unchanged.
        const float other = iValue ? iValue->GetValueAtPosition(position, iDuration) : 0.0f;
        result->AddPoint(position, p->GetValue() + other, p->GetTag());
      }
      if (iValue) {
        // Held over the loop so that the count and the indexes stay valid together.
        TReadScope read(*iValue);
        const int32_t count = iValue->GetCount();
        for (int32_t i = 0; i < count; ++i) {
          TRef<IEnvelopePoint> q = iValue->GetItem(i);
          if (!q) continue;
          const TTimeValue position = q->GetPosition();
          // Uses the variant without a lock of its own, as this envelope is already locked for
          // reading.
          result->AddPoint(position, q->GetValue() + DoGetValueAtPosition(position, iDuration), q->GetTag());
        }
      }
    });
    return TRef<IEnvelope>(result);
  });
}

void TEnvelope::PointChanged() {
  LockedUpdate(*this, [&] { fChanged |= PERSISTENT_CHANGE_ALL; });
}

// Rebuilds the sorted arrays from the current list, so they must not be relied on for a change
// that has not passed through here yet.
void TEnvelope::IncUpdateState() {
  TPersistentList::IncUpdateState();
  // A stable selection sort by position: equal positions keep their list order.
  const std::vector<TRef<IInterface>> items = ItemList();
  std::vector<TTimeValue> positions;
  std::vector<float> values;
  positions.reserve(items.size());
  values.reserve(items.size());
  for (const TRef<IInterface>& item : items) {
    TRef<IEnvelopePoint> point = Supports<IEnvelopePoint>(item);
    // An entry that is no envelope point counts as 0 at position 0, which keeps the arrays as long
    // as the list.
    positions.push_back(point ? point->GetPosition() : 0);
    values.push_back(point ? point->GetValue() : 0.0f);
  }
  const size_t count = positions.size();
  std::vector<bool> taken(count, false);
  fSortedPositions.assign(count, 0);
  fSortedValues.assign(count, 0);
  for (size_t k = 0; k < count; ++k) {
    size_t best = count;
    // Positions 5, 2, 2 are taken as entries 1, 2, 0: the strict comparison keeps the earlier of
    // two equals. Each outer pass finds an untaken entry, so best is a valid index afterwards. The
    // time grows with the square of the count.
    for (size_t i = 0; i < count; ++i)
      if (!taken[i] && (best == count || positions[i] < positions[best])) best = i;
    fSortedPositions[k] = positions[best];
    fSortedValues[k] = values[best];
    taken[best] = true;
  }
}

void TEnvelope::QueueItemChange(uint32_t iDetails, TObjectID iID) {
  // The envelope sends no entry messages of its own: a point change is a
  // change of the envelope.
  LockedUpdate(*this, [&] {
    const int32_t index = IndexOfID(iID);
    // The entry has left the list meanwhile, so there is nothing to mark.
    if (index < 0) return;
    TRef<IInterface> item = ItemAt(index);
    auto* point = dynamic_cast<TEnvelopePoint*>(item.get());
    // An owned point has already called PointChanged; marking again would report one change twice.
    // Points without this envelope as owner are left to this path.
    if (point && point->GetOwner() == this) return;  // reported already, at once
    fChanged |= PERSISTENT_CHANGE_ALL;
  });
}

// The class list and name are ignored, because the envelope creates only its own kind of point.
TRef<IPersistentListItem> TEnvelope::CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) {
  return TRef<IPersistentListItem>(NewPoint());
}

void TEnvelope::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
  // A point on this envelope's lock, not yet reporting elsewhere, reports here.
  auto* point = dynamic_cast<TEnvelopePoint*>(iItem.get());
  // A point on another lock gets no owner here; its changes arrive through QueueItemChange
  // instead.
  if (point && SameObject(point->GetLock(), GetLock()) && !point->GetOwner()) point->fOwner.store(this);
}

void TEnvelope::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                            int32_t iIndex) {
  TPersistentList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
  auto* point = dynamic_cast<TEnvelopePoint*>(iItem.get());
  // The same point may be in the list more than once, so the link is cut only when its last
  // occurrence is gone.
  if (point && point->GetOwner() == this && IndexOf(iItem) < 0) point->fOwner.store(nullptr);
}

// Cuts the links of the points still listed, so that one held elsewhere no longer calls into this
// envelope.
void TEnvelope::DetachEntries() {
  TPersistentList::DetachEntries();
  for (const TRef<IInterface>& item : ItemList()) {
    auto* point = dynamic_cast<TEnvelopePoint*>(item.get());
    if (point && point->GetOwner() == this) point->fOwner.store(nullptr);
  }
}

void TEnvelope::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  if (iSource) {
    // Only another envelope has begin and end levels to take over; with any other source the
    // present ones stay, and the base class handles the points.
    if (auto* source = dynamic_cast<TEnvelope*>(iSource->GetImplementor())) {
      fBegin = source->fBegin;
      fEnd = source->fEnd;
    }
  }
  TPersistentList::AssignData(iSource, iCopy);
}

}  // namespace tessaron
