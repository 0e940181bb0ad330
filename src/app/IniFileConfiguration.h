// TIniFileConfiguration: the configuration store on the "config" folder.
//
// A category is the ini file <folder>/<category>.ini, read on its first use
// and then served from memory; changes reach the disk at Flush,
// ReleaseAllFiles, EraseCategory (which deletes the file), the end of the
// store and, once StartWriteBehind ran, shortly after they are made (a crash
// or a power cut then loses at most the last moments' settings).  Every operation holds the store's lock (re-entrant), so any thread
// may call it.  Objects handed out are new copies that belong to the caller.
//
// Values are stored in double quotes when they have blanks at either end or
// are themselves in double quotes, and read back without that pair, also by
// the section reads, so values round-trip exactly.  An empty value is stored
// as "Key=" and reads back as empty.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/AutoSaveMemIniFile.h"
#include "framework/Mutex.h"
#include "framework/SimpleThread.h"
#include "interfaces/Configuration.h"

namespace tessaron {

// The categories whose files hold passwords or account digests, written
// with the mode SecretFileMode (framework/SafeFile.h).
inline constexpr const char* ConfigCategoriesWithSecrets[] = {"database", "dbserver", "encoder",
                                                              "logging",  "passwords", "remote"};

class TIniFileConfiguration : public TInterfacedObject, public virtual IConfiguration {
 public:
  // iDirectory: the configuration folder (a trailing "/" is added).
  explicit TIniFileConfiguration(const std::string& iDirectory);
  // Changed files are written together as at Flush; when that fails (reported
  // on stderr), none of them is.
  ~TIniFileConfiguration() override;

  const std::string& GetDirectory() const { return fDirectory; }

  bool ConfigExists(const std::string& iCategory) override;
  bool SectionExists(const std::string& iCategory, const std::string& iSection) override;
  std::string ReadString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                         const std::string& iDefault) override;
  std::string ReadStringEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                           const std::string& iKey, const std::string& iDefault) override;
  std::string ReadStringSafe(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                             const std::string& iDefault) override;
  void WriteString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                   const std::string& iValue) override;
  int32_t ReadInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                      int32_t iDefault) override;
  int32_t ReadIntegerEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                        const std::string& iKey, int32_t iDefault) override;
  void WriteInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                    int32_t iValue) override;
  std::string ReadPassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) override;
  void WritePassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                     const std::string& iValue) override;
  float ReadFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  float iDefault) override;
  float ReadFloatEx(const std::string& iCategory, const std::vector<std::string>& iSections, const std::string& iKey,
                    float iDefault) override;
  void WriteFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  float iValue) override;
  bool ReadOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                 bool iDefault) override;
  bool ReadOnOffEx(const std::string& iCategory, const std::vector<std::string>& iSections, const std::string& iKey,
                   bool iDefault) override;
  void WriteOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  bool iValue) override;
  TColor ReadColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                   TColor iDefault) override;
  TColor ReadColorEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                     const std::string& iKey, TColor iDefault) override;
  void WriteColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  TColor iValue) override;
  void ReadFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                TFont& iFont) override;
  void ReadFontEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                  const std::string& iFontID, TFont& iFont) override;
  void WriteFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                 const TFont& iFont) override;
  TRef<IConfigValues> ReadSectionValues(const std::string& iCategory, const std::string& iSection) override;
  void WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                          const TRef<IStrings>& iValues) override;
  void AppendSectionValues(const std::string& iCategory, const std::string& iSection,
                           const TRef<IStrings>& iValues) override;
  TRef<IStrings> ReadSectionValuesEx(const std::string& iCategory, const std::vector<std::string>& iSections) override;
  TRef<IStrings> GetSections(const std::string& iCategory) override;
  void EraseSection(const std::string& iCategory, const std::string& iSection) override;
  void EraseCategory(const std::string& iCategory) override;
  TRef<IConfigValuesList> ReadMultiSectionValues(const std::string& iCategory, const std::string& iPrefix) override;
  void WriteMultiSectionValues(const std::string& iCategory, const std::string& iPrefix,
                               const TRef<IConfigValuesList>& iValues) override;
  void DeleteKey(const std::string& iCategory, const std::string& iSection, const std::string& iKey) override;
  // Writes every changed and staged file as one (see IConfiguration); on
  // EInOutError every file stays marked changed and nothing is renamed.
  void Flush() override;
  void StageFile(const std::string& iFileName, const std::string& iBytes) override;
  void BeginChanges() override;
  void CancelChanges() override;
  void EndChanges() override;
  // From now on a thread writes changes iDelayMs (on the program's clock)
  // after the first of them, so changes made together go as one write; not
  // during a group of BeginChanges.  A failed write is reported through
  // iOnError (called without the store's lock, once per distinct message) and
  // tried again at the next change.
  void StartWriteBehind(uint32_t iDelayMs, std::function<void(const std::string&)> iOnError);
  // Ends the thread (waits for a write it is doing); changes wait for Flush.
  void StopWriteBehind();
  // The errors of files that could not be read since the last call: such a
  // category reads as empty (its defaults) and is never written; it is read
  // again at its next use.
  std::vector<std::string> TakeReadErrors();
  // As Flush, then drops every file; when the write fails, every file stays
  // loaded with its changes, and EInOutError is raised.
  void ReleaseAllFiles() override;

 private:
  // The loaded file of the category, loading it first when needed.
  TAutoSaveMemIniFile& IniFile(const std::string& iCategory);
  std::string FileNameOf(const std::string& iCategory) const;
  // The section's lines as name=value with stored quotes removed.
  void AppendUnquotedLines(TAutoSaveMemIniFile& iFile, const std::string& iSection, IStrings& oLines);
  void CheckEntries(const std::string& iSection, const TRef<IStrings>& iValues);
  void WriteEntries(TAutoSaveMemIniFile& iFile, const std::string& iSection, const TRef<IStrings>& iValues);

  struct TRemembered {
    std::string Bytes;
    bool Changed = false;
  };

  // Wakes the write-behind thread (a change was made).
  void Changed();
  void WriteBehind(TThreadControl& iControl);
  void WriteChangedFiles();

  TMutex fMutex;
  std::string fDirectory;
  std::map<std::string, std::unique_ptr<TAutoSaveMemIniFile>> fIniFiles;
  std::vector<std::string> fReadErrors;
  // Whole files for the next Flush, by name.
  std::map<std::string, std::string> fStagedFiles;
  // Between BeginChanges and EndChanges: each loaded file as it was.
  bool fRemembering = false;
  std::map<std::string, TRemembered> fRemembered;
  uint32_t fWriteBehindDelayMs = 0;
  std::function<void(const std::string&)> fOnWriteError;
  std::string fLastWriteError;  // the write-behind thread's alone
  // Held while files are written (taken after fMutex, never before it);
  // the generation counts the writes, so an older content is never written
  // over a newer one.
  std::mutex fWriteMutex;
  std::atomic<uint64_t> fWriteGeneration{0};
  // Last: stopped first when the store goes.
  std::unique_ptr<TSimpleThread> fWriteBehind;
};

}  // namespace tessaron
