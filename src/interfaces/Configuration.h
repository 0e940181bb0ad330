// The configuration store: values addressed by category (one ini file in the
// "config" folder), section and key, each read with a default at the place of
// use.  Objects handed out are copies that belong to the caller.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/Graphics.h"
#include "interfaces/Interface.h"
#include "interfaces/Strings.h"

namespace tessaron {

// The main configuration category of the program.
inline constexpr const char* MainConfigCategory = "Tessaron";

class IConfiguration : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{76548E84-3866-4225-BBE5-091CBFD802E2}");

  // Whether the category's file exists on disk (loaded files are not consulted).
  virtual bool ConfigExists(const std::string& iCategory) = 0;
  // Whether the section exists with at least one line in it.
  virtual bool SectionExists(const std::string& iCategory, const std::string& iSection) = 0;
  virtual std::string ReadString(const std::string& iCategory, const std::string& iSection,
                                 const std::string& iKey, const std::string& iDefault) = 0;
  // The "Ex" reads cascade: the last listed section that holds the key wins.
  virtual std::string ReadStringEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                   const std::string& iKey, const std::string& iDefault) = 0;
  // As ReadString, but a stored value is unquoted even when it equals iDefault.
  virtual std::string ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iKey, const std::string& iDefault) = 0;
  virtual void WriteString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           const std::string& iValue) = 0;
  virtual int32_t ReadInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                              int32_t iDefault) = 0;
  virtual int32_t ReadIntegerEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                const std::string& iKey, int32_t iDefault) = 0;
  virtual void WriteInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                            int32_t iValue) = 0;
  virtual std::string ReadPassword(const std::string& iCategory, const std::string& iSection,
                                   const std::string& iKey, const std::string& iDefault) = 0;
  virtual void WritePassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                             const std::string& iValue) = 0;
  virtual float ReadFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          float iDefault) = 0;
  virtual float ReadFloatEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                            const std::string& iKey, float iDefault) = 0;
  virtual void WriteFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          float iValue) = 0;
  virtual bool ReadOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                         bool iDefault) = 0;
  virtual bool ReadOnOffEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                           const std::string& iKey, bool iDefault) = 0;
  virtual void WriteOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          bool iValue) = 0;
  virtual TColor ReadColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           TColor iDefault) = 0;
  virtual TColor ReadColorEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                             const std::string& iKey, TColor iDefault) = 0;
  virtual void WriteColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          TColor iValue) = 0;
  virtual void ReadFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                        TFont& iFont) = 0;
  virtual void ReadFontEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                          const std::string& iFontID, TFont& iFont) = 0;
  virtual void WriteFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                         const TFont& iFont) = 0;
  // The section's lines (name=value, values as stored); empty when the section is missing.
  virtual TRef<IConfigValues> ReadSectionValues(const std::string& iCategory, const std::string& iSection) = 0;
  // Replaces the section by the lines of iValues.
  virtual void WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                                  const TRef<IStrings>& iValues) = 0;
  // Writes each line of iValues; other keys of the section stay.
  virtual void AppendSectionValues(const std::string& iCategory, const std::string& iSection,
                                   const TRef<IStrings>& iValues) = 0;
  virtual TRef<IStrings> ReadSectionValuesEx(const std::string& iCategory,
                                             const std::vector<std::string>& iSections) = 0;
  virtual TRef<IStrings> GetSections(const std::string& iCategory) = 0;
  virtual void EraseSection(const std::string& iCategory, const std::string& iSection) = 0;
  // Releases the category's file (written first if changed) and deletes it from disk.
  virtual void EraseCategory(const std::string& iCategory) = 0;
  // The sections iPrefix + 0, 1, ... up to the first missing number.
  virtual TRef<IConfigValuesList> ReadMultiSectionValues(const std::string& iCategory,
                                                         const std::string& iPrefix) = 0;
  // Replaces every section iPrefix + number by the entries of iValues, numbered from 0.
  virtual void WriteMultiSectionValues(const std::string& iCategory, const std::string& iPrefix,
                                       const TRef<IConfigValuesList>& iValues) = 0;
  virtual void DeleteKey(const std::string& iCategory, const std::string& iSection, const std::string& iKey) = 0;
  // Writes every changed file and every staged file as one: all are written
  // to temporary files first and renamed only when all are written, so a
  // failure leaves every file as it was (and still pending).  A file whose
  // content is what it held on disk is not written.  Raises EInOutError
  // naming the file that failed.
  virtual void Flush() = 0;
  // A whole file beside the configuration (an action list) that the next
  // Flush writes together with the ini files, all or none.
  virtual void StageFile(const std::string& iFileName, const std::string& iBytes) = 0;
  // One save of many values (a configuration dialog's OK): BeginChanges
  // remembers every file as it is; CancelChanges puts back what changed
  // since then and drops the staged files, so nothing of it is ever
  // written; EndChanges forgets the remembered state.
  virtual void BeginChanges() = 0;
  virtual void CancelChanges() = 0;
  virtual void EndChanges() = 0;
  // Drops every loaded file (changed ones written first); the next access reads afresh.
  virtual void ReleaseAllFiles() = 0;
};

}  // namespace tessaron

namespace tessaron {

// The playlists and the players of each as the configuration utility offers
// them; a count read beyond that (a file edited by hand) is taken at the
// nearest end, wherever it is read.
inline constexpr int32_t MaxConfiguredPlaylists = 10;
inline constexpr int32_t MaxConfiguredPlayers = 10;
// Carts in a row and in a column of the cartwall.
inline constexpr int32_t MaxConfiguredCartsPerSide = 100;

inline int32_t ClampedPlaylistCount(int32_t iValue) { return iValue < 0 ? 0 : std::min(iValue, MaxConfiguredPlaylists); }
inline int32_t ClampedPlayerCount(int32_t iValue) { return iValue < 1 ? 1 : std::min(iValue, MaxConfiguredPlayers); }

inline int32_t ReadPlaylistCount(IConfiguration& iConfig) {
  return ClampedPlaylistCount(iConfig.ReadInteger(MainConfigCategory, "General", "PlaylistCount", 1));
}
inline int32_t ReadPlayerCount(IConfiguration& iConfig, int32_t iPlaylist) {
  return ClampedPlayerCount(
      iConfig.ReadInteger(MainConfigCategory, "Playlist" + std::to_string(iPlaylist), "PlayerCount", 2));
}

// The sections of iSections that hold lines in iCategory, in their order: a
// cascade of "Ex" reads over them gives what it gives over all of them, and
// a skin of hundreds of keys looks only at the sections it has.
inline std::vector<std::string> ExistingSections(IConfiguration& iConfig, const std::string& iCategory,
                                                 const std::vector<std::string>& iSections) {
  std::vector<std::string> existing;
  for (const std::string& section : iSections)
    if (iConfig.SectionExists(iCategory, section)) existing.push_back(section);
  return existing;
}

}  // namespace tessaron
