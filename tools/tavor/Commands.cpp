#include "tools/tavor/Commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "BuildSettings.h"
#include "base/StringList.h"
#include "container/AdvancedFileStream.h"
#include "container/ContainerInspector.h"
#include "container/ContainerRepair.h"
#include "container/Journal.h"
#include "container/SFSFileStreams.h"
#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/FileTime.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Terminal.h"
#include "tools/tavor/Archive.h"
#include "tools/tavor/Progress.h"
#include "tools/tavor/SourceReader.h"

namespace tavor::cli {

namespace {

constexpr int32_t kCopyChunk = 1 << 20;

// Writing an extracted file to disk (or cat's output) failed: unlike a damaged entry, this ends
// the command, since every later write would fail as well.
class EDiskWriteFailed : public ToolError {
 public:
  using ToolError::ToolError;
};
using EStdoutFailed = EDiskWriteFailed;

// POSIX st_mode parts, as stored in the upper half of attribute words.
constexpr uint32_t kModeTypeBits = 0170000, kModeRegular = 0100000, kModeSymlink = 0120000;
// Permission bits restored on extract: set-user-ID and set-group-ID are not brought back.
constexpr uint32_t kRestoredModeBits = 01777;
// A payload lives in one part: the installer stub in front of it must never push data into a
// second part file.
constexpr int64_t kPayloadPartSize = int64_t{1} << 40;

constexpr const char* kMethodNames[10] = {"stored",     "zlib-1",    "zlib-5",  "ppmd-o5",
                                          "ppmd-o13",   "zlib-9",    "ppmd-o3", "bzip2-200k",
                                          "bzip2-600k", "bzip2-900k"};

// -m takes a code (0-9) or its name.
uint8_t MethodFromArgs(const TArgs& Args, uint8_t Default) {
  if (!Args.Values.count("method")) return Default;
  const std::string v = Args.Value("method");
  for (int m = 0; m < 10; ++m)
    if (v == kMethodNames[m]) return static_cast<uint8_t>(m);
  char* end = nullptr;
  long m = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != 0 || m < 0 || m > 9)
    throw UsageError("method must be 0 to 9 or its name (" + MethodList() + "), not '" + v + "'");
  return static_cast<uint8_t>(m);
}

std::string FilePassword(const TArgs& Args) {
  if (Args.Values.count("file-password")) return Args.Value("file-password");
  if (const char* env = std::getenv("TAVOR_FILE_PASSWORD")) return env;
  return std::string();
}

bool FilePasswordGiven(const TArgs& Args) {
  return Args.Values.count("file-password") || std::getenv("TAVOR_FILE_PASSWORD");
}

bool ShowProgress(const TArgs& Args) { return !Args.Has("quiet") && sfs::platform::IsTerminal(2); }

// ---- adding disk files ----

// Problems met along the way that do not stop the command: each is reported on standard error
// at once, and the command ends with exit status 1.
struct TWarnings {
  int Count = 0;
  void Add(const std::string& Message) {
    std::fprintf(stderr, "tavor: %s\n", Message.c_str());
    ++Count;
  }
};

// True when Windows can hold Name as a file name: no control characters, none of <>:"/\|?*, no
// trailing dot or blank, no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with
// an extension).
bool IsWindowsFileName(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (unsigned char c : Name)
    if (c < 32 || std::strchr("<>:\"/\\|?*", c)) return false;
  if (Name.back() == '.' || Name.back() == ' ') return false;
  std::string stem = Name.substr(0, Name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* d : kDevices)
    if (stem == d) return false;
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '1' && stem[3] <= '9')
    return false;
  return true;
}

// The attribute word of a disk entry: its read-only, hidden and archive bits, and its POSIX mode
// in the upper half (flagged with 0x8000) where the system has one.
uint32_t StoredAttributes(uint32_t DiskAttr, uint32_t Mode) {
  uint32_t a = DiskAttr & (sfs::kSFSAttrReadOnly | sfs::kSFSAttrHidden | sfs::kSFSAttrArchive);
  if (Mode) a |= sfs::kSFSAttrPosixMode | ((Mode & 0xFFFFu) << 16);
  return a;
}

std::string DiskBaseName(std::string p) {
  while (p.size() > 1 && sfs::platform::IsPathDelim(p.back())) p.pop_back();
  return sfs::platform::ExtractFileName(p);
}

// Names as the container compares them: without regard to letter case.
struct TContainerNameLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return sfs::CompareNames(A, B) < 0;
  }
};

// How sources are gathered: --dereference, --exclude patterns, --name for standard input.
struct TCollectOptions {
  bool Dereference = false;
  std::vector<std::string> Exclude;
  std::string StdinName;
};

TCollectOptions CollectOptionsFromArgs(const TArgs& Args) {
  TCollectOptions o;
  o.Dereference = Args.Has("dereference");
  o.StdinName = Args.Value("name");
  for (const auto& [name, value] : Args.Lists)
    if (name == "exclude") o.Exclude.push_back(value);
  return o;
}

// Gathers the disk files and folders to store, skipping (with a warning) what cannot be stored
// faithfully: special files, dangling links, unreadable folders and names the container would
// merge with another one because they differ only in letter case. Symbolic links are stored as
// links unless Dereference asks to follow them.
class TSourceCollector {
 public:
  TSourceCollector(TWarnings& Warnings, const TCollectOptions& Options)
      : FWarnings(Warnings), FOptions(Options) {}

  // One SRC operand, stored under Folder. "." (or "..") stores the folder's content; "-" stores
  // standard input under the name given with --name.
  void AddOperand(const std::string& Path, const std::string& Folder) {
    if (Path == "-") {
      if (FOptions.StdinName.empty())
        throw UsageError("'-' stores standard input: give its name in the container with --name");
      TSource s;
      s.Disk = "-";
      s.Container = CanonicalPath(JoinContainer(Folder, ContainerText(FOptions.StdinName)));
      s.Time = sfs::CurrentFileTime();
      s.Attr = sfs::kSFSAttrArchive;
      std::string parent, name;
      sfs::SplitPath(s.Container, parent, name);
      if (!Claim(parent.empty() ? "\\" : parent, name, "standard input")) return;
      Sources.push_back(s);
      return;
    }
    sfs::platform::TFolderEntry e;
    if (!sfs::platform::DescribeEntry(Path, e)) {
      FWarnings.Add(Path + ": no such file or folder");
      return;
    }
    const std::string name = DiskBaseName(Path);
    if (name == "." || name == "..") {
      if (!e.IsFolder) {
        FWarnings.Add(Path + ": not a folder");
        return;
      }
      AddTree(Path, Folder, e);
      return;
    }
    AddEntry(Path, e, Folder);
  }

  std::vector<TSource> Sources;

 private:
  bool Excluded(const std::string& Disk, const std::string& Name) const {
    for (const auto& p : FOptions.Exclude)
      if (MatchesPattern(p, Name) || MatchesPattern(p, Disk)) return true;
    return false;
  }

  // Takes Name in the container folder for Disk; false (with a warning) when the folder holds a
  // name already that the container would not tell apart from it.
  bool Claim(const std::string& Folder, const std::string& Name, const std::string& Disk) {
    if (!IsWindowsFileName(Name))
      std::fprintf(stderr, "tavor: warning: %s: Windows cannot hold this name\n", Disk.c_str());
    if (Name.empty() || Name.find('\\') != std::string::npos ||
        Name.size() > static_cast<size_t>(sfs::kMaxNameLength)) {
      FWarnings.Add(Disk + ": not stored: this name cannot be stored in a container");
      return false;
    }
    auto& names = FNames[Folder];
    if (auto it = names.find(Name); it != names.end()) {
      FWarnings.Add(Disk + ": not stored: its name differs only in letter case from " + it->second +
                    ", and container names do not tell case apart");
      return false;
    }
    names.emplace(Name, Disk);
    return true;
  }

  void AddEntry(const std::string& Disk, const sfs::platform::TFolderEntry& E,
                const std::string& Folder) {
    using sfs::platform::TDiskEntryKind;
    if (Excluded(Disk, E.Name)) return;
    if (E.Kind == TDiskEntryKind::Special) {
      FWarnings.Add(Disk + ": not stored: a FIFO, socket or device, not a regular file");
      return;
    }
    const bool asLink = E.Kind == TDiskEntryKind::Symlink && !FOptions.Dereference;
    TSource s;
    if (asLink) {
      if (!sfs::platform::ReadSymbolicLink(Disk, s.LinkTarget)) {
        FWarnings.Add(Disk + ": not stored: cannot read the symbolic link");
        return;
      }
      s.IsLink = true;
      s.Size = static_cast<int64_t>(s.LinkTarget.size());
    } else if (E.Kind == TDiskEntryKind::Symlink && E.TargetMissing) {
      FWarnings.Add(Disk + ": not stored: a symbolic link to a missing target");
      return;
    }
    std::string name;
    if (!sfs::platform::DiskNameToWindows1252(E.Name, name)) {
      FWarnings.Add(Disk + ": not stored: container names are Windows-1252, which cannot hold " +
                    "this name");
      return;
    }
    if (!Claim(Folder, name, Disk)) return;
    s.Disk = Disk;
    s.Container = JoinContainer(Folder, name);
    s.IsFolder = !asLink && E.IsFolder;
    s.Regular = E.Kind == TDiskEntryKind::File || (E.Kind == TDiskEntryKind::Symlink && !asLink &&
                                                   (E.TargetMode & kModeTypeBits) == kModeRegular);
    if (!asLink) s.Size = E.Size;
    if (E.Kind == TDiskEntryKind::File && E.Inode) {
      const auto first = FFiles.emplace(std::make_pair(E.Device, E.Inode), Disk);
      if (!first.second) s.CopyOf = first.first->second;
    }
    s.Time = asLink && E.LinkWriteTime ? E.LinkWriteTime : E.LastWriteTime;
    // A link's own attributes: never read-only (that bit describes the target).
    s.Attr = asLink ? StoredAttributes(E.Attributes & ~static_cast<uint32_t>(sfs::kSFSAttrReadOnly),
                                       E.Mode)
                    : StoredAttributes(E.Attributes, E.TargetMode ? E.TargetMode : E.Mode);
    Sources.push_back(s);
    if (s.IsFolder) AddTree(s.Disk, s.Container, E);
  }

  void AddTree(const std::string& Disk, const std::string& Container,
               const sfs::platform::TFolderEntry& Self) {
    // A followed link may lead back into a folder being stored: that would never end.
    const auto id = std::make_pair(Self.Device, Self.Inode);
    if (Self.Inode && FOpenFolders.count(id)) {
      FWarnings.Add(Disk + ": not stored again: a link leads back into a folder being stored");
      return;
    }
    std::vector<sfs::platform::TFolderEntry> entries;
    if (!FListAhead.List(Disk, entries)) {
      FWarnings.Add(Disk + ": cannot read the folder; its content is not stored");
      return;
    }
    // The folders this one holds are listed on the workers while the entries before them are
    // looked at.
    std::vector<std::string> below;
    for (const auto& e : entries) {
      using sfs::platform::TDiskEntryKind;
      if (!e.IsFolder || e.Kind == TDiskEntryKind::Special) continue;
      if (e.Kind == TDiskEntryKind::Symlink && !FOptions.Dereference) continue;
      std::string path = sfs::platform::JoinPath(Disk, e.Name);
      if (!Excluded(path, e.Name)) below.push_back(std::move(path));
    }
    FListAhead.Prefetch(std::move(below));
    if (Self.Inode) FOpenFolders.insert(id);
    for (const auto& e : entries) AddEntry(sfs::platform::JoinPath(Disk, e.Name), e, Container);
    if (Self.Inode) FOpenFolders.erase(id);
  }

  TWarnings& FWarnings;
  const TCollectOptions& FOptions;
  // Per container folder: the names stored in it so far, with the disk path each came from.
  std::map<std::string, std::map<std::string, std::string, TContainerNameLess>> FNames;
  std::set<std::pair<uint64_t, uint64_t>> FOpenFolders;         // device and inode, while listed
  std::map<std::pair<uint64_t, uint64_t>, std::string> FFiles;  // device and inode: first path
  TFolderListAhead FListAhead;
};

std::vector<TSource> CollectSources(const std::vector<std::string>& Paths,
                                    const std::string& Folder, TWarnings& Warnings,
                                    const TCollectOptions& Options = TCollectOptions()) {
  TSourceCollector c(Warnings, Options);
  for (const auto& p : Paths) c.AddOperand(p, Folder);
  return std::move(c.Sources);
}

// Creates the entry and copies the source into it; answers why that failed ("" on success).
// TooLarge is set, with nothing else reported, when the compressed stream would pass its limit.
std::string WriteEntry(sfs::TSingleFileSystem& Fs, const std::string& Archive, const TSource& S,
                       uint8_t Method, const std::string& FilePw, const TSourceReader& In,
                       TProgress& Bar, int64_t& BytesDone, int64_t FilesDone, bool& TooLarge,
                       std::vector<char>& Buffer, sfs::TSFSCompressAhead* Ahead = nullptr,
                       int64_t Key = -1, const std::string_view* Whole = nullptr) {
  TooLarge = false;
  std::unique_ptr<sfs::TSFSFileStream> out;
  try {
    out = std::make_unique<sfs::TSFSFileStream>(&Fs, S.Container, sfs::kCreateMode, FilePw, "", "",
                                                Method);
  } catch (const std::exception& e) {
    throw ToolError(Archive + ": cannot create " + S.Container + ": " + PlainCause(e));
  }
  // Runs the copy and answers why it failed ("" when it did not).
  auto attempt = [&](const std::function<void()>& Copy) {
    try {
      Copy();
    } catch (const sfs::EStreamTooLarge&) {
      TooLarge = true;
    } catch (const ToolError& e) {
      return std::string(e.what());
    } catch (const std::exception& e) {
      return PlainCause(e);
    }
    return std::string();
  };
  if (Ahead && Ahead->Method() == out->BlockStream().Method() && Ahead->Begin(Key)) {
    return attempt([&] {
      sfs::TSFSPreparedBlock block;
      while (Ahead->Next(block)) {
        out->BlockStream().AppendPrepared(block);
        BytesDone += block.Header.UncompressedSize;
        Bar.Update(FilesDone, BytesDone, S.Container);
      }
    });
  }
  // Whole blocks per write, as many as the stream compresses side by side: a block is
  // compressed once, never rewritten.
  const int32_t chunk = out->BlockStream().PreferredWriteSize();
  if (Whole) {
    // The content is in memory already: written from there, in the pieces the copy would make.
    return attempt([&] {
      for (size_t at = 0; at < Whole->size();) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(chunk, Whole->size() - at));
        out->WriteBuffer(Whole->data() + at, n);
        at += static_cast<size_t>(n);
        BytesDone += n;
        Bar.Update(FilesDone, BytesDone, S.Container);
      }
    });
  }
  // Shared by every file and not cleared: a small file fills only the start of it.
  if (Buffer.size() < static_cast<size_t>(chunk)) Buffer.resize(static_cast<size_t>(chunk));
  char* const buf = Buffer.data();
  return attempt([&] {
    for (;;) {
      // Fill whole chunks even from a pipe, which hands out a little at a time.
      int32_t n = 0;
      while (n < chunk) {
        const int32_t got = In(buf + n, chunk - n);
        if (got <= 0) break;
        n += got;
      }
      if (n <= 0) break;
      out->WriteBuffer(buf, n);
      BytesDone += n;
      Bar.Update(FilesDone, BytesDone, S.Container);
      if (n < chunk) break;
    }
  });
}

// Writes one source into the container, replacing an entry of that name. On failure the partly
// written entry is removed again, so the container keeps every complete file. A source that
// cannot be read is skipped with a warning; false then. Index: the source's place in the list
// Sources reads ahead.
bool AddOneFile(sfs::TSingleFileSystem& Fs, const std::string& Archive, TSourceReadAhead& Sources,
                size_t Index, uint8_t Method, const std::string& FilePw, TProgress& Bar,
                int64_t& BytesDone, int64_t FilesDone, TWarnings& Warnings, bool Verbose,
                bool Fresh, std::vector<char>& Buffer, sfs::TSFSCompressAhead* Ahead) {
  const TSource& S = Sources.Source(Index);
  std::string why;
  TSourceReader in = Sources.Take(Index, why);
  if (!in) {
    Warnings.Add(S.Disk + ": not stored: cannot read it: " + why);
    return false;
  }
  if (S.Disk == "-") {
    // --name may hold folders.
    std::string folder, name;
    if (sfs::SplitPath(S.Container, folder, name) && !folder.empty() &&
        !Fs.ForceDirectories(folder))
      throw ToolError(Archive + ": cannot create the folder " + folder);
  }
  if (!Fresh && Fs.FileExists(S.Container)) {
    if (Fs.FileGetAttr(S.Container) & sfs::kSFSAttrDirectory)
      throw ToolError(Archive + ": " + S.Container +
                      " is a folder in the container; cannot replace it with a file");
    if (!Fs.FileDelete(S.Container)) throw ToolError(Archive + ": cannot replace " + S.Container);
  }
  const int64_t doneBefore = BytesDone;
  bool tooLarge = false;
  std::string_view whole;
  const bool inMemory = Sources.Whole(Index, whole);
  std::string failure =
      WriteEntry(Fs, Archive, S, Method, FilePw, in, Bar, BytesDone, FilesDone, tooLarge, Buffer,
                 Ahead, static_cast<int64_t>(Index), inMemory ? &whole : nullptr);
  if (tooLarge) {
    // The compressed stream would pass the 2 GiB its offsets reach: store it uncompressed, from
    // the start of the source again, in the pages the first attempt leaves free.
    Fs.FileDelete(S.Container);
    BytesDone = doneBefore;
    if (S.Disk == "-")
      throw ToolError(Archive + ": writing " + S.Container +
                      " failed: its compressed form passes 2 GiB; standard input cannot be read " +
                      "again to store it uncompressed (store it with -m 0)");
    in = OpenSource(S, why);
    if (!in)
      throw ToolError(Archive + ": writing " + S.Container + " failed: cannot read " + S.Disk +
                      " again: " + why);
    if (Verbose)
      Bar.Line(DiskText(S.Container) + ": compressed it would pass 2 GiB; stored uncompressed");
    const uint8_t def = Fs.CompressionMethod();
    Fs.SetCompressionMethod(0);
    try {
      failure =
          WriteEntry(Fs, Archive, S, 0, FilePw, in, Bar, BytesDone, FilesDone, tooLarge, Buffer);
    } catch (...) {
      Fs.SetCompressionMethod(def);
      throw;
    }
    Fs.SetCompressionMethod(def);
  }
  if (!failure.empty()) {
    Fs.FileDelete(S.Container);
    throw ToolError(Archive + ": writing " + S.Container + " failed: " + failure);
  }
  Fs.FileSetDateAndAttr(S.Container, S.Time, static_cast<int32_t>(S.Attr));
  return true;
}

// For --update: true when the container holds the entry already with a time at least as new as
// the source's (within the 2 seconds the stored times keep).
bool StoredIsCurrent(sfs::TSingleFileSystem& Fs, const TSource& S) {
  if (S.Disk == "-" || !Fs.FileExists(S.Container)) return false;
  sfs::TSFSSearchRec sr;
  bool current = false;
  if (Fs.FindFirst(S.Container, sfs::kSFSAttrAnyFile, sr) == 0)
    current = S.Time <= sr.FindData.ftLastWriteTime + 20000000ULL;
  Fs.FindClose(sr);
  return current;
}

// What a run of AddSources stored.
struct TAddTotals {
  int64_t Files = 0, Folders = 0, Bytes = 0;
  int64_t HardLinkCopies = 0;  // further hard links stored as copies
};

// Fresh: Fs is a container this command has just made, empty before this call.
TAddTotals AddSources(sfs::TSingleFileSystem& Fs, const std::string& Archive,
                      const std::vector<TSource>& Sources, uint8_t Method,
                      const std::string& FilePw, const TArgs& Args, const char* Verb,
                      TWarnings& Warnings, bool Fresh = false) {
  TProgress bar(ShowProgress(Args), Verb);
  int64_t totalBytes = 0, files = 0;
  for (const auto& s : Sources)
    if (!s.IsFolder) {
      totalBytes += s.Size;
      ++files;
    }
  bar.SetTotals(files, totalBytes);
  int64_t bytes = 0, done = 0;
  TAddTotals totals;
  const bool verbose = Args.Has("verbose");
  const bool update = Args.Has("update");
  // A fresh container holds only what this call stored, and the sources from disk name no
  // entry twice (whatever the letter case), so a file has nothing to replace there: the
  // lookup before each is left out. Standard input may name folders that disk entries meet.
  const bool fresh = Fresh && std::none_of(Sources.begin(), Sources.end(),
                                           [](const TSource& s) { return s.Disk == "-"; });
  std::vector<char> buffer;  // the copy buffer of every file
  // The content of the files to come is read and compressed ahead, several files at once; each
  // is still written in its turn, with the bytes it would have had without.
  const uint8_t method = Method ? Method : Fs.CompressionMethod();
  // The files an update leaves as they are need not be read.
  std::vector<char> wanted;
  if (update) {
    wanted.assign(Sources.size(), 0);
    for (size_t i = 0; i < Sources.size(); ++i)
      wanted[i] = !Sources[i].IsFolder && !StoredIsCurrent(Fs, Sources[i]);
  }
  // Small files are opened, read and closed ahead of their writing on the worker threads.
  TSourceReadAhead readAhead(Sources, wanted);
  std::unique_ptr<sfs::TSFSCompressAhead> ahead;
  if (method != 0 && method <= 9 && sfs::TSFSAdvancedFileStream::BlocksInFlight(method) > 1) {
    ahead = std::make_unique<sfs::TSFSCompressAhead>(method);
    for (size_t i = 0; i < Sources.size(); ++i) {
      const TSource& s = Sources[i];
      if (s.IsFolder || s.IsLink || s.Disk == "-") continue;
      if (update && !wanted[i]) continue;
      ahead->Add(static_cast<int64_t>(i), [&readAhead, i] {
        std::string why;
        return sfs::TSFSCompressAhead::TReader(readAhead.Take(i, why));
      });
    }
  }
  for (size_t index = 0; index < Sources.size(); ++index) {
    const TSource& s = Sources[index];
    readAhead.Pass(index);
    if (verbose) bar.Line(DiskText(s.Container) + (s.IsFolder ? "\\" : ""));
    if (s.IsFolder) {
      if (Fs.FileExists(s.Container)) {
        if (!(Fs.FileGetAttr(s.Container) & sfs::kSFSAttrDirectory))
          throw ToolError(Archive + ": " + s.Container +
                          " is a file in the container; cannot make it a folder");
        continue;
      }
      if (!Fs.CreateDir(s.Container))
        throw ToolError(Archive + ": cannot create the folder " + s.Container);
      Fs.FileSetDateAndAttr(s.Container, s.Time, static_cast<int32_t>(s.Attr));
      ++totals.Folders;
      continue;
    }
    if (update && StoredIsCurrent(Fs, s)) {
      ++done;
      continue;
    }
    const int64_t before = bytes;
    if (AddOneFile(Fs, Archive, readAhead, index, Method, FilePw, bar, bytes, done, Warnings,
                   verbose, fresh, buffer, ahead.get())) {
      ++totals.Files;
      totals.Bytes += bytes - before;
      if (!s.CopyOf.empty()) {
        ++totals.HardLinkCopies;
        if (verbose)
          bar.Line(DiskText(s.Container) + ": a hard link to " + s.CopyOf + ", stored as a copy");
      }
    }
    ++done;
    bar.Update(done, bytes, s.Container);
  }
  FlushArchive(Fs, Archive);
  bar.Finish();
  return totals;
}

// The closing line of a command that stored or extracted files, unless -q.
void PrintAddSummary(const TArgs& Args, const std::string& Archive, const char* Verb,
                     const TAddTotals& T, const TWarnings& W) {
  if (Args.Has("quiet")) return;
  const std::string links =
      T.HardLinkCopies ? ", " + std::to_string(T.HardLinkCopies) + " hard link" +
                             (T.HardLinkCopies == 1 ? " stored as a copy" : "s stored as copies")
                       : "";
  std::printf("%s: %s %lld file%s and %lld folder%s, %s%s%s\n", Archive.c_str(), Verb,
              static_cast<long long>(T.Files), T.Files == 1 ? "" : "s",
              static_cast<long long>(T.Folders), T.Folders == 1 ? "" : "s",
              HumanSize(static_cast<double>(T.Bytes)).c_str(), links.c_str(),
              W.Count ? (", " + std::to_string(W.Count) + " problem" + (W.Count == 1 ? "" : "s") +
                         " reported above")
                            .c_str()
                      : "");
}

std::string AttrText(uint32_t a) {
  std::string s = "-----";
  if (a & sfs::kSFSAttrDirectory) s[0] = 'd';
  if ((sfs::PosixMode(static_cast<int32_t>(a)) & kModeTypeBits) == kModeSymlink) s[0] = 'l';
  if (a & sfs::kSFSAttrReadOnly) s[1] = 'r';
  if (a & sfs::kSFSAttrHidden) s[2] = 'h';
  if (a & sfs::kSFSAttrSysFile) s[3] = 's';
  if (a & sfs::kSFSAttrArchive) s[4] = 'a';
  return s;
}

// Appends a DOS date and time as "YYYY-MM-DD hh:mm:ss" (every field fits its digits).
void AppendDosTime(std::string& Out, uint16_t d, uint16_t t) {
  const int fields[6] = {((d >> 9) & 0x7F) + 1980, (d >> 5) & 0xF, d & 0x1F, t >> 11,
                         (t >> 5) & 0x3F,          (t & 0x1F) * 2};
  const char separators[6] = {'-', '-', ' ', ':', ':', '\0'};
  for (int i = 0; i < 6; ++i) {
    const int v = fields[i];
    if (i == 0) {
      Out += static_cast<char>('0' + v / 1000);
      Out += static_cast<char>('0' + v / 100 % 10);
    }
    Out += static_cast<char>('0' + v / 10 % 10);
    Out += static_cast<char>('0' + v % 10);
    if (separators[i]) Out += separators[i];
  }
}

// Appends Text right-aligned in a field of Width characters (as printf's "%*s").
void AppendRight(std::string& Out, std::string_view Text, size_t Width) {
  if (Text.size() < Width) Out.append(Width - Text.size(), ' ');
  Out += Text;
}

// Appends a number right-aligned in a field of Width characters (as printf's "%*lld").
void AppendRight(std::string& Out, int64_t Value, size_t Width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  AppendRight(Out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)), Width);
}

}  // namespace

const char* MethodName(int Method) {
  return Method >= 0 && Method < 10 ? kMethodNames[Method] : "?";
}

std::string MethodList() {
  std::string s;
  for (int m = 0; m < 10; ++m) s += (m ? ", " : "") + std::to_string(m) + " " + kMethodNames[m];
  return s;
}

// ---- create / add ----

// "5000", "100K", "100M", "2G" (powers of 1024; a trailing "B" or "iB" is accepted).
int64_t PartSizeFromArgs(const TArgs& Args) {
  if (!Args.Values.count("part-size")) return -1;
  const std::string v = Args.Value("part-size");
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  std::string unit = end ? end : "";
  if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "iB")) unit.resize(1);
  int shift = 0;
  if (unit == "K" || unit == "k") shift = 10;
  if (unit == "M" || unit == "m") shift = 20;
  if (unit == "G" || unit == "g") shift = 30;
  if (unit == "T" || unit == "t") shift = 40;
  const bool unitOk = unit.empty() || shift != 0;
  if (v.empty() || end == v.c_str() || !unitOk || n <= 0 || n > (INT64_MAX >> shift) ||
      (n << shift) < 380)
    throw UsageError("--part-size must be a size such as 5000000, 100M or 2G, at least 380 bytes");
  return static_cast<int64_t>(n) << shift;
}

// True when the disk file holds a Tavor container (also one behind an installer stub). One that
// another process holds counts: the create then waits for it or reports it in use.
bool IsTavorContainer(const std::string& Path) {
  try {
    sfs::CheckPassword(Path, "");
    return true;
  } catch (const std::exception& e) {
    return sfs::FailureKindOf(e) == sfs::TFailureKind::InUse;
  }
}

// After a failed add: the rollback puts the container back as it was. Without a journal there
// is none, and the pages the unfinished entry took at the end of the page file are cut off
// instead, so the container is no larger than what it holds. The failure itself is what gets
// reported; a trim that cannot be made leaves free pages only.
void TrimAfterFailure(sfs::TSingleFileSystem& Fs) {
  if (sfs::TRollbackJournal::Enabled()) return;
  try {
    Fs.TrimFreeTail();
  } catch (const std::exception&) {
  }
}

int CmdCreate(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  const uint8_t method = MethodFromArgs(Args, 1);
  const int64_t partSize = PartSizeFromArgs(Args);
  // Replacing a file that holds anything but a container would lose it (a mistyped operand).
  sfs::platform::TFolderEntry existing;
  if (!Args.Has("force") && sfs::platform::DescribeEntry(archive, existing) &&
      (existing.IsFolder || existing.Size != 0) && !IsTavorContainer(archive))
    throw ToolError(archive +
                    ": exists and is not a Tavor container; not replaced (--force replaces it)");
  TPasswordSource pw = PasswordFromArgs(Args, true);
  TWarnings warnings;
  std::vector<std::string> srcs(Args.Operands.begin() + 1, Args.Operands.end());
  auto sources = CollectSources(srcs, "\\", warnings, CollectOptionsFromArgs(Args));
  if (sources.empty() && warnings.Count)
    throw ToolError(archive + ": nothing to store; the container was not created");
  auto fs = CreateArchive(archive, pw.Given ? pw.Password : std::string(), method, partSize);
  TAddTotals totals;
  try {
    totals =
        AddSources(*fs, archive, sources, 0, FilePassword(Args), Args, "create", warnings, true);
  } catch (...) {
    DiscardCreate(fs, archive);
    throw;
  }
  FinishCreate(fs, archive);
  PrintAddSummary(Args, archive, "stored", totals, warnings);
  return warnings.Count ? 1 : 0;
}

int CmdAdd(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  auto fs = OpenArchive(archive, true, PasswordFromArgs(Args));
  const std::string folder = CanonicalPath(ContainerText(Args.Value("to", "\\")));
  if (folder != "\\") {
    if (fs->FileExists(folder) && !(fs->FileGetAttr(folder) & sfs::kSFSAttrDirectory))
      throw ToolError(archive + ": " + folder + " is a file in the container");
    if (!fs->ForceDirectories(folder))
      throw ToolError(archive + ": cannot create the folder " + folder);
  }
  std::vector<std::string> srcs(Args.Operands.begin() + 1, Args.Operands.end());
  TWarnings warnings;
  auto sources = CollectSources(srcs, folder, warnings, CollectOptionsFromArgs(Args));
  TAddTotals totals;
  const uint8_t def = fs->CompressionMethod();
  uint8_t method = MethodFromArgs(Args, def);
  // Method 0 on a stream means "the container's default": storing uncompressed in a container
  // with another default takes a temporary change of the default.
  const bool swap = method == 0 && def != 0;
  if (swap) fs->SetCompressionMethod(0);
  try {
    totals = AddSources(*fs, archive, sources, swap ? 0 : method, FilePassword(Args), Args, "add",
                        warnings);
  } catch (...) {
    if (swap) fs->SetCompressionMethod(def);
    TrimAfterFailure(*fs);
    throw;
  }
  if (swap) fs->SetCompressionMethod(def);
  CommitArchive(*fs, archive);
  PrintAddSummary(Args, archive, "added", totals, warnings);
  return warnings.Count ? 1 : 0;
}

// ---- list / cat ----

namespace {

// Appends a name as list shows it: control characters escaped, so that every entry is one line.
void AppendPrintableName(std::string& Out, const std::string& Name) {
  for (unsigned char c : Name) {
    if (c == '\n') {
      Out += "\\n";
    } else if (c == '\t') {
      Out += "\\t";
    } else if (c < 32 || c == 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      Out += buf;
    } else {
      Out += static_cast<char>(c);
    }
  }
}

// The paths of the files among Entries, in their order: what a command reads one after the other.
std::vector<std::string> FilePaths(const std::vector<TEntry>& Entries) {
  std::vector<std::string> paths;
  for (const auto& e : Entries)
    if (!e.IsFolder) paths.push_back(e.Path);
  return paths;
}

std::vector<TEntry> MemberEntries(sfs::TSingleFileSystem& Fs, const std::string& Archive,
                                  const TArgs& Args, bool IncludeFolder, TWarnings& Warnings) {
  std::vector<std::string> members;
  for (size_t i = 1; i < Args.Operands.size(); ++i)
    members.push_back(ContainerText(Args.Operands[i]));
  return SelectEntries(Fs, members, IncludeFolder, [&](const std::string& m) {
    Warnings.Add(Archive + ": " + m + ": not in the container");
  });
}

}  // namespace

int CmdList(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  auto fs = OpenArchive(archive, false, PasswordFromArgs(Args));
  TWarnings warnings;
  const bool longForm = Args.Has("long");
  const bool everything = Args.Operands.size() == 1;
  // The content sizes of the files are looked up ahead, of all of them while the folders are
  // walked when everything is listed.
  std::unique_ptr<sfs::TPlainSizeLookahead> sizes;
  if (longForm && everything) sizes = std::make_unique<sfs::TPlainSizeLookahead>(*fs);
  const std::vector<TEntry> entries = MemberEntries(*fs, archive, Args, false, warnings);
  if (longForm && !everything) {
    std::vector<int32_t> items;
    for (const auto& e : entries)
      if (!e.IsFolder && e.PathNamesItem) items.push_back(e.Item);
    sizes = std::make_unique<sfs::TPlainSizeLookahead>(*fs, items);
  }
  int64_t files = 0, folders = 0, size = 0, stored = 0;
  std::string out;
  for (const auto& e : entries) {
    if (longForm) {
      // The directory holds the stored size; the content size comes from the file's stream.
      if (e.IsFolder) {
        AppendRight(out, "0", 12);
        out += ' ';
        AppendRight(out, "-", 12);
      } else {
        stored += e.Size;
        try {
          int64_t content = 0;
          // Read from the record where it can be; a file only an open can tell about is opened.
          if (!e.PathNamesItem || !sizes->ContentSize(e.Item, content))
            content = sfs::TSFSFileStream(fs.get(), e.Path, 0).GetSize();
          AppendRight(out, content, 12);
          size += content;
        } catch (const std::exception&) {
          AppendRight(out, "?", 12);  // a file with its own password
        }
        out += ' ';
        AppendRight(out, e.Size, 12);
      }
      out += "  ";
      out += AttrText(e.Attr);
      out += "  ";
      AppendDosTime(out, e.DosDate, e.DosTime);
      out += "  ";
    }
    (e.IsFolder ? folders : files)++;
    AppendPrintableName(out, DiskText(e.Path));
    if (e.IsFolder) out += '\\';
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  if (longForm) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%12lld %12lld  %lld file%s, %lld folder%s\n",
                  static_cast<long long>(size), static_cast<long long>(stored),
                  static_cast<long long>(files), files == 1 ? "" : "s",
                  static_cast<long long>(folders), folders == 1 ? "" : "s");
    out += buf;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return warnings.Count ? 1 : 0;
}

int CmdCat(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  auto fs = OpenArchive(archive, false, PasswordFromArgs(Args));
  InstallFilePasswordHandler(*fs, FilePassword(Args));
  TWarnings warnings;
  // In the order of the operands, as cat does; a pattern's matches in the directory's order.
  std::vector<TEntry> entries;
  for (size_t i = 1; i < Args.Operands.size(); ++i) {
    auto some = SelectEntries(
        *fs, {ContainerText(Args.Operands[i])}, true,
        [&](const std::string& m) { warnings.Add(archive + ": " + m + ": not in the container"); });
    entries.insert(entries.end(), some.begin(), some.end());
  }
  sfs::platform::SetBinaryStdout();
  sfs::TSFSReadQueue queue(*fs, FilePaths(entries));
  for (const auto& e : entries) {
    if (e.IsFolder) {
      // A folder named on its own is an error; one reached by a pattern or a folder is passed.
      bool named = false;
      for (size_t i = 1; i < Args.Operands.size(); ++i)
        if (CanonicalPath(ContainerText(Args.Operands[i])) == e.Path) named = true;
      if (named) warnings.Add(archive + ": " + e.Path + " is a folder");
      continue;
    }
    try {
      ReadEntry(
          *fs, archive, e.Path,
          [&](const char* Data, int32_t N) {
            if (std::fwrite(Data, 1, static_cast<size_t>(N), stdout) != static_cast<size_t>(N))
              throw EStdoutFailed("writing to standard output failed");
          },
          &queue);
    } catch (const EStdoutFailed&) {
      throw;
    } catch (const ToolError& ex) {
      warnings.Add(ex.what());
    } catch (const std::exception& ex) {
      warnings.Add(archive + ": " + e.Path + ": " + PlainCause(ex));
    }
  }
  std::fflush(stdout);
  return warnings.Count ? 1 : 0;
}

// ---- extract ----

namespace {

// A name that cannot be used on this system made usable: characters Windows refuses become '_',
// a trailing dot or blank gets a '_' after it, a reserved device name a '_' in front.
std::string MapDiskName(const std::string& Name) {
  std::string m;
  for (char c : Name) {
    const bool bad = static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c);
    m += bad ? '_' : c;
  }
  if (m.empty() || m == "." || m == "..") return m + "_";
  if (m.back() == '.' || m.back() == ' ') m += '_';
  if (!sfs::platform::IsPlainFileName(m)) m = "_" + m;
  return m;
}

// Where extraction writes: below Root, never through a symbolic link found inside it (a link
// placed there earlier, or by a hostile container, could point anywhere).
class TExtractTarget {
 public:
  TExtractTarget(std::string Root, bool MapNames) : FRoot(std::move(Root)), FMap(MapNames) {}

  // The disk path for a container path, its folders created, each step checked. Answers false
  // with Why set when a name cannot be used here or a folder cannot be made.
  bool Prepare(const std::string& ContainerPath, bool IsFolder, std::string& Disk,
               std::string& Why) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 1; i <= ContainerPath.size(); ++i) {
      if (i == ContainerPath.size() || ContainerPath[i] == '\\') {
        parts.push_back(part);
        part.clear();
      } else {
        part += ContainerPath[i];
      }
    }
    Disk = FRoot;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string name = DiskText(parts[i]);
      if (!sfs::platform::IsPlainFileName(name)) {
        if (!FMap) {
          Why = "the name '" + name + "' cannot be used on this system (--map-names changes it)";
          return false;
        }
        name = MapDiskName(name);
      }
      Disk = sfs::platform::JoinPath(Disk, name);
      const bool last = i + 1 == parts.size();
      const bool folder = !last || IsFolder;
      // A folder checked (or made) before stays one, unless this extraction made a link since.
      if (folder && FFolders.count(Disk)) continue;
      // A link in the way is replaced, never followed.
      if (sfs::platform::IsSymbolicLink(Disk) && !sfs::platform::DiskDeleteFile(Disk) &&
          !sfs::platform::RemoveFolder(Disk)) {
        Why = "cannot replace the symbolic link " + Disk;
        return false;
      }
      if (folder && !sfs::platform::FolderExists(Disk) && !sfs::platform::CreateFolder(Disk)) {
        Why = "cannot create the folder " + Disk;
        return false;
      }
      if (folder) FFolders.insert(Disk);
    }
    return true;
  }

  // A link was made: any folder may have been replaced by it, so each is checked again.
  void LinkMade() { FFolders.clear(); }

 private:
  std::string FRoot;
  bool FMap;
  std::unordered_set<std::string> FFolders;  // disk folders checked or made by Prepare
};

}  // namespace

int CmdExtract(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  const std::string mode = Args.Value("overwrite", "replace");
  if (mode != "replace" && mode != "skip") throw UsageError("--overwrite takes replace or skip");
  auto fs = OpenArchive(archive, false, PasswordFromArgs(Args));
  InstallFilePasswordHandler(*fs, FilePassword(Args));
  TWarnings warnings;
  const std::vector<TEntry> entries = MemberEntries(*fs, archive, Args, true, warnings);
  if (entries.empty() && warnings.Count) return 1;
  const std::string dest = Args.Value("directory", ".");
  if (!sfs::platform::FolderExists(dest) && !sfs::platform::ForceFolders(dest))
    throw ToolError(dest + ": cannot create the folder");
  TExtractTarget target(dest, Args.Has("map-names"));

  int64_t totalBytes = 0, totalFiles = 0;
  for (const auto& e : entries)
    if (!e.IsFolder) {
      totalBytes += e.Size;
      ++totalFiles;
    }
  TProgress bar(ShowProgress(Args), "extract");
  bar.SetTotals(totalFiles, totalBytes);
  const bool verbose = Args.Has("verbose");
  int64_t files = 0, folders = 0, bytes = 0, done = 0;
  // Folder times are set once their content is in place, deepest first.
  std::vector<std::pair<std::string, TEntry>> folderTimes;
  sfs::TSFSReadQueue queue(*fs, FilePaths(entries));
  for (const auto& e : entries) {
    std::string disk, why;
    if (!target.Prepare(e.Path, e.IsFolder, disk, why)) {
      warnings.Add(archive + ": " + e.Path + ": not extracted: " + why);
      continue;
    }
    if (verbose) bar.Line(disk);
    if (e.IsFolder) {
      ++folders;
      folderTimes.emplace_back(disk, e);
      continue;
    }
    if (sfs::platform::DiskFileExists(disk)) {
      if (mode == "skip") continue;
      sfs::platform::SetDiskFileAttributes(disk, 0);
      if (!sfs::platform::DiskDeleteFile(disk)) {
        warnings.Add(disk + ": not extracted: cannot replace the file there: " +
                     sfs::platform::DiskLastErrorText());
        continue;
      }
    }
    const uint32_t mode = sfs::PosixMode(static_cast<int32_t>(e.Attr));
    std::string damage;
    int64_t written = 0;
    if ((mode & kModeTypeBits) == kModeSymlink) {
      // A link comes back as a link where the system has them, else as a file with its target.
      std::string linkTarget;
      try {
        ReadEntry(
            *fs, archive, e.Path, [&](const char* Data, int32_t N) { linkTarget.append(Data, N); },
            &queue);
      } catch (const std::exception& ex) {
        warnings.Add(archive + ": " + e.Path + ": " + PlainCause(ex) + " (not extracted)");
        continue;
      }
      if (sfs::platform::MakeSymbolicLink(linkTarget, disk)) {
        if (e.Time) sfs::platform::SetLinkLastWriteTime(disk, e.Time);
        target.LinkMade();
        ++files;
        ++done;
        continue;
      }
    }
    {
      std::unique_ptr<sfs::TFileStream> out;
      try {
        out = std::make_unique<sfs::TFileStream>(disk, sfs::fmCreate);
      } catch (const std::exception& ex) {
        throw ToolError(disk + ": cannot create: " + ex.what());
      }
      try {
        ReadEntry(
            *fs, archive, e.Path,
            [&](const char* Data, int32_t N) {
              try {
                out->WriteBuffer(Data, N);
              } catch (const std::exception& ex) {
                // A full or failing disk ends the extraction: every later file would fail as well.
                throw EDiskWriteFailed(disk + ": writing failed: " + PlainCause(ex));
              }
              written += N;
              bar.Update(done, bytes + written, e.Path);
            },
            &queue);
      } catch (const EDiskWriteFailed&) {
        out.reset();
        sfs::platform::DiskDeleteFile(disk);
        bar.Finish();
        throw;
      } catch (const ToolError& ex) {
        damage = ex.what();
      } catch (const std::exception& ex) {
        damage = archive + ": " + e.Path + ": " + PlainCause(ex);
      }
    }
    ++done;
    bytes += written;
    if (!damage.empty()) {
      // A damaged file is not left behind half written; the rest goes on.
      sfs::platform::DiskDeleteFile(disk);
      warnings.Add(damage + " (not extracted)");
      continue;
    }
    ++files;
    if (e.Time) sfs::platform::SetFileLastWriteTime(disk, e.Time);
    // The POSIX mode where it was stored and the system has one, else the Windows bits.
    if (!mode || (mode & kModeTypeBits) != kModeRegular ||
        !sfs::platform::SetFileMode(disk, mode & kRestoredModeBits))
      sfs::platform::SetDiskFileAttributes(
          disk, sfs::WindowsAttributes(static_cast<int32_t>(e.Attr)) &
                    static_cast<uint32_t>(sfs::kSFSAttrReadOnly | sfs::kSFSAttrHidden |
                                          sfs::kSFSAttrSysFile | sfs::kSFSAttrArchive));
  }
  for (auto it = folderTimes.rbegin(); it != folderTimes.rend(); ++it) {
    if (it->second.Time) sfs::platform::SetFileLastWriteTime(it->first, it->second.Time);
    if (const uint32_t m = sfs::PosixMode(static_cast<int32_t>(it->second.Attr)))
      sfs::platform::SetFileMode(it->first, m & kRestoredModeBits);
  }
  bar.Finish();
  PrintAddSummary(Args, archive, "extracted", TAddTotals{files, folders, bytes}, warnings);
  return warnings.Count ? 1 : 0;
}

// ---- rm ----

namespace {
void RemoveTree(sfs::TSingleFileSystem& Fs, const std::string& Archive, const std::string& Folder) {
  std::vector<TEntry> children;
  sfs::TSFSSearchRec sr;
  int32_t r = Fs.FindFirst(Folder + "\\*", sfs::kSFSAttrAnyFile, sr);
  while (r == 0) {
    TEntry e;
    e.Path = JoinContainer(Folder, sr.Name);
    e.IsFolder = (sr.Attr & sfs::kSFSAttrDirectory) != 0;
    children.push_back(e);
    r = Fs.FindNext(sr);
  }
  Fs.FindClose(sr);
  for (const auto& c : children) {
    if (c.IsFolder) {
      RemoveTree(Fs, Archive, c.Path);
    } else if (!Fs.FileDelete(c.Path)) {
      throw ToolError(Archive + ": cannot delete " + c.Path);
    }
  }
  if (!Fs.RemoveDir(Folder)) throw ToolError(Archive + ": cannot remove the folder " + Folder);
}
}  // namespace

int CmdRm(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  auto fs = OpenArchive(archive, true, PasswordFromArgs(Args));
  for (size_t i = 1; i < Args.Operands.size(); ++i) {
    const std::string path = CanonicalPath(ContainerText(Args.Operands[i]));
    if (path == "\\") throw UsageError("rm: the root folder cannot be removed");
    if (!fs->FileExists(path)) throw ToolError(archive + ": no entry " + path);
    if (fs->FileGetAttr(path) & sfs::kSFSAttrDirectory) {
      if (!Args.Has("recursive")) throw ToolError(archive + ": " + path + " is a folder (use -r)");
      RemoveTree(*fs, archive, path);
    } else if (!fs->FileDelete(path)) {
      throw ToolError(archive + ": cannot delete " + path);
    }
    if (Args.Has("verbose")) std::printf("removed %s\n", path.c_str());
  }
  CommitArchive(*fs, archive);
  return 0;
}

// ---- info / check ----

int CmdInfo(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  auto fs = OpenArchive(archive, false, PasswordFromArgs(Args));
  InstallFilePasswordHandler(*fs, FilePassword(Args));
  const sfs::TContainerInspector inspect(*fs);
  const int32_t pageCount = inspect.PageCount();
  const int32_t freePages = pageCount - inspect.PagesInUse();
  int64_t files = 0, folders = 0, bytes = 0, unreadable = 0;
  std::map<int, int64_t> blocks;
  WalkFolder(*fs, "\\", [&](const TEntry& e) {
    if (e.IsFolder) {
      ++folders;
      return;
    }
    ++files;
    bytes += e.Size;
    try {
      sfs::TSFSFileStream s(fs.get(), e.Path, 0);
      auto& bs = s.BlockStream();
      if (bs.PassThrough()) {
        ++blocks[0];
      } else {
        blocks[bs.Method()] += bs.Headers().ItemCount();
      }
    } catch (const std::exception&) {
      ++unreadable;
    }
  });
  std::printf("archive:            %s\n", archive.c_str());
  std::printf("base offset:        %lld\n", static_cast<long long>(inspect.BaseOffset()));
  std::printf("part size:          %lld\n", static_cast<long long>(inspect.PartSize()));
  const std::vector<std::string> parts = inspect.PartFileNames();
  std::printf("part files:         %d\n", static_cast<int>(parts.size()));
  for (const std::string& part : parts) std::printf("  %s\n", part.c_str());
  std::printf("page size:          %d\n", inspect.PageSize());
  std::printf("pages:              %d (%d in use, %d free)\n", pageCount, pageCount - freePages,
              freePages);
  std::printf("directory records:  %d (%lld files, %lld folders)\n", inspect.DirRecordCount(),
              static_cast<long long>(files), static_cast<long long>(folders));
  std::printf("stored file bytes:  %s\n", HumanSize(static_cast<double>(bytes)).c_str());
  std::printf("protected:          %s\n", fs->Encrypted() ? "yes" : "no");
  std::printf("default method:     %d (%s)\n", fs->CompressionMethod(),
              MethodName(fs->CompressionMethod()));
  std::printf("blocks by method:  ");
  for (const auto& [m, n] : blocks)
    std::printf(" %d:%lld (%s)", m, static_cast<long long>(n), MethodName(m));
  std::printf("%s\n", blocks.empty() ? " none" : "");
  if (unreadable)
    std::printf("not inspected:      %lld files with their own password\n",
                static_cast<long long>(unreadable));
  return 0;
}

int CmdCheck(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  // Check never writes: a change cut short is reported, not rolled back.
  auto fs = OpenArchive(archive, false, PasswordFromArgs(Args), true);
  InstallFilePasswordHandler(*fs, FilePassword(Args));
  int problems = 0;
  auto problem = [&](const std::string& where, const std::string& what) {
    std::printf("%s: %s\n", where.c_str(), what.c_str());
    ++problems;
  };
  const sfs::TContainerInspector inspect(*fs);
  const int32_t pageCount = inspect.PageCount();
  // Every page in use: its header and checksum.
  for (int32_t p = 0; p < pageCount; ++p) {
    if (!inspect.PageInUse(p)) continue;
    if (const int32_t code = inspect.CheckPage(p))
      problem("page " + std::to_string(p), "unreadable (error " + std::to_string(code) + ")");
  }
  // Every page of every live entry, of the directory and of the maps: marked in use, held once.
  const sfs::TAllocationReport allocation = inspect.CheckAllocation();
  for (const auto& [where, what] : inspect.Describe(allocation)) problem(where, what);
  // Every file: its pages through its map and every block's checksum. A file with its own
  // password is only read with --file-password (or TAVOR_FILE_PASSWORD); without it the file is
  // counted as skipped.
  int64_t files = 0;
  int64_t skipped = 0;
  const bool filePasswordGiven = FilePasswordGiven(Args);
  std::vector<char> buf(kCopyChunk);
  // The files in the order the walk below meets them, so that their blocks are decompressed
  // ahead of it.
  std::vector<std::string> paths;
  WalkFolder(
      *fs, "\\",
      [&](const TEntry& e) {
        if (!e.IsFolder && (filePasswordGiven || !fs->HasOwnPassword(e.Path)))
          paths.push_back(e.Path);
      },
      [](const std::string&, const std::string&) {});
  sfs::TSFSReadQueue queue(*fs, std::move(paths));
  WalkFolder(
      *fs, "\\",
      [&](const TEntry& e) {
        if (e.IsFolder) return;
        ++files;
        if (!filePasswordGiven && fs->HasOwnPassword(e.Path)) {
          ++skipped;
          return;
        }
        try {
          sfs::TSFSFileStream& s = queue.Open(e.Path);
          if (s.BlockStream().Incomplete())
            problem(e.Path, "incomplete: its writing never finished, it may hold only a part");
          if (s.BlockStream().Damaged())
            problem(e.Path,
                    "damaged: its block chain ends early (the complete blocks are readable)");
          int64_t left = s.GetSize();
          while (left > 0) {
            int32_t n =
                s.Read(buf.data(), static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk)));
            if (n <= 0) {
              problem(e.Path, "read error (code " + std::to_string(fs->LastError()) + ") with " +
                                  std::to_string(left) + " bytes left");
              break;
            }
            left -= n;
            queue.ReadAhead();
          }
        } catch (const std::exception& ex) {
          if (sfs::FailureKindOf(ex) == sfs::TFailureKind::General)
            problem(e.Path, ex.what());
          else
            problem(e.Path, PlainCause(ex) + " (" + ex.what() + ")");
        }
      },
      [&](const std::string& Path, const std::string& Why) { problem(Path, Why); });
  if (skipped)
    std::printf("%s: %lld file%s skipped (own password)\n", archive.c_str(),
                static_cast<long long>(skipped), skipped == 1 ? "" : "s");
  // Space nothing owns is lost, not damage: a warning that leaves the exit status alone.
  if (const size_t leaked = allocation.Leaked.size())
    std::printf("%s: %zu leaked page%s (run tavor repair)\n", archive.c_str(), leaked,
                leaked == 1 ? "" : "s");
  if (problems) {
    std::fprintf(stderr, "tavor: %s: %d problem%s found\n", archive.c_str(), problems,
                 problems == 1 ? "" : "s");
    return 1;
  }
  if (!Args.Has("quiet"))
    std::printf("%s: OK (%lld files, %d pages)\n", archive.c_str(), static_cast<long long>(files),
                pageCount);
  return 0;
}

// ---- repair ----

int CmdRepair(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  const TPasswordSource password = PasswordFromArgs(Args);
  const bool readOwn = FilePasswordGiven(Args);
  // Opening for writing rolls a change cut short back; known beforehand so that it is told.
  const bool interrupted =
      sfs::TRollbackJournal::Probe(archive) == sfs::TRollbackJournal::TState::Hot;
  if (interrupted) OpenArchive(archive, true, password)->Commit();
  // Read-only first: a sound container is left as it is (reading files through a read-write
  // open would record their access times).
  sfs::TRepairReport r;
  {
    auto fs = OpenArchive(archive, false, password, true);
    InstallFilePasswordHandler(*fs, FilePassword(Args));
    r = sfs::RepairContainer(*fs, readOwn, true);
  }
  if (!r.Moved.empty() || !r.Removed.empty() || !r.Reclaimed.empty() || r.FreedPages) {
    auto fs = OpenArchive(archive, true, password);
    InstallFilePasswordHandler(*fs, FilePassword(Args));
    // Every change belongs to one transaction: cut short, it is rolled back in turn.
    r = sfs::RepairContainer(*fs, readOwn);
    fs->Commit();
  }
  if (interrupted) std::printf("%s: an interrupted change was rolled back\n", archive.c_str());
  for (const auto& e : r.Moved) std::printf("%s: %s\n", e.Path.c_str(), e.Why.c_str());
  for (const auto& e : r.Removed) std::printf("%s: removed (%s)\n", e.Path.c_str(), e.Why.c_str());
  for (const auto& e : r.Reclaimed) std::printf("%s: %s\n", e.Path.c_str(), e.Why.c_str());
  if (r.FreedPages)
    std::printf("%s: %d leaked page%s freed\n", archive.c_str(), r.FreedPages,
                r.FreedPages == 1 ? "" : "s");
  if (!r.Remaining.empty()) {
    for (const auto& e : r.Remaining)
      std::printf("%s: %s\n", (e.Path.empty() ? archive : e.Path).c_str(), e.Why.c_str());
    std::fprintf(stderr, "tavor: %s: %zu problem%s remain\n", archive.c_str(), r.Remaining.size(),
                 r.Remaining.size() == 1 ? "" : "s");
    return 1;
  }
  const bool changed =
      interrupted || !r.Moved.empty() || !r.Removed.empty() || !r.Reclaimed.empty() || r.FreedPages;
  if (!Args.Has("quiet"))
    std::printf("%s: %s\n", archive.c_str(), changed ? "repaired" : "OK, nothing to repair");
  return 0;
}

// ---- compact ----

int CmdCompact(const TArgs& Args) {
  const std::string archive = Args.Operands[0];
  auto fs = OpenArchive(archive, false, PasswordFromArgs(Args));
  const std::string filePw = FilePassword(Args);
  InstallFilePasswordHandler(*fs, filePw);
  // A file with its own password keeps it in the new container: the one given, or the one
  // answered at the terminal (the last answer for a file is the one its open took).
  std::map<std::string, std::string> answered;
  auto ask = fs->OnPassword;
  fs->OnPassword = [&](sfs::TSingleFileSystem* Fs, const std::string& Name, std::string& Password,
                       bool& Cancel) {
    ask(Fs, Name, Password, Cancel);
    if (!Cancel) answered[Name] = Password;
  };
  const sfs::TContainerInspector inspect(*fs);
  if (inspect.PartFileNames().size() != 1 || inspect.BaseOffset() != 0)
    throw ToolError(archive + ": compact takes a container of one file (not a part set or an " +
                    "installer)");
  const int64_t before = inspect.Size();
  const uint8_t defMethod = fs->CompressionMethod();
  // Built beside the container, then moved onto it in one step: a failure anywhere before the
  // move leaves the container as it was.
  const std::string tmp = archive + ".compact.tmp";
  int64_t files = 0;
  std::unique_ptr<sfs::TSingleFileSystem> out;
  std::vector<char> pending;
  try {
    out = CreateArchive(tmp, fs->Password, defMethod, inspect.PartSize());
    WalkFolder(*fs, "\\", [&](const TEntry& e) {
      if (e.IsFolder) {
        if (!out->CreateDir(e.Path)) throw ToolError(tmp + ": cannot create " + e.Path);
      } else {
        // One open serves both the method and the read: a file with its own password pays for
        // each open with the password's time-stretched checks.
        sfs::TSFSFileStream src(fs.get(), e.Path, 0);
        const uint8_t method = src.BlockStream().Method();
        std::string password;
        if (fs->HasOwnPassword(e.Path)) {
          const auto it = answered.find(e.Path);
          password = it != answered.end() ? it->second : filePw;
        }
        // Method 0 on a new stream means "the container's default".
        out->SetCompressionMethod(method == 0 ? 0 : defMethod);
        {
          sfs::TSFSFileStream dst(out.get(), e.Path, sfs::kCreateMode, password, "", "", method);
          // Written in whole chunks of the size the new stream compresses side by side (the
          // reads come a megabyte at a time, two blocks or less).
          const size_t chunk = static_cast<size_t>(dst.BlockStream().PreferredWriteSize());
          if (pending.capacity() < chunk) pending.reserve(chunk);
          pending.clear();
          ReadStream(*fs, archive, e.Path, src, [&](const char* Data, int32_t N) {
            while (N > 0) {
              const size_t take = std::min(static_cast<size_t>(N), chunk - pending.size());
              pending.insert(pending.end(), Data, Data + take);
              Data += take;
              N -= static_cast<int32_t>(take);
              if (pending.size() == chunk) {
                dst.WriteBuffer(pending.data(), static_cast<int32_t>(chunk));
                pending.clear();
              }
            }
          });
          if (!pending.empty()) {
            dst.WriteBuffer(pending.data(), static_cast<int32_t>(pending.size()));
          }
        }
        ++files;
      }
      out->FileSetDateAndAttr(e.Path, e.Time, static_cast<int32_t>(e.Attr));
    });
    out->SetCompressionMethod(defMethod);
    FinishCreate(out, tmp);
  } catch (const std::exception& e) {
    DiscardCreate(out, tmp);
    sfs::platform::DiskDeleteFile(tmp);
    if (dynamic_cast<const ToolError*>(&e)) throw;
    throw ToolError(archive + ": compact failed, the container is unchanged: " + PlainCause(e));
  }
  fs.reset();
  if (!sfs::platform::ReplaceDiskFile(tmp, archive)) {
    const std::string why = sfs::platform::DiskLastErrorText();
    sfs::platform::DiskDeleteFile(tmp);
    throw ToolError(archive + ": cannot replace the container: " + why);
  }
  sfs::platform::DiskSyncFolder(sfs::platform::ExtractFileDir(archive));
  if (!Args.Has("quiet")) {
    sfs::platform::TFolderEntry after;
    sfs::platform::DescribeEntry(archive, after);
    std::printf("%s: compacted %lld file%s, %s -> %s\n", archive.c_str(),
                static_cast<long long>(files), files == 1 ? "" : "s",
                HumanSize(static_cast<double>(before)).c_str(),
                HumanSize(static_cast<double>(after.Size)).c_str());
  }
  return 0;
}

// ---- pack ----

int CmdPack(const TArgs& Args) {
  const std::string dir = Args.Operands[0];
  const std::string out = Args.Value("output");
  if (out.empty()) throw UsageError("pack: give the installer to write with -o OUT");
  if (!sfs::platform::FolderExists(dir)) throw ToolError(dir + ": no such folder");
  std::string stub = Args.Value("stub");
  if (stub.empty()) {
    const std::string own = sfs::platform::JoinPath(
        sfs::platform::ExtractFileDir(sfs::platform::ExecutablePath()), TAVOR_DEFAULT_STUB_NAME);
#ifdef TAVOR_DEFAULT_STUB_PATH
    stub = sfs::platform::DiskFileExists(own) ? own : std::string(TAVOR_DEFAULT_STUB_PATH);
#else
    stub = own;
#endif
  }
  if (!sfs::platform::DiskFileExists(stub))
    throw ToolError(stub + ": no installer stub there (give one with --stub)");
  // The payload must hold what the installer reads.
  std::vector<std::string> missing;
  const std::string jobIni = sfs::platform::JoinPath(dir, "JOB.INI");
  sfs::TStringList job;
  if (!sfs::platform::DiskFileExists(jobIni)) {
    missing.push_back("JOB.INI");
  } else {
    job.LoadFromFile(jobIni);
    const std::string icon = job.Value("Icon");
    if (!icon.empty() && !sfs::platform::DiskFileExists(sfs::platform::JoinPath(dir, icon)))
      missing.push_back(icon + " (the Icon of JOB.INI)");
  }
  if (!sfs::platform::FolderExists(sfs::platform::JoinPath(dir, "Programfiles")))
    missing.push_back("Programfiles\\");
  if (!missing.empty()) {
    std::string m = dir + ": the payload lacks";
    for (size_t i = 0; i < missing.size(); ++i) m += (i ? ", " : " ") + missing[i];
    throw ToolError(m);
  }
  std::vector<sfs::platform::TFolderEntry> top;
  sfs::platform::ListFolder(dir, top);
  std::vector<std::string> srcs;
  for (const auto& e : top) srcs.push_back(sfs::platform::JoinPath(dir, e.Name));
  TWarnings warnings;
  // The installer copies files: a link in the payload brings what it points to.
  TCollectOptions follow;
  follow.Dereference = true;
  auto sources = CollectSources(srcs, "\\", warnings, follow);
  const uint8_t method = MethodFromArgs(Args, 1);
  const std::string tmp = out + ".container.tmp";
  try {
    {
      auto fs = CreateArchive(tmp, settings::kPayloadPassword, method, kPayloadPartSize);
      try {
        AddSources(*fs, out, sources, 0, std::string(), Args, "pack", warnings);
      } catch (...) {
        DiscardCreate(fs, tmp);
        throw;
      }
      FinishCreate(fs, tmp);
    }
    // The installer: the stub, then the container, in one file built beside the old one.
    {
      sfs::TFileStream dst(BuildName(out), sfs::fmCreate);
      {
        sfs::TFileStream s(stub, sfs::fmOpenRead);
        dst.CopyFrom(s, 0);
      }
      {
        sfs::TFileStream c(tmp, sfs::fmOpenRead);
        dst.CopyFrom(c, 0);
      }
    }
    PutInPlace(BuildName(out), out);
  } catch (const std::exception& e) {
    sfs::platform::DiskDeleteFile(tmp);
    if (sfs::platform::DiskFileExists(BuildName(out)))
      sfs::platform::DiskDeleteFile(BuildName(out));
    if (dynamic_cast<const ToolError*>(&e)) throw;
    throw ToolError(out + ": " + e.what());
  }
  sfs::platform::DiskDeleteFile(tmp);
  if (!Args.Has("quiet")) {
    int64_t files = 0;
    for (const auto& s : sources) files += s.IsFolder ? 0 : 1;
    std::printf("%s: installer with %lld payload files\n", out.c_str(),
                static_cast<long long>(files));
  }
  return warnings.Count ? 1 : 0;
}

}  // namespace tavor::cli
