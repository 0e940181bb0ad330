// The kinds of play-log targets beside the generic ILogInterface
// (interfaces/Logger.h): filters shared by every kind, text files and SQL
// statements.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Logger.h"

namespace tessaron {

// The filters every log target has: item types and regions (indices of the
// instance's region list).
class ILogInterfaceFilters : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6C0D5B0E-3A43-4C8B-9B1B-4E0C5E7E2A11}");
  virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
  virtual void SetIncludeItemTypes(TPlaylistItemTypes iValue) = 0;
  virtual TByteSet GetRegions() = 0;
  virtual void SetRegions(const TByteSet& iValue) = 0;
  // Log events that wait for their target (it is down): in memory and in
  // the journal file.
  virtual size_t GetPendingCount() = 0;
};

class IBaseFileLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7884B14F-1DAD-4D4B-908D-A7E0B0AF21CE}");
};

class IFileLogInterface : public virtual IBaseFileLogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{32D3D093-EA61-4187-8FDE-C726FE6468E0}");
};

class IDatabaseLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2206467E-3BC5-4940-A973-F987B0FD9B7E}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetStartStatement() = 0;
  virtual void SetStartStatement(const std::string& iValue) = 0;
  virtual std::string GetStopStatement() = 0;
  virtual void SetStopStatement(const std::string& iValue) = 0;
};

}  // namespace tessaron
