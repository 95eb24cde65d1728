#include "container/ContainerRepair.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "base/EngineCodes.h"
#include "container/ContainerInspector.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/FreeSpaceManager.h"
#include "engine/SortedArrays.h"

namespace sfs {

namespace {

enum class THealth {
  Sound,       // reads back whole, every block checks
  Unknown,     // not read: a password of its own, or no path leads to it
  Incomplete,  // its writer never finished
  Truncated,   // its block chain ends early
  Unreadable,  // a read failed or a block does not check
};

struct TReadBack {
  THealth Health = THealth::Sound;
  std::string Why;
};

TReadBack ReadBack(TSingleFileSystem& Fs, const std::string& Path, bool ReadOwnPassword) {
  if (Path.empty() || Path[0] == '?' || !Fs.FileExists(Path)) return {THealth::Unknown, ""};
  if (!ReadOwnPassword && Fs.HasOwnPassword(Path)) return {THealth::Unknown, ""};
  constexpr int32_t kChunk = 1 << 20;
  try {
    TSFSFileStream s(&Fs, Path, 0);
    if (s.BlockStream().Incomplete()) return {THealth::Incomplete, "its writing never finished"};
    if (s.BlockStream().Damaged()) return {THealth::Truncated, "its block chain ends early"};
    std::vector<char> buf(kChunk);
    for (int64_t left = s.GetSize(); left > 0;) {
      const int32_t n = s.Read(buf.data(), static_cast<int32_t>(std::min<int64_t>(left, kChunk)));
      if (n <= 0)
        return {THealth::Unreadable, "read error (code " + std::to_string(Fs.LastError()) + ")"};
      left -= n;
    }
  } catch (const std::exception& e) {
    if (Fs.LastOpenFailure() == TFailureKind::WrongPassword) return {THealth::Unknown, ""};
    return {THealth::Unreadable, e.what()};
  }
  return {};
}

// A health that lets a file keep a page: it reads back whole, or it cannot be told.
bool MayKeep(THealth H) { return H == THealth::Sound || H == THealth::Unknown; }

void ToList(const std::vector<int32_t>& Pages, TIntegerArray& List) {
  List.SetItemCount(0);
  for (int32_t p : Pages) List.Add(p);
}

}  // namespace

TRepairReport RepairContainer(TSingleFileSystem& Fs, bool ReadOwnPasswordFiles, bool DryRun) {
  TRepairReport out;
  const TContainerInspector inspect(Fs);
  TDIRManager& dir = Fs.Directory();

  // Entries no path reaches are put back under the root first, so that they can be read back
  // like every other (a name the root holds already gets the entry number added).
  for (int32_t item : inspect.UnreachableEntries()) {
    const std::string was = inspect.ItemPath(item);
    TDIRItem rec = dir.ReadItem(item);
    std::string name = rec.FileName();
    if (dir.FindItem("\\" + name) >= 0) {
      const std::string tag = " (lost " + std::to_string(item) + ")";
      name =
          name.substr(0, std::min(name.size(), static_cast<size_t>(kMaxNameLength) - tag.size())) +
          tag;
    }
    const std::string why = "no path reached it (its folder was gone); moved to the root from ";
    out.Moved.push_back({"\\" + name, why + was});
    if (DryRun) continue;
    rec.SetParentID(-1);
    SetItemName(rec, name);
    dir.WriteItem(item, rec);
  }
  const TAllocationReport before = inspect.CheckAllocation();

  // Every live file is read back once.
  std::map<int32_t, TReadBack> health;
  for (int32_t item = 0; item < dir.ItemCount(); ++item) {
    const TDIRItem rec = dir.ReadItem(item);
    if (rec.Deleted() != 0 || rec.IsDirectory()) continue;
    health[item] = ReadBack(Fs, inspect.ItemPath(item), ReadOwnPasswordFiles);
  }
  auto healthOf = [&](int32_t item) {
    auto it = health.find(item);
    return it == health.end() ? THealth::Unknown : it->second.Health;
  };

  std::map<int32_t, std::string> remove;  // item -> why
  for (const auto& b : before.BadMaps) remove.emplace(b.Item, "its page map cannot be read");
  for (const auto& [item, r] : health)
    if (r.Health == THealth::Incomplete || r.Health == THealth::Truncated)
      remove.emplace(item, r.Why);
  for (const auto& s : before.Shared) {
    const std::string page = std::to_string(s.Page);
    for (const auto& [self, other] : {std::pair{s.First, s.Second}, std::pair{s.Second, s.First}}) {
      if (!self.IsEntry()) continue;
      // The directory and the maps are what the container is read through: they keep the page.
      // Of two entries, one that does not read back whole gives it up.
      if (!other.IsEntry() || !MayKeep(healthOf(self.Item)))
        remove.emplace(self.Item, "its page " + page + " is also held by " +
                                      inspect.OwnerName(other) +
                                      (other.IsEntry() ? " and it does not read back whole" : ""));
    }
  }
  for (const auto& f : before.MarkedFree)
    if (f.Owner.IsEntry() && !MayKeep(healthOf(f.Owner.Item)))
      remove.emplace(f.Owner.Item, "pages of it were marked free and it does not read back whole");

  auto unreadable = [&](TRepairReport& r) {
    for (const auto& [item, h] : health)
      if (h.Health == THealth::Unreadable && !remove.count(item))
        r.Remaining.push_back({inspect.ItemPath(item), "its content does not read back whole (" +
                                                           h.Why + "); left as it is"});
  };
  if (DryRun) {
    for (const auto& [item, why] : remove) out.Removed.push_back({inspect.ItemPath(item), why});
    std::set<int32_t> owners;
    for (const auto& f : before.MarkedFree)
      if (!remove.count(f.Owner.Item)) owners.insert(f.Owner.Item);
    for (int32_t item : owners)
      out.Reclaimed.push_back({inspect.OwnerName(TPageOwner{item}), "pages marked free"});
    out.FreedPages = static_cast<int32_t>(before.Leaked.size());
    for (const auto& [where, what] : inspect.Describe(before))
      out.Remaining.push_back({where, what});
    unreadable(out);
    return out;
  }

  for (const auto& [item, why] : remove) {
    if (dir.GetOpenCount(item) > 0) continue;
    TDIRItem rec = dir.ReadItem(item);
    out.Removed.push_back({inspect.ItemPath(item), why});
    // Only the record goes: its pages are freed below as far as nothing else holds them.
    rec.SetDeleted(1);
    rec.SetFirstMapPageNo(-1);
    rec.SetFileSize(0);
    dir.WriteItem(item, rec);
  }

  const TAllocationReport after = inspect.CheckAllocation();
  std::map<int32_t, int32_t> reclaimed;
  std::vector<int32_t> inUse;
  for (const auto& f : after.MarkedFree) {
    inUse.push_back(f.Page);
    ++reclaimed[f.Owner.Item];
  }
  TIntegerArray list(0, 64, 4096);
  if (!inUse.empty()) {
    ToList(inUse, list);
    Fs.FreeSpace().MarkPagesInUse(list);
    for (const auto& [item, n] : reclaimed)
      out.Reclaimed.push_back(
          {inspect.OwnerName(TPageOwner{item}), std::to_string(n) + (n == 1 ? " page" : " pages") +
                                                    " marked free, marked in use again"});
  }
  if (!after.Leaked.empty()) {
    ToList(after.Leaked, list);
    Fs.FreeSpace().FreePages(list);
    out.FreedPages = static_cast<int32_t>(after.Leaked.size());
  }

  const TAllocationReport last = inspect.CheckAllocation();
  for (const auto& [where, what] : inspect.Describe(last)) out.Remaining.push_back({where, what});
  if (!last.Leaked.empty())
    out.Remaining.push_back({"", std::to_string(last.Leaked.size()) + " pages stay leaked"});
  unreadable(out);
  return out;
}

}  // namespace sfs
