#include "tools/tavor/Archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "BuildSettings.h"
#include "base/Exception.h"
#include "container/ContainerInspector.h"
#include "container/Journal.h"
#include "container/SFSFileStreams.h"
#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/PageFileManager.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/Path.h"
#include "platform/Terminal.h"

namespace tavor::cli {

// The first source present wins: a password value, the bare flag's prompt, the payload option,
// then the environment. With none of them Given is not set here, and OpenArchiveOnce finds out by
// itself whether a password is needed. A TAVOR_PASSWORD that is set but empty still counts as
// given.
TPasswordSource PasswordFromArgs(const TArgs& Args, bool NewContainer) {
  TPasswordSource s;
  if (Args.Values.count("password")) {
    s.Given = true;
    s.Password = Args.Value("password");
  } else if (Args.Flags.count("password")) {
    // Asked, never taken from the command line, where shell history and ps would show it.
    if (!sfs::platform::IsTerminal(0) ||
        !sfs::platform::ReadSecretLine(NewContainer ? "New password: " : "Password: ", s.Password))
      throw UsageError(
          "-p asks for the password on the terminal, and there is none; scripts give "
          "--password=TEXT or TAVOR_PASSWORD");
    // A slip in a new container's password would lock it under a word nobody knows, so both
    // entries must agree before anything is created.
    if (NewContainer) {
      std::string again;
      if (!sfs::platform::ReadSecretLine("Repeat the password: ", again) || again != s.Password)
        throw ToolError("the two passwords differ; nothing was created");
    }
    s.Given = true;
  } else if (Args.Has("payload")) {
    s.Given = true;
    s.Password = settings::kPayloadPassword;
  } else if (const char* env = std::getenv("TAVOR_PASSWORD")) {
    s.Given = true;
    s.Password = env;
  }
  return s;
}

std::string PlainCause(const std::exception& e) {
  // FailureKindOf accepts any std::exception, so this pointer may be null in each case below and
  // is tested before the system error is read.
  const auto* ours = dynamic_cast<const sfs::Exception*>(&e);
  switch (sfs::FailureKindOf(e)) {
    case sfs::TFailureKind::NotFound:
      return "no such file";
    case sfs::TFailureKind::NotContainer:
      return "not a Tavor container";
    case sfs::TFailureKind::WrongPassword:
      return "wrong password";
    case sfs::TFailureKind::Damaged:
      return "the container is damaged";
    case sfs::TFailureKind::NoFreeSpace:
      // The disk's own words when the system said it; else the container ran out of pages.
      if (ours && ours->OSError() != 0) return sfs::platform::DiskErrorText(ours->OSError());
      return "no free space left in the container or on its disk";
    case sfs::TFailureKind::InUse:
      return "in use by another process";
    case sfs::TFailureKind::IOError:
      if (ours && ours->OSError() != 0)
        return "input/output error: " + sfs::platform::DiskErrorText(ours->OSError());
      return "input/output error";
    case sfs::TFailureKind::BadName:
      return "a name this system cannot hold";
    case sfs::TFailureKind::Interrupted:
      return "a change was interrupted; run tavor repair";
    // This kind has no wording of its own, so the exception's own message is returned.
    case sfs::TFailureKind::General:
      break;
  }
  return e.what();
}

namespace {

// Read after each busy failure; while it is false, the first one is final.
bool waitWhileInUse = false;

// Runs Open until it does not meet a container in use: at once, or every 50 ms with --wait.
template <typename F>
auto UnlessInUse(const std::string& Archive, F Open) -> decltype(Open()) {
  // Open may run many times, so it must be repeatable after an in-use failure. There is no limit
  // on the attempts when waiting is on.
  for (;;) {
    try {
      return Open();
    } catch (const sfs::Exception& e) {
      // Other failures go to the caller unchanged, since waiting would not cure them.
      if (e.Kind() != sfs::TFailureKind::InUse) throw;
      if (!waitWhileInUse) throw ToolError(Archive + ": in use by another process");
    }
    // Sleeping after the catch block means the caught exception is already released during the
    // pause.
    sfs::platform::DiskSleep(50);
  }
}

// A General failure has no plain cause, so "cannot open" is put before the library's message; the
// other kinds speak for themselves, as in "x: wrong password".
[[noreturn]] void OpenFailed(const std::string& Archive, const std::exception& e) {
  if (sfs::FailureKindOf(e) == sfs::TFailureKind::General)
    throw ToolError(Archive + ": cannot open: " + e.what());
  throw ToolError(Archive + ": " + PlainCause(e));
}

}  // namespace

void SetWaitWhileInUse(bool Wait) { waitWhileInUse = Wait; }

static std::unique_ptr<sfs::TSingleFileSystem> OpenArchiveOnce(const std::string& Archive,
                                                               bool ReadWrite,
                                                               const TPasswordSource& Source,
                                                               bool KeepJournal);

std::unique_ptr<sfs::TSingleFileSystem> OpenArchive(const std::string& Archive, bool ReadWrite,
                                                    const TPasswordSource& Source,
                                                    bool KeepJournal) {
  // This check and the next run once, before the retry loop, so they are not repeated while
  // waiting.
  if (!sfs::platform::DiskFileExists(Archive)) throw ToolError(Archive + ": no such file");
  // Said plainly up front: opening for writing would fail with a less telling cause.
  if (ReadWrite &&
      (sfs::platform::GetDiskFileAttributes(Archive) & sfs::platform::kFileAttrReadOnly))
    throw ToolError(Archive + ": read-only file; the container cannot be changed");
  return UnlessInUse(Archive,
                     [&] { return OpenArchiveOnce(Archive, ReadWrite, Source, KeepJournal); });
}

// A single attempt, called through UnlessInUse. In-use failures leave it unwrapped so that the
// loop can recognise them; other failures leave as ToolError.
static std::unique_ptr<sfs::TSingleFileSystem> OpenArchiveOnce(const std::string& Archive,
                                                               bool ReadWrite,
                                                               const TPasswordSource& Source,
                                                               bool KeepJournal) {
  std::string password = Source.Password;
  try {
    // Without a given password the empty one is tried first, so an unprotected container opens
    // with no prompt. A typed password is not checked here; a wrong one surfaces when the
    // container is opened below.
    if (!Source.Given && !sfs::CheckPassword(Archive, "", !KeepJournal)) {
      if (!Source.Prompt || !sfs::platform::IsTerminal(0) ||
          !sfs::platform::ReadSecretLine("Password for " + Archive + ": ", password))
        throw ToolError(Archive +
                        ": the container is protected; give its password with -p, TAVOR_PASSWORD "
                        "or at the prompt");
    }
    // ReadWrite takes precedence: when KeepJournal is set as well, its mode bit is left out.
    const uint16_t mode = ReadWrite     ? 2 | sfs::kModeExclusive
                          : KeepJournal ? sfs::kModeKeepJournal
                                        : 0;
    auto fs = std::make_unique<sfs::TSingleFileSystem>(Archive, mode, password);
    fs->RollbackOnDestroy = ReadWrite;
    return fs;
  } catch (const ToolError&) {
    // Caught ahead of std::exception because the text is already final and would otherwise get the
    // archive's name twice.
    throw;
  } catch (const std::exception& e) {
    if (sfs::FailureKindOf(e) == sfs::TFailureKind::InUse) throw;
    OpenFailed(Archive, e);
  }
}

// "a.dat" becomes "a.dat-new" in the same folder, so the later replacement does not have to cross
// from one drive to another.
std::string BuildName(const std::string& Archive) { return Archive + "-new"; }

// The result is open on the build name, not on Archive. The caller owns it and has to end with
// FinishCreate or DiscardCreate.
std::unique_ptr<sfs::TSingleFileSystem> CreateArchive(const std::string& Archive,
                                                      const std::string& Password, uint8_t Method,
                                                      int64_t PartSize) {
  try {
    // A half-done change of the old container is undone first: its journal must not outlive it
    // and then be applied to the new one. Its writer, if it still runs, keeps it.
    UnlessInUse(Archive, [&] {
      sfs::TRollbackJournal::Recover(Archive);
      if (sfs::platform::DiskFileExists(Archive)) {
        // The handle is only a test of whether another process holds the old file, and is closed
        // at once.
        auto h = sfs::platform::DiskOpen(Archive, false, true,
                                         sfs::platform::DiskDisposition::OpenExisting, false);
        // Thrown as an in-use failure so that UnlessInUse waits or reports it. An open that fails
        // for another reason does not stop the creation at this point.
        if (h == sfs::platform::kInvalidDiskHandle && sfs::platform::DiskLastErrorInUse())
          throw sfs::EInUse(Archive);
        sfs::platform::DiskClose(h);
      }
      return 0;
    });
    // What a killed create left behind, later parts included.
    if (sfs::platform::DiskFileExists(BuildName(Archive)))
      for (const auto& f : sfs::TContainerInspector::ChainFiles(BuildName(Archive)))
        sfs::platform::DiskDeleteFile(f);
    // Built beside the old container, which stays whole until FinishCreate puts the new one in
    // its place. Later parts get the archive's own name with a number no file bears yet.
    auto fs = std::make_unique<sfs::TSingleFileSystem>(BuildName(Archive), sfs::kCreateMode,
                                                       Password, "", "", Method, PartSize);
    // FinishCreate renames the first part only, so the later ones must carry their final names
    // from the moment they are made.
    fs->NamePartsAfter(Archive);
    return fs;
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(Archive + ": cannot create: " + PlainCause(e));
  }
}

// A name that does not fit is refused rather than altered, since a substituted character could
// make two disk names collide in the container.
std::string ContainerText(const std::string& Disk) {
  std::string name;
  if (!sfs::platform::DiskNameToWindows1252(Disk, name))
    throw UsageError("'" + Disk +
                     "': container names are Windows-1252, which cannot hold this name");
  return name;
}

// The opposite direction of ContainerText, for names that go from the container to the disk.
std::string DiskText(const std::string& Container) {
  return sfs::platform::Windows1252ToDiskName(Container);
}

// Fs is taken by reference: if the commit throws, the caller still holds the open build and can
// pass it to DiscardCreate. A null Fs skips the commit, and the file already built is put in
// place.
void FinishCreate(std::unique_ptr<sfs::TSingleFileSystem>& Fs, const std::string& Archive) {
  if (Fs) CommitArchive(*Fs, Archive);
  try {
    Fs.reset();  // closing flushes every part file
  } catch (const std::exception& e) {
    throw ToolError(Archive + ": cannot create: " + e.what());
  }
  const std::string built = BuildName(Archive);
  // The rename of the first part is the step that replaces the container; the old chain's later
  // parts go after it.
  const std::vector<std::string> old = sfs::TContainerInspector::ChainFiles(Archive);
  // The old chain has to be listed before this call, because afterwards Archive names the new
  // first part and no longer leads to the old later ones.
  PutInPlace(built, Archive);
  const std::vector<std::string> now = sfs::TContainerInspector::ChainFiles(Archive);
  // Index 0 is skipped because its name now belongs to the new container. If old is {a, p2, p3}
  // and now is {a, p3}, only p2 is deleted.
  for (size_t i = 1; i < old.size(); ++i) {
    bool used = false;
    for (const auto& n : now) used = used || n == old[i];
    if (!used) sfs::platform::DiskDeleteFile(old[i]);
  }
}

void DiscardCreate(std::unique_ptr<sfs::TSingleFileSystem>& Fs, const std::string& Archive) {
  try {
    // The build must be closed before its files can be deleted on Windows. A failure to close is
    // ignored because the contents are being thrown away.
    Fs.reset();
  } catch (const std::exception&) {
  }
  // Only the build's own files: the old container is never touched here.
  const std::string built = BuildName(Archive);
  // Creation may have failed before the first file was made, and then there is no chain to follow.
  if (!sfs::platform::DiskFileExists(built)) return;
  for (const auto& f : sfs::TContainerInspector::ChainFiles(built))
    sfs::platform::DiskDeleteFile(f);
}

// The data is flushed before the rename so that a power cut cannot leave the final name on
// contents that never reached the disk. Syncing the folder afterwards makes the rename itself
// durable. If the flush fails, Final is left as it was.
void PutInPlace(const std::string& Built, const std::string& Final) {
  auto h = sfs::platform::DiskOpen(Built, true, true, sfs::platform::DiskDisposition::OpenExisting,
                                   false);
  const bool flushed = h != sfs::platform::kInvalidDiskHandle && sfs::platform::DiskFlush(h);
  sfs::platform::DiskClose(h);
  if (!flushed || !sfs::platform::ReplaceDiskFile(Built, Final))
    throw ToolError(Final +
                    ": cannot put the new file in place: " + sfs::platform::DiskLastErrorText());
  sfs::platform::DiskSyncFolder(sfs::platform::ExtractFileDir(Final));
}

// Flush can fail by throwing or by returning false, and both end as a ToolError.
void FlushArchive(sfs::TSingleFileSystem& Fs, const std::string& Archive) {
  bool written = false;
  try {
    written = Fs.Flush();
  } catch (const std::exception& e) {
    throw ToolError(Archive + ": cannot write the container: " + e.what());
  }
  if (!written) {
    // A false result leaves only an error code, so it is wrapped in an exception to get the same
    // wording from PlainCause as a thrown failure.
    const sfs::Exception failure =
        sfs::PageFailure("error " + std::to_string(Fs.LastError()), Fs.LastError());
    throw ToolError(Archive + ": cannot write the container: " + PlainCause(failure));
  }
}

void CommitArchive(sfs::TSingleFileSystem& Fs, const std::string& Archive) {
  try {
    Fs.Commit();
  } catch (const std::exception& e) {
    // PlainCause lets a full disk or an I/O error read as such instead of as the library's
    // message.
    throw ToolError(Archive + ": cannot write the container: " + PlainCause(e));
  }
}

// Both kinds of slash separate, and repeated or trailing ones vanish: "a//b/" becomes "\a\b",
// while "" and "/" become "\". Letter case is kept.
std::string CanonicalPath(const std::string& Path) {
  std::string r;
  std::string part;
  auto flush = [&] {
    // Leading, doubled and trailing separators arrive here with nothing collected and add no
    // component.
    if (part.empty()) return;
    if (part == "." || part == "..")
      throw UsageError("container path '" + Path + "' holds '" + part + "'");
    r += '\\';
    r += part;
    part.clear();
  };
  for (char c : Path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  // The last component has no separator after it to trigger this.
  flush();
  return r.empty() ? "\\" : r;
}

// The root already ends in a backslash, so "\" and "a" give "\a", whereas "\a" and "b" give
// "\a\b".
std::string JoinContainer(const std::string& Parent, const std::string& Name) {
  return Parent == "\\" ? "\\" + Name : Parent + "\\" + Name;
}

namespace {

// Why a folder entry must not be entered; empty when it may.
std::string WhyNotEntered(const std::string& Name, int Depth) {
  // Joined to its parent, such a name would denote another folder or the same one again, and the
  // walk could go round in circles.
  if (Name.empty() || Name == "." || Name == ".." || Name.find_first_of("\\/") != std::string::npos)
    return "damaged entry: a folder whose name leads back into the tree, not entered";
  // Bounds the recursion when damaged records make folders contain each other under ordinary
  // names.
  if (Depth >= kMaxWalkDepth) return "damaged entry: folders nested too deep, not entered";
  return std::string();
}

// A folder reached by its path rather than by its directory record.
constexpr int32_t kByPath = -2;

// Which of the names (a folder's entries) another one equals as the container compares names:
// such a folder's path names the first of them in the name index, not necessarily itself.
template <typename Entries>
std::vector<char> SharedNames(const Entries& List) {
  std::vector<char> shared(List.size(), 0);
  if (List.size() < 2) return shared;
  // Sorting indices brings equal names next to each other without moving the entries, so one pass
  // over neighbours finds them all. If entries 0 and 2 of three are equal, the result is {1, 0,
  // 1}.
  std::vector<size_t> order(List.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return sfs::CompareNames(List[a].second, List[b].second) < 0;
  });
  for (size_t k = 1; k < order.size(); ++k) {
    if (sfs::CompareNames(List[order[k - 1]].second, List[order[k]].second) == 0)
      shared[order[k - 1]] = shared[order[k]] = 1;
  }
  return shared;
}

// FolderItem: the record the folder's path resolves to (-1 the root), or kByPath.
void WalkLevel(sfs::TSingleFileSystem& Fs, const std::string& Folder, int32_t FolderItem,
               const std::function<void(const TEntry&)>& Visit,
               const std::function<void(const std::string&, const std::string&)>& Damaged,
               int Depth) {
  // The whole folder is collected and its search closed before any visit: SharedNames needs all
  // the siblings, and no search stays open while the walk goes deeper.
  std::vector<std::pair<TEntry, std::string>> entries;
  sfs::TSFSSearchRec sr;
  int32_t r;
  if (FolderItem == kByPath) {
    // The root is replaced by an empty string so that the pattern is "\*" and not "\\*".
    r = Fs.FindFirst((Folder == "\\" ? std::string() : Folder) + "\\*", sfs::kSFSAttrAnyFile, sr);
  } else {
    r = Fs.FindFirstIn(FolderItem, "*", sfs::kSFSAttrAnyFile, sr);
  }
  while (r == 0) {
    TEntry e;
    e.Path = JoinContainer(Folder, sr.Name);
    e.Attr = static_cast<uint32_t>(sr.Attr);
    e.IsFolder = (sr.Attr & sfs::kSFSAttrDirectory) != 0;
    // The search record keeps only the low 32 bits of the size; the record has all of it.
    e.Size = Fs.Directory().Items().Item(sr.ItemNo).FileSize();
    // Time packs the date in its high 16 bits and the time of day in its low 16: 0x5A216C00 splits
    // into 0x5A21 and 0x6C00.
    e.DosDate = static_cast<uint16_t>(static_cast<uint32_t>(sr.Time) >> 16);
    e.DosTime = static_cast<uint16_t>(sr.Time & 0xFFFF);
    e.Time = sr.FindData.ftLastWriteTime;
    e.Item = sr.ItemNo;
    entries.emplace_back(e, sr.Name);
    r = Fs.FindNext(sr);
  }
  Fs.FindClose(sr);
  // An entry's path names its own record unless a sibling's name equals its name; then the
  // path decides which of them a folder's walk enters and a file's reader opens, as it always
  // did.
  const std::vector<char> shared = SharedNames(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& [e, name] = entries[i];
    e.PathNamesItem = !shared[i];
    // A folder is reported before its contents, and also when it is not entered afterwards.
    Visit(e);
    if (!e.IsFolder) continue;
    const std::string why = WhyNotEntered(name, Depth + 1);
    if (why.empty()) {
      // Going by record enters exactly this folder; the path is used when a sibling shares the
      // name or there is no valid record number.
      const bool byRecord = e.PathNamesItem && e.Item >= 0;
      WalkLevel(Fs, e.Path, byRecord ? e.Item : kByPath, Visit, Damaged, Depth + 1);
    } else if (Damaged) {
      Damaged(e.Path, why);
    } else {
      // Without a callback the damage is only printed, and the walk goes on with the next entry.
      std::fprintf(stderr, "tavor: %s: %s\n", e.Path.c_str(), why.c_str());
    }
  }
}

}  // namespace

void WalkFolder(sfs::TSingleFileSystem& Fs, const std::string& Folder,
                const std::function<void(const TEntry&)>& Visit,
                const std::function<void(const std::string&, const std::string&)>& Damaged) {
  // The root has the fixed record -1; any other starting folder is known only by its path.
  WalkLevel(Fs, Folder, Folder == "\\" ? -1 : kByPath, Visit, Damaged, 0);
}

// The whole Text must match. Both wildcards also match a backslash, so "*.txt" finds "dir\a.txt"
// at any depth.
bool MatchesPattern(const std::string& Pattern, const std::string& Text) {
  auto fold = [](char c) {
    // Only the letters a to z are folded, and a slash in either string equals a backslash.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : (c == '/' ? '\\' : c);
  };
  // Iterative match with one backtracking point, the last '*'.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < Text.size()) {
    if (p < Pattern.size() && (Pattern[p] == '?' || fold(Pattern[p]) == fold(Text[t]))) {
      ++p;
      ++t;
    } else if (p < Pattern.size() && Pattern[p] == '*') {
      // The star first stands for nothing; mark remembers where its text began so that it can be
      // widened later.
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Gives the last star one more character and retries. For "*ab" against "aab", the "b" fails
      // at index 1, mark moves from 0 to 1, and "ab" then matches to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == '*') ++p;
  // Stars left over match nothing, but any other leftover means the text was too short.
  return p == Pattern.size();
}

// Entries come back in walk order, each once, however the members are ordered or overlap. No
// members selects everything. IncludeFolder matters only for a folder named without wildcards, and
// NotFound is called for each member that matches nothing.
std::vector<TEntry> SelectEntries(sfs::TSingleFileSystem& Fs,
                                  const std::vector<std::string>& Members, bool IncludeFolder,
                                  const std::function<void(const std::string&)>& NotFound) {
  std::vector<TEntry> all;
  WalkFolder(Fs, "\\", [&](const TEntry& e) { all.push_back(e); });
  if (Members.empty()) return all;
  std::vector<char> chosen(all.size(), 0);
  // Marks the entries at and below Path (a folder path, compared as the container does).
  auto markTree = [&](const std::string& Path, bool Self) {
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string& p = all[i].Path;
      if (p.size() < Path.size() || sfs::CompareNames(p.substr(0, Path.size()), Path) != 0)
        continue;
      if (p.size() == Path.size()) {
        if (Self) chosen[i] = 1;
      } else if (p[Path.size()] == '\\' || Path == "\\") {
        // The character after the prefix has to be a separator, or "\ab" would count as lying
        // below "\a". The root's own backslash is already part of the prefix.
        chosen[i] = 1;
      }
    }
  };
  for (const auto& m : Members) {
    bool found = false;
    if (m.find_first_of("*?") != std::string::npos) {
      std::string pattern = m;
      while (!pattern.empty() && (pattern[0] == '\\' || pattern[0] == '/')) pattern.erase(0, 1);
      for (size_t i = 0; i < all.size(); ++i) {
        if (!MatchesPattern(pattern, all[i].Path.substr(1))) continue;
        found = true;
        chosen[i] = 1;
        // A matching folder brings all its contents, even where the pattern does not fit them:
        // "d?c" selects "\doc" and "\doc\a.txt".
        if (all[i].IsFolder) markTree(all[i].Path, true);
      }
    } else {
      const std::string path = CanonicalPath(m);
      if (path == "\\") {
        // The walk never reports the root itself, so there is no entry for it to include. Naming
        // it counts as found even in an empty container.
        markTree(path, false);
        found = true;
      } else if (Fs.FileExists(path)) {
        found = true;
        if (Fs.FileGetAttr(path) & sfs::kSFSAttrDirectory) {
          markTree(path, IncludeFolder);
        } else {
          // Siblings whose names compare equal to this file's are marked along with it.
          markTree(path, true);
        }
      }
    }
    if (!found) NotFound(m);
  }
  std::vector<TEntry> out;
  for (size_t i = 0; i < all.size(); ++i)
    if (chosen[i]) out.push_back(all[i]);
  return out;
}

void ReadEntry(sfs::TSingleFileSystem& Fs, const std::string& Archive, const std::string& Path,
               const std::function<void(const char*, int32_t)>& Sink, sfs::TSFSReadQueue* Queue) {
  std::unique_ptr<sfs::TSFSFileStream> own;
  if (!Queue) own = std::make_unique<sfs::TSFSFileStream>(&Fs, Path, 0);
  ReadStream(Fs, Archive, Path, Queue ? Queue->Open(Path) : *own, Sink, Queue);
}

void ReadStream(sfs::TSingleFileSystem& Fs, const std::string& Archive, const std::string& Path,
                sfs::TSFSFileStream& In, const std::function<void(const char*, int32_t)>& Sink,
                sfs::TSFSReadQueue* Queue) {
  constexpr int32_t kChunk = 1 << 20;
  // One buffer for every entry, grown to the largest chunk read so far.
  static thread_local std::vector<char> buf;
  int64_t left = In.GetSize();
  const size_t need = static_cast<size_t>(std::min<int64_t>(left, kChunk));
  if (buf.size() < need) buf.resize(need);
  while (left > 0) {
    const int32_t n = In.Read(buf.data(), static_cast<int32_t>(std::min<int64_t>(left, kChunk)));
    if (n <= 0)
      throw ToolError(
          Archive + ": " + Path + ": " +
          PlainCause(sfs::PageFailure("read error (code " + std::to_string(Fs.LastError()) + ")",
                                      Fs.LastError())));
    Sink(buf.data(), n);
    left -= n;
    if (Queue) Queue->ReadAhead();
  }
}

void InstallFilePasswordHandler(sfs::TSingleFileSystem& Fs, const std::string& FilePassword) {
  // The engine asks again, with the refused value in Password, while an open gets a wrong one;
  // a new open of the file asks with the password its caller gave (none here). So a refusal is
  // told from a second open of the same file.
  struct TState {
    std::string Name;   // the file last asked for
    std::string Typed;  // what was typed for it, until refused
    int Attempts = 0;
  };
  auto state = std::make_shared<TState>();
  Fs.OnPassword = [FilePassword, state](sfs::TSingleFileSystem*, const std::string& Name,
                                        std::string& Password, bool& Cancel) {
    if (state->Name != Name) *state = TState{Name, std::string(), 0};
    Cancel = true;
    if (!FilePassword.empty()) {
      // The given password is tried once per open; a refusal is final.
      if (Password == FilePassword) return;
      Password = FilePassword;
      Cancel = false;
      return;
    }
    const bool refused = !state->Typed.empty() && Password == state->Typed;
    if (!state->Typed.empty() && !refused) {
      // A new open of the file just answered: the same answer, not the question again.
      Password = state->Typed;
      Cancel = false;
      return;
    }
    state->Typed.clear();
    if (++state->Attempts <= 3 && sfs::platform::IsTerminal(0) &&
        sfs::platform::ReadSecretLine("Password for " + Name + ": ", Password)) {
      state->Typed = Password;
      Cancel = false;
    }
  };
}

}  // namespace tavor::cli
