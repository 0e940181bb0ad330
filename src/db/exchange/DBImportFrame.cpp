/*
 * Serves importers at both ends: it gets a file's text in, and it stores changed items or takes
 * them back. ReadImportText tests the raw bytes before decoding them and names the line it
 * refuses. TDBImportPlan keeps each item's former state beside the changed item: Plan is called
 * before an item is edited, Apply once at the end. Apply runs Store inside a database transaction
 * where it can; without one, Undo writes the former states back after a failure or a cancel.
 */
#include "db/exchange/DBImportFrame.h"

#include <unicode/ucsdet.h>

#include <algorithm>

#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/DBBackend.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"

namespace tessaron {

namespace {

// Counts the breaks before the offset, CR LF as one, as TCSVReader::Next does. An offset on a line
// break belongs to the line it ends.
int32_t LineOfOffset(std::string_view iText, size_t iOffset) {
  int32_t line = 1;
  for (size_t i = 0; i < iOffset && i < iText.size(); ++i) {
    if (iText[i] == '\n') ++line;
    else if (iText[i] == '\r' && !(i + 1 < iText.size() && iText[i + 1] == '\n')) ++line;
  }
  return line;
}

// The offset of the first byte that does not continue valid UTF-8.
size_t FirstInvalidUtf8(std::string_view iText) {
  size_t i = 0;
  const size_t n = iText.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    // The first byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three. 0
    // marks a byte that cannot begin a character. IsValidUtf8 then judges the whole character, and
    // one cut off by the end of the text counts as invalid.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > n) return i;
    if (!IsValidUtf8(iText.substr(i, length))) return i;
    i += length;
  }
  return n;
}

// The character set ICU takes the bytes for, when it is sure enough of one
// that is neither Windows-1252 nor one of its Latin relatives.
std::string ForeignCharset(std::string_view iBytes) {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  if (U_FAILURE(status)) return {};
  std::string foreign;
  // At most the first 1,048,576 bytes are examined, which also keeps the length within int32_t.
  ucsdet_setText(detector, iBytes.data(), int32_t(std::min<size_t>(iBytes.size(), 1 << 20)), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = U_SUCCESS(status) ? ucsdet_detectAll(detector, &count, &status) : nullptr;
  if (U_SUCCESS(status) && matches && count > 0) {
    const char* name = ucsdet_getName(matches[0], &status);
    const int32_t confidence = ucsdet_getConfidence(matches[0], &status);
    // Copied into a string, because ICU's result belongs to the detector that is closed below.
    const std::string top = name ? name : "";
    bool latin = top.rfind("ISO-8859-1", 0) == 0 || top == "windows-1252" || top == "ISO-8859-15" ||
                 top == "ISO-8859-2" || top == "windows-1250" || top == "ISO-8859-9" || top == "windows-1254";
    // A Latin candidate close behind the top one: a short Western text.
    for (int32_t i = 1; i < count && !latin; ++i) {
      // With a top confidence of 45, a Latin candidate at 32 is close enough (32 + 15 = 47), one
      // at 28 is not (43).
      const char* other = ucsdet_getName(matches[i], &status);
      const std::string o = other ? other : "";
      if ((o.rfind("ISO-8859-1", 0) == 0 || o == "windows-1252") &&
          ucsdet_getConfidence(matches[i], &status) + 15 >= confidence)
        latin = true;
    }
    // A guess below 30 is too weak to refuse a file for; the empty result lets ReadImportText go
    // on.
    if (U_SUCCESS(status) && !latin && confidence >= 30) foreign = top;
  }
  ucsdet_close(detector);
  return foreign;
}

}  // namespace

std::string ReadImportText(const std::string& iFilename, uint64_t iMaxLineBytes) {
  TTextFileLimits limits;
  limits.MaxLineBytes = iMaxLineBytes;
  std::string bytes;
  try {
    bytes = ReadBoundedTextFile(iFilename, limits);
  } catch (const EInOutError& e) {
    // The reader names the line of an overlong line; keep its words.
    throw EInvalidLine(e.Message(), 0);
  }
  const auto refuse = [&](size_t iOffset, const std::string& iReason) {
    const int32_t line = LineOfOffset(bytes, iOffset);
    return EInvalidLine(InvalidLineMessage(iFilename, line, iReason), line);
  };
  const bool bom8 = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
  const bool bom16 = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
  // UTF-16 text holds zero bytes by nature, so a file with that byte-order mark skips the test for
  // binary data.
  if (!bom16) {
    const size_t head = std::min<size_t>(bytes.size(), 4096);
    // True when at least a quarter of the first 4096 bytes are zero, as 1024 * 4 >= 4096; plain
    // English text in UTF-16 has one in two. The test of head keeps an empty file out, where 0 >=
    // 0 would hold.
    const bool utf16 = size_t(std::count(bytes.begin(), bytes.begin() + int64_t(head), '\0')) * 4 >= head && head > 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0 && utf16) throw refuse(0, Translate("the text is in UTF-16 without byte-order mark; save it as UTF-8"));
      if (c < 32 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A)
        throw refuse(i, Translate("the file holds binary data, not text"));
      if (c == 0x7F) throw refuse(i, Translate("the file holds binary data, not text"));
    }
  }
  if (!bom8 && !bom16 && !IsValidUtf8(bytes)) {
    const size_t bad = FirstInvalidUtf8(bytes);
    const std::string charset = ForeignCharset(bytes);
    // A file in a recognised foreign character set is refused rather than decoded, since wrong
    // letters would go into the library unnoticed. The line named is that of the first byte that
    // is not UTF-8.
    if (!charset.empty())
      throw refuse(bad, FormatMessageText(Translate("the text is in the character set %s; save it as UTF-8"),
                                          {charset}));
    // Windows-1252 leaves five byte values without character.
    for (size_t i = 0; i < bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
        throw refuse(i, Translate("the text is in an unknown character set; save it as UTF-8"));
    }
  }
  return DecodeText(bytes);
}

TRef<IStrings> ExchangeFileFilter(const std::string& iCaption, const std::string& iPattern) {
  TRef<IStrings> filter(new TStringsAdapter());
  // The caption is used as given, so translating it is up to the caller.
  filter->Add(iCaption + "=" + iPattern);
  return filter;
}

// Fits both uses: while rows are read nothing is stored yet, and Store has taken the stored items
// back by the time it throws this.
std::string ImportCancelledMessage() { return Translate("Import cancelled; the library is unchanged."); }

bool IsNoSuchItemError(const std::exception& iError) {
  // Separates a key without an item, after which a search may go on, from a failing database.
  // Casting pointers gives null for another type, where casting references would throw.
  return dynamic_cast<const EInvalidItem*>(&iError) != nullptr || dynamic_cast<const E404*>(&iError) != nullptr;
}

// True means oFound holds as many results as there are keys. On false oFound is empty and the
// caller has to ask key by key; that covers fewer than two keys, a database without IDBItemLookup,
// an error, and an answer of the wrong length.
bool LookupItemsAtOnce(const TRef<IDBConnection>& iDatabase, TDBItemKey iKind, const std::vector<std::string>& iKeys,
                       std::vector<TRef<IPlaylistItem>>& oFound) {
  oFound.clear();
  const TRef<IDBItemLookup> lookup = Supports<IDBItemLookup>(iDatabase);
  if (!lookup || iKeys.size() < 2) return false;
  const std::vector<std::string> none;
  std::vector<TRef<IPlaylistItem>> byID, byFilename, byExternalID;
  try {
    lookup->LookupPlaylistItems(iKind == TDBItemKey::ID ? iKeys : none, iKind == TDBItemKey::Filename ? iKeys : none,
                                iKind == TDBItemKey::ExternalID ? iKeys : none, byID, byFilename, byExternalID);
  } catch (const std::exception&) {
    return false;
  }
  oFound = iKind == TDBItemKey::ID ? std::move(byID)
           : iKind == TDBItemKey::Filename ? std::move(byFilename)
                                           : std::move(byExternalID);
  if (oFound.size() == iKeys.size()) return true;
  oFound.clear();
  return false;
}

// Returns the object to change, and must be called before changing it, because the clone is what
// Undo writes back. For an ID already planned, the object of the first call is returned and iFound
// is left aside. Items without an ID are not merged; each call adds an entry.
TRef<IPlaylistItem> TDBImportPlan::Plan(const TRef<IPlaylistItem>& iFound, int32_t iLine) {
  const std::string id = iFound->GetDatabaseID();
  if (!id.empty()) {
    auto known = fByID.find(id);
    if (known != fByID.end()) return fEntries[known->second].fChanged;
    // Runs before push_back, so the current size is the index the new entry will get.
    fByID.emplace(id, fEntries.size());
  }
  TEntry entry;
  entry.fOriginal = Supports<IPlaylistItem>(iFound->Clone());
  entry.fChanged = iFound;
  // Later rows for the same item do not alter this, so a failed store names the first row that
  // found it.
  entry.fLine = iLine;
  fEntries.push_back(std::move(entry));
  return iFound;
}

// The range includes iFrom and excludes iTo. On false, whether for want of a batch interface or
// after an error, the caller saves the same range item by item.
bool TDBImportPlan::SaveBatch(size_t iFrom, size_t iTo, bool iOriginals) {
  if (!fBatch) return false;
  std::vector<TRef<IPlaylistItem>> items;
  items.reserve(iTo - iFrom);
  for (size_t i = iFrom; i < iTo; ++i) items.push_back(iOriginals ? fEntries[i].fOriginal : fEntries[i].fChanged);
  try {
    fBatch->SavePlaylistItems(items);
    return true;
  } catch (const std::exception&) {
    // Nothing of the batch was stored; the caller stores its items one by
    // one, which finds the failing item (and its line).
    return false;
  }
}

// Writes back the first iCount entries, starting from the last. With 250 entries and batches of
// 100 the ranges are 150 to 249, 50 to 149 and 0 to 49. An item that fails is counted and the rest
// are still tried, so one error does not stop the restoring.
size_t TDBImportPlan::Undo(size_t iCount) {
  size_t failed = 0;
  size_t end = iCount;
  while (end > 0) {
    const size_t begin = end > fItemsPerBatch ? end - fItemsPerBatch : 0;
    if (!SaveBatch(begin, end, true)) {
      for (size_t i = end; i-- > begin;) {
        try {
          fDatabase->SavePlaylistItem(fEntries[i].fOriginal);
        } catch (const std::exception&) {
          ++failed;
        }
      }
    }
    end = begin;
  }
  return failed;
}

void TDBImportPlan::Apply(const TRef<IProgressIndicator>& iProgress) {
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgress);
  progress->SetTitle(Translate("Saving..."));
  progress->SetMax(int32_t(fEntries.size()));
  progress->SetPosition(0);
  // Must be set before Store runs, since SaveBatch returns false without it.
  fBatch = Supports<IDBItemBatch>(fDatabase);
  // In one transaction where the database holds one: a failure or a cancel
  // takes everything back, also where writing the former values again
  // would fail (a full disk).
  const TRef<IDBItemTransaction> transaction = Supports<IDBItemTransaction>(fDatabase);
  // When the call returns false, Store runs below with iInTransaction false, and Undo does the
  // work of the rollback.
  if (transaction && transaction->RunInOneTransaction([&] { Store(*progress, true); })) return;
  Store(*progress, false);
}

void TDBImportPlan::Store(IProgressIndicator& ioProgress, bool iInTransaction) {
  // iCount is the number of entries stored so far, counted from the first. The undoing happens
  // while the message is built, so the database is put back before the exception is thrown.
  const auto undone = [&](size_t iCount, std::string iMessage) {
    // In a transaction its rollback undoes everything.
    const size_t failed = iInTransaction ? 0 : Undo(iCount);
    if (failed > 0)
      iMessage += " " + FormatMessageText(Translate("(%s changed items could not be restored)"),
                                          {std::to_string(failed)});
    return iMessage;
  };
  for (size_t begin = 0; begin < fEntries.size();) {
    // Tested between batches, when exactly the entries before begin are stored.
    if (ioProgress.WasCanceled()) throw EAbort(undone(begin, ImportCancelledMessage()));
    const size_t end = std::min(fEntries.size(), begin + fItemsPerBatch);
    if (!SaveBatch(begin, end, false)) {
      for (size_t i = begin; i < end; ++i) {
        try {
          fDatabase->SavePlaylistItem(fEntries[i].fChanged);
        } catch (const std::exception& e) {
          const int32_t line = fEntries[i].fLine;
          // Undoing starts from i, not from end. With batches of 100 and a failure at entry 230,
          // the batch 200 to 299 stored nothing, 200 to 229 went in one by one, and Undo(230)
          // restores 0 to 229.
          throw EInvalidLine(undone(i, InvalidLineMessage(fFilename, line, e.what()) + " " +
                                           Translate("Nothing was imported.")),
                             line);
        }
      }
      // Every item stored alone where the batch failed: the database takes
      // no batches (a server of an earlier version); stop asking.
      fBatch = nullptr;
    }
    // Steps follow the storing, so the progress does not run ahead of the database.
    for (size_t i = begin; i < end; ++i) {
      ioProgress.SetCurrentItem(fEntries[i].fChanged->GetTitle());
      ioProgress.StepIt();
    }
    begin = end;
  }
  // A cancel during the last batch is still honoured: everything goes back.
  if (ioProgress.WasCanceled()) throw EAbort(undone(fEntries.size(), ImportCancelledMessage()));
}

}  // namespace tessaron
