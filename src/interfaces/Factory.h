// The class registry: every extension point is an interface GUID under which
// modules register class adapters (IFactoryClass) with a priority.  Lists of
// classes come back highest priority first, equal priorities in registration
// order, priority-0 registrations where they were appended.
//
// The creation of the program's standard objects (playlists, items, lists,
// documents) joins this interface with the item model.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/Objects.h"

namespace tessaron {

// A copy of the classes of one role, in registry order.
using TFactoryClassList = std::vector<TRef<IFactoryClass>>;

class IFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A541E681-9795-469C-8303-E40C637A923E}");

  // The classes of iGUID; empty for an unknown GUID.  The caller owns the
  // copy: later registrations do not change it.
  virtual TFactoryClassList GetClasses(const TGUID& iGUID) = 0;
  // A new object of class iIndex of iGUID, made with the application
  // instance.  Exception "Don't have any classes of this kind" for an unknown
  // GUID, ERangeError for an index outside the list.
  virtual TRef<IInterface> CreateObject(const TGUID& iGUID, int32_t iIndex) = 0;
  // Calls the class's InitializeClass, then files it under iGUID.
  virtual void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) = 0;
};

}  // namespace tessaron
