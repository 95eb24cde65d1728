// TSingleFileSystem::ExportFiles: copies a folder of the container (optionally with all its
// subfolders) into a folder on disk.
//
// The export works in the destination folder: it becomes the process's current folder for the
// whole call, so relative local paths (CurrentFileName, OnOverwrite) name the disk files, and the
// caller's current folder is restored on every return path, exceptions included.
//
// A container is outside input: every entry name must be a plain file name of this platform
// (see platform::IsPlainFileName). An entry that is not is refused with an exception when its
// turn comes, before anything is written for it; what was exported before it stays. Such an
// entry is never descended into, so nothing is ever written outside the destination.

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace sfs {

namespace {

// The attributes that leave an entry out unless Attr contains them.
constexpr int32_t kSelectableAttrs =
    kSFSAttrHidden | kSFSAttrSysFile | kSFSAttrVolumeID | kSFSAttrDirectory;

// One position of the two export lists (name list and folder list), plus the container path of
// an entry refused for its name.
// A file's attribute word and last-write time come from the scan, so that its export needs no
// second lookup of its path.
struct ExportEntry {
  std::string Name;        // file name; empty for a folder entry
  std::string Folder;      // path relative to the base folder, ending in a backslash, or ""
  std::string Refused;     // container path of an entry whose name is unusable on disk
  int32_t Attr = 0;        // the entry's attribute word
  uint64_t WriteTime = 0;  // its last-write time (FILETIME, UTC), 0 when it has none
};

bool IsMaskDelim(char c) { return c == '\\' || c == '/' || c == ':'; }

// A container-relative folder ("sub\deeper\") as a relative disk path ("sub/deeper").
std::string ToDiskFolder(const std::string& folder) {
  std::string r;
  r.reserve(folder.size());
  for (char c : folder) r += (c == '\\') ? platform::kPathDelim : c;
  while (!r.empty() && r.back() == platform::kPathDelim) r.pop_back();
  return r;
}

// 'text' in single quotes with embedded single quotes doubled.
std::string SingleQuoted(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  return r + "'";
}

// Closes a container search on every way out of a scan.
class SearchGuard {
 public:
  SearchGuard(TSingleFileSystem& fs, TSFSSearchRec& rec) : FFs(fs), FRec(rec) {}
  ~SearchGuard() { FFs.FindClose(FRec); }

 private:
  TSingleFileSystem& FFs;
  TSFSSearchRec& FRec;
};

constexpr int kMaxExportDepth = 1024;

class Scanner {
 public:
  Scanner(TSingleFileSystem& fs, const std::string& base, const std::string& mask, int32_t attr,
          bool recursive, std::vector<ExportEntry>& out)
      : FFs(fs), FBase(base), FMask(mask), FAttr(attr), FRecursive(recursive), FOut(out) {}

  void Scan(const std::string& folder, int depth = 0) {
    // Deeper than any disk path could reach: only a damaged directory nests folders so.
    if (depth > kMaxExportDepth)
      throw Exception(
          "TSingleFileSystem.ExportFiles - folders nested too deep in " + QuoteName(folder) + ".",
          TFailureKind::Damaged);
    FFs.Abort = false;
    const int32_t leftOut = kSelectableAttrs & ~FAttr;
    TSFSSearchRec rec;
    SearchGuard guard(FFs, rec);
    if (FFs.FindFirst(folder + FMask, FAttr, rec) != 0) return;
    const std::string relative = folder.substr(FBase.size());
    do {
      const bool isFolder = (rec.Attr & kSFSAttrDirectory) != 0;
      const bool listed =
          !isFolder && (rec.Attr & leftOut) == 0 && MatchesMask(rec.Name, FMask, true);
      const bool entered = isFolder && FRecursive;
      if (!listed && !entered) continue;
      if (!platform::IsPlainFileName(rec.Name)) {
        FOut.push_back(ExportEntry{std::string(), relative, folder + rec.Name});
        continue;
      }
      if (listed) {
        FOut.push_back(
            ExportEntry{rec.Name, relative, std::string(), rec.Attr, rec.FindData.ftLastWriteTime});
      } else {
        const std::string sub = relative + rec.Name + "\\";
        FOut.push_back(ExportEntry{std::string(), sub, std::string()});
        Scan(folder + rec.Name + "\\", depth + 1);
      }
    } while (FFs.FindNext(rec) == 0);
  }

 private:
  TSingleFileSystem& FFs;
  const std::string& FBase;
  const std::string& FMask;
  int32_t FAttr;
  bool FRecursive;
  std::vector<ExportEntry>& FOut;
};

// What one export knows of the disk folders it has seen: every folder in the map exists, and a
// folder it had to make holds only what this export has put there.
using TFolderMap = std::unordered_map<std::string, bool>;  // relative disk folder -> made here

// Makes the entry's disk folder with its missing parents unless this export has seen it already;
// true when this export made it. A folder that cannot be made is tried again for each entry.
bool EnsureFolder(TFolderMap& folders, const std::string& destination,
                  const std::string& diskFolder) {
  const auto known = folders.find(diskFolder);
  if (known != folders.end()) return known->second;
  const std::string full =
      diskFolder.empty() ? destination : platform::JoinPath(destination, diskFolder);
  const bool made = !platform::FolderExists(full);
  if (made && !platform::ForceFolders(full)) return false;
  folders.emplace(diskFolder, made);
  return made;
}

// The new disk file of an entry. In a folder this export made no file of someone else's can be
// in the way, so none was looked for; one that is there all the same (a name Windows takes for
// an earlier entry's) is replaced as any other would have been.
std::unique_ptr<TFileStream> CreateDiskFile(const std::string& path, bool lookedFor) {
  try {
    return std::make_unique<TFileStream>(path, fmCreate);
  } catch (const Exception&) {
    if (lookedFor || !platform::DiskFileExists(path)) throw;
  }
  platform::SetDiskFileAttributes(path, 0);
  platform::DiskDeleteFile(path);
  return std::make_unique<TFileStream>(path, fmCreate);
}

// Exports one entry of the lists; the current folder is the destination. Local is set to the
// disk file as soon as this call may have created it, and left empty for a disk file that stays
// someone else's; Shown names the entry for a failure report.
void ExportOne(TSingleFileSystem& fs, TSFSReadQueue& queue, const ExportEntry& e,
               const std::string& base, const std::string& destination, uint8_t overwriteMode,
               TFolderMap& folders, std::string& local, std::string& shown) {
  if (!e.Refused.empty()) {
    shown = ToDiskFolder(e.Refused.substr(base.size()));
    throw Exception(
        "TSingleFileSystem.ExportFiles - invalid file name " + QuoteName(e.Refused) + ".",
        TFailureKind::BadName);
  }
  const std::string diskFolder = ToDiskFolder(e.Folder);
  shown = diskFolder;
  const bool madeFolder = EnsureFolder(folders, destination, diskFolder);
  if (e.Name.empty()) return;
  const std::string path = platform::JoinPath(diskFolder, e.Name);
  shown = path;
  const std::string containerPath = base + e.Folder + e.Name;
  // Replacing needs no look in a folder of our own making: each look costs a scan of the
  // folder on a file system that ignores case emulated over one that does not (Wine).
  const bool lookFor = !(madeFolder && overwriteMode == 0);
  const bool existed = lookFor && platform::DiskFileExists(path);
  if (existed) {
    bool overwrite = overwriteMode != 1;
    if (overwriteMode == 2) {
      overwrite = false;
      if (fs.OnOverwrite) fs.OnOverwrite(&fs, path, containerPath, overwrite);
    }
    if (!overwrite) return;
    platform::SetDiskFileAttributes(path, 0);
    platform::DiskDeleteFile(path);
  }
  fs.CurrentFileName = path;
  // The next files are opened and decompressed ahead while this one goes to disk.
  TSFSFileStream& stream = queue.Open(containerPath);
  stream.SetOnProgress([&fs](TStream*, double percent) {
    if (fs.OnFileProgress) fs.OnFileProgress(&fs, fs.CurrentFileName, percent);
  });
  // Only a file that was there before can still be in the way: its first delete failed.
  if (existed && platform::DiskFileExists(path) && !platform::DiskDeleteFile(path)) {
    const int32_t code = platform::DiskLastErrorCode();
    if (platform::DiskFileExists(path))
      throw Exception("Error in TSingleFileSystem.ExportFiles - file " +
                          SingleQuoted(platform::JoinPath(destination, path)) +
                          " cannot be overwritten.",
                      TFailureKind::IOError, code);
  }
  local = path;
  const std::unique_ptr<TFileStream> file = CreateDiskFile(path, lookFor);
  stream.SaveToStream(*file);
  // Date and attributes through the handle that wrote the file: opening it twice more costs
  // more than writing a small file.
  platform::SetOpenFileTimeAndAttributes(file->Handle(), e.WriteTime, WindowsAttributes(e.Attr),
                                         true);
}

}  // namespace

void TSingleFileSystem::ExportFiles(const std::string& Mask, const std::string& DestDir,
                                    int32_t Attr, bool Recursive, uint8_t OverwriteMode) {
  const std::string saved = platform::GetCurrentFolder();
  if (!DestDir.empty()) {
    platform::ForceFolders(DestDir);
    if (!platform::SetCurrentFolder(DestDir)) {
      platform::SetCurrentFolder(saved);
      return;
    }
  }
  auto restore = [&] {
    if (!DestDir.empty()) platform::SetCurrentFolder(saved);
  };
  auto progress = [&](double percent) {
    if (OnProgress) OnProgress(this, Abort, percent);
  };

  Abort = false;
  FProcessed = 0;
  progress(0);

  size_t cut = Mask.size();
  while (cut > 0 && !IsMaskDelim(Mask[cut - 1])) --cut;
  const std::string base = Mask.substr(0, cut);
  std::string fileMask = Mask.substr(cut);
  if (fileMask.empty()) fileMask = "*.*";
  if (!base.empty() && !DirectoryExists(base)) {
    restore();
    return;
  }

  try {
    std::vector<ExportEntry> entries;
    Scanner(*this, base, fileMask, Attr, Recursive, entries).Scan(base);
    FTotal = static_cast<long double>(entries.size());
    const std::string destination = platform::GetCurrentFolder();
    TFolderMap folders;
    std::vector<std::string> paths;
    for (const ExportEntry& e : entries)
      if (!e.Name.empty()) paths.push_back(base + e.Folder + e.Name);
    TSFSReadQueue queue(*this, std::move(paths), Password);
    for (size_t i = 0; i < entries.size(); ++i) {
      const ExportEntry& e = entries[i];
      std::string local, shown;
      try {
        ExportOne(*this, queue, e, base, destination, OverwriteMode, folders, local, shown);
      } catch (const std::exception& x) {
        if (!OnExportFailure) throw;
        // A partial copy is worse than none: the caller lists the file as not installed.
        if (!local.empty() && platform::DiskFileExists(local)) {
          platform::SetDiskFileAttributes(local, 0);
          platform::DiskDeleteFile(local);
        }
        OnExportFailure(this, shown, x);
      }
      FProcessed = static_cast<long double>(i + 1);
      // Halves go to the even neighbour (the default rounding mode).
      progress(static_cast<double>(std::nearbyintl(FProcessed / FTotal * 100.0L)));
      if (Abort) break;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  progress(100);
}

}  // namespace sfs
