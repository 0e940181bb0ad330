// Services of the application instance whose operations come with their own
// subsystems (the file manager, the serial ports, the recycle bin), and the
// standard attributes: the attribute names a station defines in advance, with
// the kind of editor offered for each.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Exceptions.h"
#include "interfaces/FileData.h"
#include "interfaces/Lists.h"
#include "interfaces/Objects.h"
#include "interfaces/SerialPorts.h"
#include "interfaces/Strings.h"

namespace tessaron {

// The file access layer: hands out the data of a file name or URL (a local
// file read in place or copied in the background, an HTTP, HTTPS or FTP
// download); two requests for the same name while the first result is in
// use share one data object.  Settings in category "Tessaron", section
// "FileManagement".
//
// The manager object is an update object (ask it for IUpdateObject).  Like
// the instance's own interface, the operations have neutral answers so that
// small test fixtures implement only what they use.
class IFileManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{EE0C18B4-F30D-4D36-A4E0-1CB89024D36F}");
  // Whether sources go through the manager at all (the manager does not test it).
  virtual bool GetEnabled() { return false; }
  virtual void SetEnabled(bool iValue) {}
  virtual TFileManagementOptions GetOptions() { return {}; }
  virtual void SetOptions(TFileManagementOptions iValue) {}
  // Local files up to this size in kilobytes are held in memory; 0: never.
  virtual int32_t GetMemoryFileLimit() { return 0; }
  virtual void SetMemoryFileLimit(int32_t iValue) {}
  // The data of a local file name or an "http:", "https:", "ftp:" or
  // "dbserver:" URL.  Raises EMessage (or the file's open error) when it
  // cannot be had.
  virtual TRef<IFileData> CreateStreamDataForFile(const std::string& iFilename) {
    throw EMessage("No file manager");
  }
};

// The operation of the network database client that the file manager
// calls for "dbserver:" URLs.
class IDBClientDatabase : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{294C8213-B33A-4705-89E5-A1AE3451B842}");
  // True when this database could resolve iURL; oURL is then the URL
  // under which the file can be downloaded.
  virtual bool ResolveDBUrl(const std::string& iURL, std::string& oURL) = 0;
};

// The playlist of removed and played entries (new ones go in at the top);
// the oldest fall off the bottom beyond the limit.
class IRecycleBinPlaylist : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8EE0CE0F-1778-4F73-ADE4-F09D34FF9CF2}");
  // The most entries kept; 0 or less: no limit.
  virtual int32_t GetMaxSize() = 0;
  virtual void SetMaxSize(int32_t iValue) = 0;
};

// The editor of a standard attribute.
TESSARON_ENUM(TAttributeKind, "ak", akSingleLine, akDropDown, akDropDownList, akMultiLine, akCheck, akDate, akTime,
              akDateTime);

// One standard attribute (element "StandardAttribute", attributes "Name" and
// "Kind", the values as "Values"/"Value").
class IStandardAttribute : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{66EBCB86-54DD-4026-9ED2-3D9787363018}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& iValue) = 0;
  virtual TAttributeKind GetKind() = 0;
  virtual void SetKind(TAttributeKind iValue) = 0;
  // The attribute's own value list (not a copy): edited in place.
  virtual TRef<IStrings> GetValues() = 0;
};

// The standard attributes (element "StandardAttributes").
class IStandardAttributeList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3306EE71-7768-4EC9-832D-54DDCA62D173}");
  virtual TRef<IStandardAttribute> GetItem(int32_t iIndex) = 0;
  // A new list of the names in list order.
  virtual TRef<IStrings> GetNames() = 0;
  // The first attribute of exactly that name (case matters); nil when none.
  virtual TRef<IStandardAttribute> FindByName(const std::string& iName) = 0;
  // Appends clones of the other list's attributes whose names (compared
  // without regard to case) this list does not hold yet.
  virtual void Merge(const TRef<IStandardAttributeList>& iOtherList) = 0;
};

}  // namespace tessaron
