// Services of the application instance whose operations come with their own
// subsystems: the file manager, the serial ports, the standard attributes and
// the recycle bin.  The instance only owns and hands them out.
#pragma once

#include "interfaces/Objects.h"

namespace tessaron {

class IFileManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{EE0C18B4-F30D-4D36-A4E0-1CB89024D36F}");
};

class ISerialPortManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{42011D6F-542A-431D-85D8-F93FB7B83D4C}");
};

class IStandardAttributeList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3306EE71-7768-4EC9-832D-54DDCA62D173}");
};

class IRecycleBinPlaylist : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8EE0CE0F-1778-4F73-ADE4-F09D34FF9CF2}");
};

}  // namespace tessaron
