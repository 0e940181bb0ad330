// The one way the program replaces a file's whole content.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

// Replaces the content of iFilename with iBytes so that the file is always
// either the old or the new content, even with several writers at once or a
// crash in between:
// - a symbolic link is followed (it stays a link; its target is written),
// - the bytes go to a unique temporary file in the target's folder, which is
//   written, flushed and synced, gets the target's mode (and owner, where
//   allowed) and is renamed over the target; the folder is synced after,
// - temporary files of this target that a crashed writer left behind are
//   removed first.
// A new file gets the mode 0666 less the umask (a secret one SecretFileMode,
// see DeclareSecretFile).  Raises EInOutError
// "Cannot write file "<name>": <reason>"; the old file is then untouched.
void WriteFileSafely(const std::string& iFilename, std::string_view iBytes);

// The mode of a file that holds secrets (passwords, keys, account digests):
// its owner's alone.
constexpr unsigned SecretFileMode = 0600;

// Marks a file as holding secrets: every safe write of it, from then on,
// gives it SecretFileMode (the temporary file is made so from its first
// byte), whatever mode an older copy had.  The name counts as given and as
// the file a link leads to.
void DeclareSecretFile(const std::string& iFilename);
bool IsSecretFile(const std::string& iFilename);

// Replaces several files as one (name, bytes): each is written to its
// temporary file and synced before the first takes its name; each then
// takes its name in one step (exchanged with the file it replaces, which is
// kept aside), and when one cannot (a file that may not be replaced, a full
// folder), those before it get back what they replaced and new ones go, so
// that an error on any of them leaves every file as it was.  Each keeps
// the mode of the file it replaces (a secret one gets SecretFileMode).
// Raises EInOutError "Cannot write file "<name>": <reason>".
void WriteFilesSafely(const std::vector<std::pair<std::string, std::string>>& iFiles);

// Takes the bytes of a file that is written in pieces.
class TSafeFileSink {
 public:
  virtual void Write(std::string_view iBytes) = 0;

 protected:
  ~TSafeFileSink() = default;
};

// WriteFileSafely with the bytes handed to the sink in any number of pieces
// by iProduce, which is called once: a large file never has to be held whole
// in memory.  An exception from iProduce leaves the old file untouched and
// is passed on.
void WriteFileSafely(const std::string& iFilename, const std::function<void(TSafeFileSink&)>& iProduce);

// A copy of the file iSource as iTarget, written as WriteFileSafely writes
// (iTarget is the old file or the whole copy, never a part).  Raises
// EInOutError "Cannot open file "<name>": <reason>" or "Cannot read file
// ...", or WriteFileSafely's error; iTarget is then untouched.
void CopyFileSafely(const std::string& iSource, const std::string& iTarget);
// Writes everything left to read from the open file iSource (named iName in
// errors) into oSink.
void CopyOpenFileTo(int iSource, const std::string& iName, TSafeFileSink& oSink);

// WriteFileSafely for a file that must not exist yet: written the same way,
// but put in place only when no file of that name exists at that moment (the
// name is taken in one step, never replacing a file that another writer
// made in between).  Answers false, writing nothing, when the name exists.
bool WriteNewFileSafely(const std::string& iFilename, const std::function<void(TSafeFileSink&)>& iProduce);

// WriteFileSafely for a file that another writer fills by its name (an
// encoder program, the audio library's WAV writer): iProduce gets the path
// of the temporary file, reserved for it (created exclusively and locked
// while it is written, so that no other save takes it for a crash's
// leftover), writes it there and raises when it fails.  When iProduce
// returns, the file is synced and renamed over iFilename; when it raises,
// the temporary file is removed and the error passed on, and iFilename is
// untouched.  Raises EInOutError "Cannot write file "<name>": <reason>" when
// the result cannot take its place.
void WriteFileByName(const std::string& iFilename, const std::function<void(const std::string& iPath)>& iProduce);

// Files that a writer by name (WriteFileByName) was still filling when its
// process ended, a recording cut off by a crash or a power loss, put in place
// under their own names in iFolder, so that what was written is kept rather
// than lost with the temporary file.  Only for folders of such recordings:
// there the part written is worth more than nothing, while a document's half
// is not (a safe write removes those).  A file still locked by a live writer
// is left alone, and so is one of a process that still runs (this one too)
// unless it was not written for a minute: the same number after a restart
// of the computer does not hide a cut-off recording.  iRepair, when given, gets each
// file's temporary path before it takes its name (to mend a header the
// writer would have written last).  A name taken meanwhile gets
// " (recovered)", " (recovered 2)", ... before its extension.  Answers the
// names the files now have; a file that cannot be renamed stays as it was.
std::vector<std::string> RecoverInterruptedFiles(const std::string& iFolder,
                                                 const std::function<void(const std::string& iPath)>& iRepair = {});

// Appends iBytes to the end of iFilename (made with the mode 0666 less the
// umask when missing) and syncs the file, and the folder when the file is
// new, before it returns.  The one kind of file not replaced by renaming: a
// journal that grows by a record at a time and must hold each record the
// moment it returns.  Renaming a whole new copy in for every record would
// cost the whole journal per record; an append can at worst leave a torn
// last record after a crash, which the journal's reader skips, while every
// record before it stays as it was.  (Rewriting such a journal, to take out
// what it no longer needs, goes through WriteFileSafely.)  Raises
// EInOutError "Cannot write file "<name>": <reason>".  The bytes are
// appended whole or not at all: appenders of the file take turns (an
// exclusive lock), and a write that fails part-way (a full disk) is cut back
// to where it began.
void AppendFileSynced(const std::string& iFilename, std::string_view iBytes);

// Reading such a journal back: iTake gets each non-empty line (without its
// line feed) and answers whether it could read it.  The result counts the
// lines it could not, and says whether the journal wants writing again
// (lines it could not read, or a torn last line, which would swallow the
// next record appended).  A missing file is an empty journal.
struct TJournalRead {
  size_t Unreadable = 0;
  bool NeedsRewrite = false;
};
TJournalRead ReadJournalLines(const std::string& iFilename, const std::function<bool(const std::string&)>& iTake);
// Writes the journal anew with iLines (WriteFileSafely), or deletes it when
// nothing is left to keep.  Raises EInOutError.
void RewriteJournalFile(const std::string& iFilename, std::string_view iLines);

// The name prefix of iFilename's temporary files (".<name>.~"), in the same
// folder; exposed for tests of the clean-up.
std::string SafeFileTempPrefix(const std::string& iFilename);

}  // namespace tessaron
