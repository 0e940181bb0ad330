// The libraries of other playout systems copied onto the items of the music
// database that play the same files (found by file name; never created):
// the CSV exports of SAM4 (old layout of 45 columns, new of 50) and the
// music and jingle tables of Carmen's Access files (read with mdbtools).
// Both are all or nothing (DBImportFrame.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/exchange/DBImportFrame.h"
#include "interfaces/Factory.h"
#include "model/LineBasedDBStorage.h"

namespace tessaron {

// ---- SAM4 ----

class TBaseSAM4DBImporter : public TBaseDBImporter {
 public:
  using TBaseDBImporter::TBaseDBImporter;
  static bool SupportsExtension(const std::string& iExtension);

  // Reads the settings (main category, section "SAM4Import", all on by
  // default), then the records: a record with another number of values or
  // whose file matches no item is left out; a header record too.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;

  bool fImportArtist = true;
  bool fImportTitle = true;
  bool fImportComment = true;
  bool fImportCueIn = true;
  bool fImportRamp = true;
  bool fImportFadeOut = true;
  bool fImportAttributes = true;
  bool fImportSongType = true;
  // After an import: records applied, records left out.
  int32_t fImported = 0;
  int32_t fSkipped = 0;
  // Records whose items are looked up together, and items stored together.
  size_t fBatchRows = DBImportLookupRows;

 protected:
  struct TLayout {
    size_t fColumns;
    const char* fHeader;
    int fFilename, fArtist, fTitle, fComment, fSongType, fAlbum, fISRC, fYear, fGenre, fPicture, fCueText;
  };
  virtual const TLayout& Layout() const = 0;
};

class TSAM4DBImporter : public TBaseSAM4DBImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSAM4DBImporter, .ID = "SAM4", .Description = "SAM4 CSV");
  using TBaseSAM4DBImporter::TBaseSAM4DBImporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TSAM4DBImporter)

 protected:
  const TLayout& Layout() const override;
};

class TSAM4NewDBImporter : public TBaseSAM4DBImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSAM4NewDBImporter, .ID = "SAM4New", .Description = "SAM4 CSV New");
  using TBaseSAM4DBImporter::TBaseSAM4DBImporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TSAM4NewDBImporter)

 protected:
  const TLayout& Layout() const override;
};

// ---- Access tables and Carmen ----

// One table of a Microsoft Access file, read-only, row by row.
class IAccessTable {
 public:
  virtual ~IAccessTable() = default;
  virtual int64_t RowCount() = 0;
  // The next row (the first at the first call); false after the last.
  virtual bool Next() = 0;
  // The text of a field of the current row; empty for no value.
  virtual std::string Field(const std::string& iName) = 0;
  // Back before the first row.
  virtual void Rewind() = 0;
};

// The table of the file through mdbtools, read whole by a child process;
// EMessage naming the file for a missing file, a file that is no Access
// database, a missing table, and a file whose reading crashed the library
// or ran past AccessReadDeadlineSeconds.
std::unique_ptr<IAccessTable> OpenAccessTable(const std::string& iFilename, const std::string& iTable);
inline constexpr double AccessReadDeadlineSeconds = 120;

// Runs iRead in a child process (made by fork) and answers what it wrote to
// iOutput.  EMessage when the child ends by a signal ("the reader crashed
// (signal %d); ..."), fails, or runs past iDeadlineSeconds (it is killed).
std::string RunReaderInChild(const std::function<void(int iOutput)>& iRead, double iDeadlineSeconds);

class TBaseMDBDBImporter : public TBaseDBImporter {
 public:
  using TBaseDBImporter::TBaseDBImporter;
  static bool SupportsExtension(const std::string& iExtension);

  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;
  // The rows of an open table (tests give tables of their own).
  void ImportTable(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable, const std::string& iFilename,
                   const TRef<IProgressIndicator>& iProgressIndicator);

  int32_t fImported = 0;
  int32_t fSkipped = 0;
  // Rows whose items are looked up together, and items stored together.
  size_t fBatchRows = DBImportLookupRows;

 protected:
  virtual std::string GetTableName() = 0;
  // Changes the item of the row (planned, not stored yet); the progress
  // text, empty when the row found no item.
  virtual std::string ImportRecord(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable, TDBImportPlan& ioPlan,
                                   int32_t iRow) = 0;
  // The item of the current row (row iRow, from 1) by its field "path", as
  // ReverseLookup finds it; nil for none.
  TRef<IPlaylistItem> FindRowItem(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable, int32_t iRow);

 private:
  // The rows' items, found a batch of rows at a time before the rows are
  // read again to change them; a row past the end, or of a batch that could
  // not be asked at once, is asked alone.
  std::vector<TRef<IPlaylistItem>> fFoundAtOnce;
  std::vector<bool> fFoundKnown;
};

class TBaseCarmenDBImporter : public TBaseMDBDBImporter {
 public:
  using TBaseMDBDBImporter::TBaseMDBDBImporter;

 protected:
  // A position counted back from the end of the item: its duration minus
  // the field's milliseconds.  No value, 0 or a value at or beyond the
  // duration leaves the position unset.
  static void SetFromEnd(IPlaylistItem& ioItem, TCuePositionType iType, const std::string& iMilliseconds);
  static void SetFromStart(IPlaylistItem& ioItem, TCuePositionType iType, const std::string& iMilliseconds);
};

class TCarmenDigitalDBImporter : public TBaseCarmenDBImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCarmenDigitalDBImporter, .ID = "CarmenDigital", .Description = "Carmen digital.mdb");
  using TBaseCarmenDBImporter::TBaseCarmenDBImporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCarmenDigitalDBImporter)

 protected:
  std::string GetTableName() override { return "audio"; }
  std::string ImportRecord(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable, TDBImportPlan& ioPlan,
                           int32_t iRow) override;
};

class TCarmenJinglesDBImporter : public TBaseCarmenDBImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCarmenJinglesDBImporter, .ID = "CarmenJingles", .Description = "Carmen jingles.mdb");
  using TBaseCarmenDBImporter::TBaseCarmenDBImporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCarmenJinglesDBImporter)

 protected:
  std::string GetTableName() override { return "Jingles"; }
  std::string ImportRecord(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable, TDBImportPlan& ioPlan,
                           int32_t iRow) override;
};

// The SAM4 and Carmen importers under IDBImporter, with priority 0.
void RegisterOtherSystemsImporters(const TRef<IFactory>& iFactory);

}  // namespace tessaron
