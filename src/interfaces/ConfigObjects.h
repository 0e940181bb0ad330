// Configured objects (one of several of their kind, created by class ID from
// numbered configuration sections) and their lists, as far as the instance
// and the system log use them.  The lists of configured objects add the
// operations of the persistent lists when those are in place.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Objects.h"
#include "interfaces/Strings.h"

namespace tessaron {

class IConfigObject : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{67A9B82C-D94C-4297-9241-DD2B47918FE3}");
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool iValue) = 0;
  virtual TRef<IConfigValues> GetConfig() = 0;
  virtual void SetConfig(const TRef<IConfigValues>& iConfig) = 0;
  virtual std::string GetCaption() = 0;
};

class IConfigObjectList : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B71F684D-CBF9-42D5-8344-712D979973A6}");
  virtual int32_t GetCount() = 0;
  virtual void Clear() = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool iValue) = 0;
  virtual TRef<IConfigValuesList> GetConfig() = 0;
  // Replaces the entries by objects created from the sections' "Type" keys.
  virtual void SetConfig(const TRef<IConfigValuesList>& iConfig) = 0;
};

// The configured databases.
class IDatabaseList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3CB43F40-31DC-4DE8-8FD3-150C428AD0E0}");
};

// The configured remote controls and the distribution of text commands: each
// command part reaches the controller's observers as an "EXECUTE" message.
class IRemoteController : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{33CE884A-B839-49D9-8535-2F687FA4F819}");
  virtual void BeginPFL() = 0;
  virtual void EndPFL() = 0;
  virtual int32_t GetPFLCount() = 0;
  virtual void ExecuteCommand(const std::string& iCommand) = 0;
};

// The instance's registry of service objects (the engine, the audio module).
class IClientList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0A3567CE-07A9-4DF1-A01D-D53BD9F34763}");
  virtual int32_t GetCount() = 0;
  virtual TRef<IInterface> GetItem(int32_t iIndex) = 0;
  virtual void Add(const TRef<IInterface>& iItem) = 0;
  virtual void Remove(const TRef<IInterface>& iItem) = 0;
};

}  // namespace tessaron
