// The cue data entries a source control hands to its source besides the
// item's own cue data: a fixed cue point of the item (start next, fade out,
// cue out, hook fade, hook out) and the point of the EOF warning.
#pragma once

#include "model/CueData.h"

namespace tessaron {

class TMarkerCueDataItem : public TBaseCueDataItem, public virtual IMarkerCueDataitem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMarkerCueDataItem, .ID = "CueMarker", .Description = "Cue marker");
  TMarkerCueDataItem(const TRef<IInstanceData>& iInstance, TCuePositionType iType, TTimeValue iPosition)
      : TBaseCueDataItem(iInstance, iPosition), fPositionType(iType) {}
  TCuePositionType GetPositionType() override { return fPositionType; }

 private:
  const TCuePositionType fPositionType;
};

class TEOFWarningCueDataItem : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEOFWarningCueDataItem, .ID = "EOFWarning", .Description = "EOF warning");
  TEOFWarningCueDataItem(const TRef<IInstanceData>& iInstance, TTimeValue iPosition)
      : TBaseCueDataItem(iInstance, iPosition) {}
};

}  // namespace tessaron
