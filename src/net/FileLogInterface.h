// The text-file play log (class ID "File"): one line per item that starts
// and, when wished, per item that stops.  File name and line are texts with
// placeholder codes, expanded with the time of the play, so the log can
// begin a new file per day or hour, or (Overwrite) hold only the latest line.
//
// Lines are UTF-8, ended by CR LF.  Each line is appended whole or not at
// all and synced (the safe writer's append); an overwritten file is replaced
// through the safe writer.  A file that cannot be written (full disk, no
// permission, missing folder: the folder is not made) keeps its lines
// waiting, in order, until it can (net/LogDelivery.h).
#pragma once

#include <string>

#include "net/BaseLogInterface.h"

namespace tessaron {

class TBaseFileLogInterface : public TBaseLogInterface, public virtual IBaseFileLogInterface {
  TESSARON_PERSISTENT_FIELDS(TBaseFileLogInterface, TBaseLogInterface,
                             PersistentField(&TBaseFileLogInterface::fFilename, PersistentStringAttribute("Filename", "")),
                             PersistentField(&TBaseFileLogInterface::fOverwrite,
                                             PersistentOnOffAttribute("Overwrite", false)));

 public:
  using TBaseLogInterface::TBaseLogInterface;

  std::string GetFilename() { return GetLocked(fFilename); }
  void SetFilename(const std::string& iValue);
  bool GetOverwrite() { return GetLocked(fOverwrite); }
  void SetOverwrite(bool iValue);

 protected:
  // Renders the line for the event and queues it.
  void WriteLogLine(const TItems& iItems, const std::string& iFormat, TTimeValue iDuration,
                    const std::string& iUniqueID);
  void DeliverRecord(const TLogRecord& iRecord) override;
  std::string DeliveryTarget() override { return fFilename; }
  bool UsesDelivery() override { return true; }

  std::string fFilename;
  bool fOverwrite = false;
};

class TFileLogInterface : public TBaseFileLogInterface, public virtual IFileLogInterface {
  TESSARON_PERSISTENT_FIELDS(TFileLogInterface, TBaseFileLogInterface,
                             PersistentField(&TFileLogInterface::fStartFormat, PersistentStringAttribute("StartFormat", "")),
                             PersistentField(&TFileLogInterface::fStopFormat, PersistentStringAttribute("StopFormat", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TFileLogInterface, .ID = "File", .Description = "Log file");
  using TBaseFileLogInterface::TBaseFileLogInterface;

  std::string GetStartFormat() { return GetLocked(fStartFormat); }
  void SetStartFormat(const std::string& iValue);
  std::string GetStopFormat() { return GetLocked(fStopFormat); }
  void SetStopFormat(const std::string& iValue);

 protected:
  // "Log file (%s)" with the file name as configured.
  std::string DoGetCaption() override;
  void DoStartLog(const TItems& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DoStopLog(const TItems& iItems, uint8_t iRegion, TTimeValue iDuration, const std::string& iUniqueID) override;

  std::string fStartFormat;
  std::string fStopFormat;
};

}  // namespace tessaron
