// The bases of the library exchange classes that read or write one text line
// per item: exporters that write a line for each item of the music database,
// importers that hand each line of a file to the subclass.
//
// Both are file storages (SupportsExtension, GetFileFilter and the
// IFileStorageClass adapter of BaseFileStorage.h) and are registered with the
// factory under IDBExporter or IDBImporter.  They are made per use.
#pragma once

#include <string>
#include <vector>

#include "framework/TextHelpers.h"
#include "interfaces/DBStorage.h"
#include "interfaces/PlaylistItem.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TBaseDBExporter : public TBaseFileStorage, public virtual IDBExporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  // "Database content export filter".
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);
};

// Writes the file as text lines: one line per item (FormatLine), then an
// optional footer line; every line ends with CR LF, no byte-order mark.
class TLineBasedDBExporter : public TBaseDBExporter {
 public:
  using TBaseDBExporter::TBaseDBExporter;

  // Asks the database for the IDs of all its items ("GET" "/items/", the
  // "_id" member of each) and exports them in that order.
  void ExportAll(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                 const TRef<IProgressIndicator>& iProgressIndicator) override;
  // Creates each item (in list order, or in a random order when
  // IsShuffled), appends its line and steps the progress; a cancel ends the
  // export without writing anything.  The file is replaced through
  // a temporary copy.
  void ExportIDs(const TRef<IDBConnection>& iDatabase, const TRef<IStrings>& iIDs, const std::string& iFilename,
                 const TRef<IProgressIndicator>& iProgressIndicator) override;

 protected:
  // Once before the first item, with the number of IDs and the lines so far
  // (a header goes there); nothing in the base.
  virtual void BeginExport(int32_t iCount, std::vector<std::string>& ioLines) {}
  // The line of one item.
  virtual std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) = 0;
  // Once after the footer, before the file is written: may rewrite every
  // line; nothing in the base.
  virtual void EndExport(std::vector<std::string>& ioLines) {}
  // True: the items are taken in a random order (each once); false in the base.
  virtual bool IsShuffled() { return false; }
  // A last line after the items; none when empty (the base).
  virtual std::string GetFooterLine() { return {}; }
  // The encoding of the file: this system's 8-bit text, UTF-8 (the base).
  virtual TTextEncoding GetFileEncoding() { return TTextEncoding::Utf8; }
};

class TBaseDBImporter : public TBaseFileStorage, public virtual IDBImporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
};

// Reads the file as text lines (a byte-order mark decides, else UTF-8 when
// valid, else Windows-1252) and hands each to ImportLine; the caption it
// answers becomes the progress's current item.
class TLineBasedDBImporter : public TBaseDBImporter {
 public:
  using TBaseDBImporter::TBaseDBImporter;

  // A line whose handling fails ends the import with EInvalidLine naming the
  // file, the line number (from 1) and the reason; EMessage (texts meant for
  // the user) and EAbort pass unchanged.  Lines before it stay imported.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;

 protected:
  // Handles one line; the caption to show.
  virtual std::string ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine) = 0;
  // The encoding files of this kind are written in (UTF-8 in the base); the
  // reader itself goes by the bytes.
  virtual TTextEncoding GetFileEncoding() { return TTextEncoding::Utf8; }
};

// The lines of a text file: a byte-order mark selects UTF-8 or UTF-16, else
// UTF-8 when valid, else Windows-1252.  Lines end at CR LF, CR or LF; a last
// line without a break counts.  EInOutError when the file cannot be read.
std::vector<std::string> ReadTextFileLines(const std::string& iFilename);

}  // namespace tessaron
