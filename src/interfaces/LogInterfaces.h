// The kinds of play-log targets beside the generic ILogInterface
// (interfaces/Logger.h): filters shared by every kind, text files and SQL
// statements.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Logger.h"
#include "interfaces/Strings.h"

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

// Web addresses called for played items (GET with a query, POST with a form).
class IBaseHTTPLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A0471B96-AF0B-4951-AB37-882F30B00D2A}");
  virtual std::string GetBaseURL() = 0;
  virtual void SetBaseURL(const std::string& iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual bool GetOnStart() = 0;
  virtual void SetOnStart(bool iValue) = 0;
  virtual bool GetOnStop() = 0;
  virtual void SetOnStop(bool iValue) = 0;
  // A copy of the parameters: one "name=value" entry each, values with
  // placeholder codes.
  virtual TRef<IStrings> GetParameters() = 0;
  virtual void SetParameters(const TRef<IStrings>& iValue) = 0;
};

// The title of the item on air shown by a streaming server the program does
// not feed itself.
class IBaseStreamingLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9B89F554-89B9-48A3-BFCF-F3B6183F3A04}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetLogFormat() = 0;
  virtual void SetLogFormat(const std::string& iValue) = 0;
  // Seconds.
  virtual int32_t GetTitleUpdateDelay() = 0;
  virtual void SetTitleUpdateDelay(int32_t iValue) = 0;
};

class IShoutcastLogInterface : public virtual IBaseStreamingLogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{159E0408-2600-47D2-90CA-E4198A5A3DF5}");
};

class IIcecast2LogInterface : public virtual IBaseStreamingLogInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0A8D4F43-27B2-4E64-B0BB-6EFEFC89CA72}");
  virtual std::string GetMount() = 0;
  virtual void SetMount(const std::string& iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
};

}  // namespace tessaron
