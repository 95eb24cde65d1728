#pragma once
// Opening containers for the tavor tool with clear errors, and walking their folders.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "tools/tavor/Options.h"

namespace tavor::cli {

// Where the container password comes from: --password=TEXT, TAVOR_PASSWORD, --payload (the
// build's payload password), -p / --password alone (asked on the terminal without echo at once,
// twice for a NewContainer) or, for a protected container, a prompt when nothing was given.
// Raises UsageError when -p asks and there is no terminal, ToolError when the two answers for a
// new container differ.
struct TPasswordSource {
  bool Given = false;
  std::string Password;
  bool Prompt = true;  // may ask on the terminal when nothing was given
};
TPasswordSource PasswordFromArgs(const TArgs& Args, bool NewContainer = false);

// The cause of an engine failure in plain words, chosen by its kind ("wrong password", "the
// container is damaged", "no free space left ...", "in use by another process",
// "input/output error: <system text>"); a failure of no particular kind gives its message.
std::string PlainCause(const std::exception& e);

// Whether opening a container that another process uses waits for it (--wait) or fails at once
// with "ARCHIVE: in use by another process".
void SetWaitWhileInUse(bool Wait);

// Opens an existing container. ReadWrite false opens read-only and shares the container with
// other readers; ReadWrite true locks out every other opener, and what the command changes is
// undone when the object is freed without Commit. Raises ToolError with a message naming the
// archive: missing file, in use, not a container, wrong password, damaged header. A change cut
// short is rolled back first; with KeepJournal (a read-only open that must not write) it is
// refused instead ("ARCHIVE: a change was interrupted; run tavor repair").
std::unique_ptr<sfs::TSingleFileSystem> OpenArchive(const std::string& Archive, bool ReadWrite,
                                                    const TPasswordSource& Source,
                                                    bool KeepJournal = false);

// Creates a container beside Archive (as BuildName(Archive)); FinishCreate then puts it in the
// place of Archive, replacing an existing chain of that name, and DiscardCreate removes it
// after a failure. A container of that name in use by another process is refused up front.
// PartSize -1: the default. The old container stays whole until FinishCreate renames the new
// first part onto it; the later parts of a new chain are named Archive + a number that no file
// of the folder bears yet (so none of the old chain's), and the old chain's go after the rename.
std::unique_ptr<sfs::TSingleFileSystem> CreateArchive(const std::string& Archive,
                                                      const std::string& Password, uint8_t Method,
                                                      int64_t PartSize);
std::string BuildName(const std::string& Archive);
void FinishCreate(std::unique_ptr<sfs::TSingleFileSystem>& Fs, const std::string& Archive);
void DiscardCreate(std::unique_ptr<sfs::TSingleFileSystem>& Fs, const std::string& Archive);
// Flushes the finished file Built and renames it to Final (replacing a file of that name).
void PutInPlace(const std::string& Built, const std::string& Final);
// Writes what the container object still holds in memory (directory, maps, header); raises
// ToolError when that fails, so that a command never reports success for a change that did not
// reach the disk.
void FlushArchive(sfs::TSingleFileSystem& Fs, const std::string& Archive);
// Commits the changes of Fs (the held metadata is written first); raises ToolError when the
// container cannot be written, leaving the change to be rolled back.
void CommitArchive(sfs::TSingleFileSystem& Fs, const std::string& Archive);

// A name or path typed or found on disk, in the container's encoding (Windows-1252). Raises
// UsageError naming it when that code page cannot hold it.
std::string ContainerText(const std::string& DiskText);
// A container name or path in the system's encoding, for output and disk names.
std::string DiskText(const std::string& ContainerText);

// A container path in canonical form: backslashes, a leading backslash, no trailing one; "\"
// for the root. Slashes are accepted; "." and ".." components are refused (UsageError).
std::string CanonicalPath(const std::string& Path);
// Parent + "\" + Name for canonical paths.
std::string JoinContainer(const std::string& Parent, const std::string& Name);

// One entry met while walking a folder tree.
struct TEntry {
  std::string Path;  // canonical container path
  bool IsFolder = false;
  int64_t Size = 0;
  uint32_t Attr = 0;
  uint16_t DosDate = 0, DosTime = 0;  // local time of the last write
  uint64_t Time = 0;                  // the same as a FILETIME (UTC)
  int32_t Item = -1;                  // its directory record
  bool PathNamesItem = false;         // Path resolves to that record (no sibling of equal name)
};
// Visits every entry below Folder in the directory's order, each folder before its content.
// A folder that cannot be entered without running in circles (a name such as ".." that
// resolves to one of its own ancestors, or a separator inside a name) or that lies deeper than
// kMaxWalkDepth is visited but not entered; Damaged is told its path and why, or, when it is
// not given, a warning goes to standard error.
inline constexpr int kMaxWalkDepth = 1024;
void WalkFolder(
    sfs::TSingleFileSystem& Fs, const std::string& Folder,
    const std::function<void(const TEntry&)>& Visit,
    const std::function<void(const std::string& Path, const std::string& Why)>& Damaged = {});

// The entries a command's member operands name, in the directory's order, each once. No members:
// everything. A member with '*' or '?' is a pattern matched against whole paths (without the
// leading backslash, '*' crossing folders, letter case ignored); any other member names an entry.
// A folder brings everything below it; with IncludeFolder false (list) the folder itself is left
// out when it was named directly. A member that matches nothing is reported through NotFound.
std::vector<TEntry> SelectEntries(sfs::TSingleFileSystem& Fs,
                                  const std::vector<std::string>& Members, bool IncludeFolder,
                                  const std::function<void(const std::string&)>& NotFound);

// True when Pattern ('*' any run of characters, '?' one character) matches all of Text, letter
// case ignored.
bool MatchesPattern(const std::string& Pattern, const std::string& Text);

// Reads a container file from start to end, handing each piece to Sink. Raises the engine's
// exception, or ToolError naming the archive and the entry, when the content cannot be read.
// With a Queue the file is opened through it (the next files' blocks are then decompressed
// while this one is read).
void ReadEntry(sfs::TSingleFileSystem& Fs, const std::string& Archive, const std::string& Path,
               const std::function<void(const char*, int32_t)>& Sink,
               sfs::TSFSReadQueue* Queue = nullptr);
// The same from a stream already open on Path (Queue: the queue it came from, if any).
void ReadStream(sfs::TSingleFileSystem& Fs, const std::string& Archive, const std::string& Path,
                sfs::TSFSFileStream& In, const std::function<void(const char*, int32_t)>& Sink,
                sfs::TSFSReadQueue* Queue = nullptr);

// Installs an OnPassword handler answering files with their own password: FilePassword when
// given (once per open), else a prompt on the terminal (up to three tries per file; a further
// open of the file just answered gets the same answer); cancels after a refused FilePassword.
void InstallFilePasswordHandler(sfs::TSingleFileSystem& Fs, const std::string& FilePassword);

}  // namespace tavor::cli
