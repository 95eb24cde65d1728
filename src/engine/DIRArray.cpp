#include "engine/DIRArray.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"
#include "engine/FileTime.h"
#include "engine/ReferencePaths.h"
#include "engine/SortedArrays.h"

namespace sfs {

namespace {

// A value no comparison answers; marks "no comparison yet" in FindPosition.
constexpr int32_t kNoComparison = 20000000;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view UpToNul(std::string_view s) {
  const size_t p = s.find('\0');
  return p == std::string_view::npos ? s : s.substr(0, p);
}

int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

namespace {

// Entries per chunk of an index; a chunk that grows past twice this is split.
constexpr size_t kIndexChunk = 512;

}  // namespace

TPositionIndex::TPositionIndex() { Clear(); }

void TPositionIndex::Clear() {
  FChunks.assign(1, std::vector<int32_t>());
  FStarts.assign(1, 0);
  FCount = 0;
  FLastChunk = 0;
  ++FVersion;
}

size_t TPositionIndex::ChunkOf(int32_t pos) const {
  if (pos >= FCount) return FChunks.size() - 1;
  const size_t last = FLastChunk;
  if (last < FChunks.size() && pos >= FStarts[last] &&
      pos - FStarts[last] < static_cast<int32_t>(FChunks[last].size()))
    return last;
  const size_t c =
      static_cast<size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), pos) - FStarts.begin()) -
      1;
  FLastChunk = c;
  return c;
}

int32_t TPositionIndex::operator[](int32_t pos) const {
  const size_t c = ChunkOf(pos);
  return FChunks[c][static_cast<size_t>(pos - FStarts[c])];
}

void TPositionIndex::Insert(int32_t pos, int32_t value) {
  if (pos > FCount) pos = FCount;
  const size_t c = ChunkOf(pos);
  std::vector<int32_t>& chunk = FChunks[c];
  chunk.insert(chunk.begin() + (pos - FStarts[c]), value);
  for (size_t k = c + 1; k < FStarts.size(); ++k) ++FStarts[k];
  ++FCount;
  ++FVersion;
  if (chunk.size() > 2 * kIndexChunk) {
    std::vector<int32_t> tail(chunk.begin() + kIndexChunk, chunk.end());
    chunk.resize(kIndexChunk);
    FChunks.insert(FChunks.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
    FStarts.insert(FStarts.begin() + static_cast<std::ptrdiff_t>(c) + 1,
                   FStarts[c] + static_cast<int32_t>(kIndexChunk));
  }
}

void TPositionIndex::DeleteAt(int32_t pos) {
  const size_t c = ChunkOf(pos);
  std::vector<int32_t>& chunk = FChunks[c];
  chunk.erase(chunk.begin() + (pos - FStarts[c]));
  for (size_t k = c + 1; k < FStarts.size(); ++k) --FStarts[k];
  --FCount;
  ++FVersion;
  if (chunk.empty() && FChunks.size() > 1) {
    FChunks.erase(FChunks.begin() + static_cast<std::ptrdiff_t>(c));
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(c));
    FLastChunk = 0;
  }
}

void TPositionIndex::Move(int32_t from, int32_t to) {
  if (from == to) return;
  const int32_t value = (*this)[from];
  DeleteAt(from);
  Insert(to > from ? to - 1 : to, value);
}

TDIRArray::TDIRArray(int32_t growDelta, int32_t maxGrowDelta)
    : FGrowDelta(growDelta),
      FMaxGrowDelta(maxGrowDelta),
      FNameIndex(std::make_unique<TPositionIndex>()),
      FParentIndex(std::make_unique<TPositionIndex>()) {}

TDIRArray::~TDIRArray() {
  SetSize(0);
  FRecords.clear();
  FFindSlots.clear();
  FNameIndex.reset();
  FParentIndex.reset();
}

void TDIRArray::SetSize(int32_t newCount) {
  if (newCount == 0) {
    FFindSlots.clear();
    FDeleted.clear();
    FItemCount = 0;
    FIndexedCount = 0;
    FCapacity = 0;
    std::vector<TDIRItem>().swap(FRecords);
    FNameIndex->Clear();
    FParentIndex->Clear();
    FLookup = TNameLookup();
    FFolderCache.Valid = false;
    FHints[0] = FHints[1] = TPositionHint();
    FNamesDeferred = false;
    FNamedUpTo = 0;
    return;
  }
  if (newCount > FCapacity) {
    FGrowDelta = std::min(2 * FGrowDelta, FMaxGrowDelta);
    const int64_t sum = static_cast<int64_t>(FCapacity) + FGrowDelta;
    FCapacity = newCount >= sum ? newCount : static_cast<int32_t>(sum);
    FRecords.resize(static_cast<size_t>(FCapacity));
    FItemCount = newCount;
  } else if (newCount < FItemCount) {
    throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " +
                    std::to_string(newCount) + " itemCount = " + std::to_string(FItemCount));
  } else {
    FItemCount = newCount;
  }
}

void TDIRArray::Add(const TDIRItem& record) {
  SetSize(FItemCount + 1);
  const int32_t itemNo = FItemCount - 1;
  FRecords[static_cast<size_t>(itemNo)] = record;
  if (record.Deleted() != 0) {
    FDeleted.insert(itemNo);
    return;
  }
  ForgetFolderFor(record.ParentID());
  const TDIRItem& stored = FRecords[static_cast<size_t>(itemNo)];
  if (!FNamesDeferred) {
    const int32_t namePos = FindPosition(stored, true, true, false);
    FNameIndex->Insert(namePos, itemNo);
    Hint(true, itemNo, namePos);
  }
  const int32_t parentPos = FindPosition(stored, false, true, false);
  FParentIndex->Insert(parentPos, itemNo);
  ++FIndexedCount;
  Hint(false, itemNo, parentPos);
  LookupAdd(itemNo);
}

void TDIRArray::DeferNameIndex() {
  // The plain path builds the index as the records come, so that a test can compare the two.
  if (ReferencePaths()) return;
  EnsureNameIndex();
  FNamesDeferred = true;
  FNamedUpTo = FItemCount;
}

void TDIRArray::EnsureNameIndex() const {
  if (!FNamesDeferred) return;
  FNamesDeferred = false;
  // The same inserts, in the same order, as Add would have made: each search sees the index
  // the earlier records left.
  for (int32_t i = FNamedUpTo; i < FItemCount; ++i) {
    const TDIRItem& rec = FRecords[static_cast<size_t>(i)];
    if (rec.Deleted() != 0) continue;
    const int32_t pos = FindPosition(rec, true, true, false);
    FNameIndex->Insert(pos, i);
    Hint(true, i, pos);
  }
  FNamedUpTo = FItemCount;
}

TDIRItem TDIRArray::ReadItem(int32_t itemNo) const {
  if (itemNo < 0 || itemNo >= FItemCount)
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(itemNo));
  return FRecords[static_cast<size_t>(itemNo)];
}

int32_t TDIRArray::Compare(const TDIRItem& key, bool byName, int32_t pos) const {
  const TPositionIndex& index = byName ? *FNameIndex : *FParentIndex;
  const TDIRItem& entry = FRecords[static_cast<size_t>(index[pos])];
  if (byName) return Sign(CompareNames(key.FileNameView(), entry.FileNameView()));
  const int32_t k = key.ParentID();
  const int32_t e = entry.ParentID();
  return k > e ? 1 : (k == e ? 0 : -1);
}

// This search decides where entries with equal keys land, and with it the order in which a
// folder is listed; containers written elsewhere rely on the same order, so it is kept exactly
// as it is rather than replaced by a plain lower-bound search.
int32_t TDIRArray::FindPosition(const TDIRItem& key, bool byName, bool insertMode,
                                bool firstMatch) const {
  if (byName) EnsureNameIndex();
  // The index's own count: while the name index is being built it holds fewer entries.
  const int32_t n = (byName ? *FNameIndex : *FParentIndex).ItemCount();
  if (n <= 0) return insertMode ? 0 : -1;
  int32_t pos = n / 2;
  int32_t step = pos;
  int32_t result = 0;
  int32_t flips = 0;
  int32_t last = kNoComparison;
  // On an index kept in order the loop ends after about log2(n) + 4 rounds; the bound only
  // guards against an index put out of order by an inconsistent locale comparison.
  int64_t rounds = 4 * static_cast<int64_t>(n) + 64;
  while (rounds-- > 0) {
    step /= 2;
    if (step < 1) step = 1;
    const int32_t prev = last;
    last = Compare(key, byName, pos);
    if (last < 0) {
      pos -= step;
    } else if (last > 0) {
      pos += step;
    } else {
      result = pos;
      break;
    }
    if (pos < 0 && step == 1) {
      result = 0;
      break;
    }
    if (pos > n - 1 && step == 1) {
      result = n;
      break;
    }
    pos = std::clamp(pos, 0, n - 1);
    if (step == 1 && flips > 1) {
      last = Compare(key, byName, pos);
      if (last < 0 && prev > 0) result = pos;
      if (last > 0 && prev < 0) result = pos + 1;
      if (last != prev) break;
    } else if (last != prev && step == 1 && prev != kNoComparison) {
      ++flips;
    }
  }
  if (result >= n && !insertMode) result = -1;
  if (result < 0) result = insertMode ? 0 : -1;
  if (!insertMode && result >= 0) {
    last = Compare(key, byName, result);
    if (last != 0) result = -1;
  }
  if (firstMatch && !insertMode && result > 0 && last == 0) {
    if (ReferencePaths()) {
      while (result > 0 && Compare(key, byName, result - 1) == 0) --result;
    } else {
      // The entries before an equal one that are equal too form one run ending at it (the
      // index is in order), so its start is found by halving instead of a walk.
      int32_t lo = 0;
      int32_t hi = result;
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (Compare(key, byName, mid) > 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      result = lo;
    }
  }
  return result;
}

// The index position of itemNo's entry, found from the first entry equal to the old record;
// -1 when the index does not hold it.
int32_t TDIRArray::LocateEntry(const TDIRItem& old, bool byName, int32_t itemNo) const {
  const TPositionIndex& index = byName ? *FNameIndex : *FParentIndex;
  // An item number stands once in an index, so a position that still holds it is its entry.
  const TPositionHint& hint = FHints[byName ? 0 : 1];
  if (!ReferencePaths() && hint.ItemNo == itemNo && hint.Pos >= 0 && hint.Pos < index.ItemCount() &&
      index[hint.Pos] == itemNo)
    return hint.Pos;
  int32_t p = FindPosition(old, byName, false, true);
  if (p < 0) return -1;
  for (; p < index.ItemCount(); ++p)
    if (index[p] == itemNo) return p;
  return -1;
}

void TDIRArray::UpdateItem(int32_t itemNo, const TDIRItem& record) {
  if (itemNo < 0 || itemNo >= FItemCount)
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(itemNo));
  EnsureNameIndex();
  TDIRItem& slot = FRecords[static_cast<size_t>(itemNo)];
  const TDIRItem old = slot;
  const bool oldLive = old.Deleted() == 0;
  const bool newLive = record.Deleted() == 0;
  if (newLive)
    FDeleted.erase(itemNo);
  else
    FDeleted.insert(itemNo);
  if (!oldLive && !newLive) {
    slot = record;
    return;
  }
  ForgetFolderFor(old.ParentID());
  ForgetFolderFor(record.ParentID());
  // The same name bytes in the same folder keep the lookup's entry as it is.
  const bool sameLookupKey = oldLive && newLive && old.ParentID() == record.ParentID() &&
                             old.FileNameView() == record.FileNameView();
  if (oldLive && !sameLookupKey) LookupRemove(itemNo);
  int32_t namePos = -1;
  int32_t parentPos = -1;
  if (oldLive) {
    // Located while the slot still holds the old record, so that a changed name or parent
    // cannot mislead the search; the entry found is the same either way.
    namePos = LocateEntry(old, true, itemNo);
    parentPos = namePos < 0 ? -1 : LocateEntry(old, false, itemNo);
  }
  slot = record;
  if (oldLive && namePos < 0)
    throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " +
                    std::to_string(itemNo) + ", ItemCount = " + std::to_string(FItemCount) +
                    ", FileName = " + QuoteName(old.FileName()));
  if (oldLive && parentPos < 0)
    throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " +
                    std::to_string(itemNo) + ", ItemCount = " + std::to_string(FItemCount) +
                    ", ParentID = " + std::to_string(old.ParentID()));
  if (!oldLive) {
    const int32_t nameIns = FindPosition(slot, true, true, false);
    const int32_t parentIns = FindPosition(slot, false, true, false);
    FNameIndex->Insert(nameIns, itemNo);
    FParentIndex->Insert(parentIns, itemNo);
    ++FIndexedCount;
    Hint(true, itemNo, nameIns);
    Hint(false, itemNo, parentIns);
  } else if (!newLive) {
    FNameIndex->DeleteAt(namePos);
    FParentIndex->DeleteAt(parentPos);
    --FIndexedCount;
  } else {
    Reposition(true, itemNo, namePos, CompareNames(old.FileNameView(), slot.FileNameView()) == 0);
    Reposition(false, itemNo, parentPos, old.ParentID() == slot.ParentID());
  }
  if (newLive && !sameLookupKey) LookupAdd(itemNo);
}

// Brings a live record's entry to its place after an update. When the key is unchanged the
// entry moves in front of the equal entry the insert search meets (or stays when that is its
// own place); the folder listing order depends on exactly this. When the key changed, the
// entry is taken out first: left in place it would read as the new key at the old position
// and could mislead the search into keeping it there, out of order.
//
// An entry the insert search has placed stays where it is on the next such update, as long as
// the index is unchanged: in an index in order that search ends inside the run of entries equal
// to the key, so the move keeps the sequence of keys, and the search answers the same place
// again. Hence the search is skipped then (the name index relies on an order only where the
// collation is a strict order of characters).
void TDIRArray::Reposition(bool byName, int32_t itemNo, int32_t located, bool sameKey) {
  TPositionIndex& index = byName ? *FNameIndex : *FParentIndex;
  const TDIRItem& rec = FRecords[static_cast<size_t>(itemNo)];
  if (sameKey) {
    TPositionHint& hint = FHints[byName ? 0 : 1];
    const TCollation& collation = Collation();
    const bool ordered = !ReferencePaths() && (!byName || collation.RankMode);
    if (ordered && hint.ItemNo == itemNo && hint.Pos == located && hint.Settled != 0 &&
        hint.Settled == index.Version() && hint.SettledCollation == collation.Generation)
      return;
    const int32_t ins = FindPosition(rec, byName, true, false);
    if (ins != located && ins != located + 1) {
      index.Move(located, ins);
      Hint(byName, itemNo, ins > located ? ins - 1 : ins);
    } else {
      Hint(byName, itemNo, located);
    }
    hint.Settled = ordered ? index.Version() : 0;
    hint.SettledCollation = collation.Generation;
    return;
  }
  index.DeleteAt(located);
  --FIndexedCount;
  const int32_t ins = FindPosition(rec, byName, true, false);
  index.Insert(ins, itemNo);
  ++FIndexedCount;
  Hint(byName, itemNo, ins);
}

TDIRArray::TNameLookup* TDIRArray::Lookup() const {
  if (ReferencePaths()) return nullptr;
  const TCollation& c = Collation();
  TNameLookup& l = FLookup;
  bool stale;
  if (c.RankMode)
    stale = !l.Built || l.BySortKeys || std::memcmp(l.RankTable, c.RankTable, 256) != 0 ||
            std::memcmp(l.UpperRankTable, c.UpperRankTable, 256) != 0;
  else
    stale = !l.Built || !l.BySortKeys || l.Generation != c.Generation;
  if (stale) {
    l = TNameLookup();
    ++FLookupBuilds;
    l.BySortKeys = !c.RankMode;
    l.Generation = c.Generation;
    l.Usable = true;
    if (c.RankMode) {
      std::memcpy(l.RankTable, c.RankTable, 256);
      std::memcpy(l.UpperRankTable, c.UpperRankTable, 256);
      for (int b = 0; b < 256; ++b) {
        l.Fold[b] = c.UpperRankTable[c.RankTable[b]];
        if ((l.Fold[b] == 0) != (b == 0)) l.Usable = false;
      }
    }
    l.Built = true;
    if (l.Usable) {
      l.ByFolderAndName.reserve(static_cast<size_t>(FIndexedCount));
      l.NameCounts.reserve(static_cast<size_t>(FIndexedCount));
    }
    if (l.Usable)
      for (int32_t i = 0; i < FItemCount; ++i)
        if (FRecords[static_cast<size_t>(i)].Deleted() == 0) LookupAdd(i);
  }
  return l.Usable && l.Unkeyed == 0 ? &l : nullptr;
}

// The folder as four bytes, then the folded name or the name's sort key (the part after the
// folder is the key of NameCounts).
bool TDIRArray::LookupKey(TNameLookup& lookup, std::string_view name, int32_t folder,
                          std::string& key) {
  std::string& sortKey = lookup.SortKey;
  if (lookup.BySortKeys && !NameSortKey(name, sortKey)) return false;
  const size_t n = lookup.BySortKeys ? sortKey.size() : name.size();
  key.assign(4 + n, '\0');
  const uint32_t v = static_cast<uint32_t>(folder);
  for (size_t i = 0; i < 4; ++i) key[i] = static_cast<char>(v >> (8 * i));
  if (lookup.BySortKeys) {
    if (n > 0) std::memcpy(&key[4], sortKey.data(), n);
  } else {
    for (size_t i = 0; i < n; ++i)
      key[4 + i] = static_cast<char>(lookup.Fold[static_cast<uint8_t>(name[i])]);
  }
  return true;
}

void TDIRArray::LookupAdd(int32_t itemNo) const {
  TNameLookup& l = FLookup;
  if (!l.Built || !l.Usable) return;
  const TDIRItem& rec = FRecords[static_cast<size_t>(itemNo)];
  std::string& key = l.Key;
  if (!LookupKey(l, rec.FileNameView(), rec.ParentID(), key)) {
    ++l.Unkeyed;
    return;
  }
  l.Name.assign(key, 4);
  ++l.NameCounts[l.Name];
  l.ByFolderAndName[key].push_back(itemNo);
}

void TDIRArray::LookupRemove(int32_t itemNo) const {
  TNameLookup& l = FLookup;
  if (!l.Built || !l.Usable) return;
  const TDIRItem& item = FRecords[static_cast<size_t>(itemNo)];
  std::string& key = l.Key;
  if (!LookupKey(l, item.FileNameView(), item.ParentID(), key)) {
    --l.Unkeyed;
    return;
  }
  l.Name.assign(key, 4);
  auto count = l.NameCounts.find(l.Name);
  if (count != l.NameCounts.end() && --count->second <= 0) l.NameCounts.erase(count);
  auto it = l.ByFolderAndName.find(key);
  if (it == l.ByFolderAndName.end()) return;
  auto& items = it->second;
  items.erase(std::remove(items.begin(), items.end(), itemNo), items.end());
  if (items.empty()) l.ByFolderAndName.erase(it);
}

// The entry named name in folder, as FindPath's walk over the run of equal names finds it:
// kDirNotFound when no live record has that name, kDirNotInFolder when none of them lies in
// the folder.
int32_t TDIRArray::FindInFolder(std::string_view name, int32_t folder) const {
  TDIRItem key;
  SetItemName(key, name);
  key.SetParentID(folder);
  if (TNameLookup* l = Lookup();
      l != nullptr && LookupKey(*l, key.FileNameView(), folder, l->Key)) {
    auto it = l->ByFolderAndName.find(l->Key);
    if (it != l->ByFolderAndName.end() && it->second.size() == 1) return it->second[0];
    if (it == l->ByFolderAndName.end()) {
      l->Name.assign(l->Key, 4);
      return l->NameCounts.count(l->Name) != 0 ? kDirNotInFolder : kDirNotFound;
    }
  }
  const int32_t k = FindPosition(key, true, false, true);
  if (k < 0) return kDirNotFound;
  for (int32_t p = k; p < FNameIndex->ItemCount(); ++p) {
    const int32_t itemNo = (*FNameIndex)[p];
    const TDIRItem& rec = FRecords[static_cast<size_t>(itemNo)];
    // The run of equal names comes first; past it no entry can match.
    if (CompareNames(rec.FileNameView(), key.FileNameView()) != 0) break;
    if (rec.ParentID() == folder) return itemNo;
  }
  return kDirNotInFolder;
}

void TDIRArray::ForgetFolderFor(int32_t folder) const {
  TFolderCache& c = FFolderCache;
  if (c.Valid && std::find(c.Consulted.begin(), c.Consulted.end(), folder) != c.Consulted.end())
    c.Valid = false;
}

int32_t TDIRArray::FindPath(std::string_view path, int32_t startFolder) const {
  path = UpToNul(path);
  if (startFolder < -1 || startFolder >= FItemCount) return kDirNotFound;
  if (path == "\\" || path == "/") return kDirRoot;
  int32_t cur = startFolder;
  const size_t n = path.size();
  size_t i = 0;
  // The folder part (everything before the last name) of a path given one after another for
  // the files of one folder is walked once. Only a walk of names alone is kept: ".." and the
  // lookup's absence leave it to the walk.
  const size_t cut = path.find_last_of("\\/");
  const bool cacheable = cut != std::string_view::npos && cut > 0 && cut + 1 < n &&
                         path.substr(0, cut).find("..") == std::string_view::npos &&
                         Lookup() != nullptr;
  TFolderCache& cache = FFolderCache;
  if (cacheable && cache.Valid && cache.Start == startFolder &&
      cache.LookupBuild == FLookupBuilds) {
    if (cache.Prefix == path) return cache.Folder;
    if (path.substr(0, cut) == cache.Prefix) {
      cur = cache.Folder;
      i = cut + 1;
    }
  }
  const bool keep = cacheable && i == 0;
  if (keep) {
    cache.Valid = false;
    cache.Consulted.clear();
  }
  while (i < n) {
    size_t j = i;
    while (j < n && !IsSeparator(path[j])) ++j;
    const std::string_view comp = path.substr(i, j - i);
    if (comp.empty()) {
      if (i != 0) return kDirNotFound;
      cur = kDirRoot;
    } else if (comp == "..") {
      if (cur >= FItemCount) return kDirNotInFolder;
      // The parent of the root is the root.
      if (cur >= 0) {
        cur = FRecords[static_cast<size_t>(cur)].ParentID();
        // A damaged record may name a parent that does not exist.
        if (cur < -1 || cur >= FItemCount) return kDirNotInFolder;
      }
    } else {
      if (keep && j <= cut) cache.Consulted.push_back(cur);
      const int32_t found = FindInFolder(comp, cur);
      if (found < 0) return found;
      cur = found;
      if (keep && j == cut) {
        cache.Valid = true;
        cache.Start = startFolder;
        cache.Prefix.assign(path.substr(0, cut));
        cache.Folder = cur;
        cache.LookupBuild = FLookupBuilds;
      }
    }
    i = j + 1;
  }
  return cur;
}

TDIRArray::TSearchList& TDIRArray::TakeSearchSlot(int32_t attr, TSFSSearchRec& searchRec) {
  searchRec.FindHandle = -1;
  size_t slot = 0;
  while (slot < FFindSlots.size() && FFindSlots[slot]) ++slot;
  if (slot == FFindSlots.size()) FFindSlots.emplace_back();
  FFindSlots[slot] = std::make_unique<TSearchList>();
  searchRec.FindHandle = static_cast<int32_t>(slot);
  searchRec.ExcludeAttr = ~attr & 0x1E;
  return *FFindSlots[slot];
}

int32_t TDIRArray::FindFirst(std::string_view path, int32_t attr, int32_t startFolder,
                             TSFSSearchRec& searchRec) {
  path = UpToNul(path);
  TSearchList& list = TakeSearchSlot(attr, searchRec);

  std::string folderPart, mask;
  if (!SplitPath(path, folderPart, mask)) {
    mask.assign(path);
    folderPart.clear();
  }
  int32_t folder;
  if (folderPart.empty())
    folder = !path.empty() && IsSeparator(path[0]) ? kDirRoot : startFolder;
  else
    folder = FindPath(folderPart, startFolder);
  if (folder <= kDirNotFound) return kDirNotFound;
  return FillSearchList(list, folder, mask, searchRec);
}

int32_t TDIRArray::FindFirstIn(int32_t folder, std::string_view mask, int32_t attr,
                               TSFSSearchRec& searchRec) {
  TSearchList& list = TakeSearchSlot(attr, searchRec);
  if (folder < kDirRoot || folder >= FItemCount) return kDirNotFound;
  return FillSearchList(list, folder, UpToNul(mask), searchRec);
}

int32_t TDIRArray::FillSearchList(TSearchList& list, int32_t folder, std::string_view mask,
                                  TSFSSearchRec& searchRec) {
  TDIRItem key;
  key.SetParentID(folder);
  const int32_t first = FindPosition(key, false, false, true);
  if (first < 0) return kDirNoMoreFiles;
  for (int32_t p = first; p < FIndexedCount; ++p) {
    const int32_t itemNo = (*FParentIndex)[p];
    const TDIRItem& rec = FRecords[static_cast<size_t>(itemNo)];
    if (rec.ParentID() != folder) break;
    if ((rec.Attributes() & static_cast<uint32_t>(searchRec.ExcludeAttr)) == 0 &&
        MatchesMask(rec.FileNameView(), mask, true))
      list.Items.push_back(itemNo);
  }
  if (list.Items.empty()) return kDirNoMoreFiles;
  FillSearchRec(list.Items[0], searchRec);
  return 0;
}

int32_t TDIRArray::FindNext(TSFSSearchRec& searchRec) {
  const int32_t h = searchRec.FindHandle;
  if (h < 0 || h >= SlotCount()) return kDirNoMoreFiles;
  TSearchList* list = FFindSlots[static_cast<size_t>(h)].get();
  if (list == nullptr) return kDirSlotClosed;
  if (list->Cursor + 1 >= list->Items.size()) return kDirNoMoreFiles;
  ++list->Cursor;
  FillSearchRec(list->Items[list->Cursor], searchRec);
  return 0;
}

void TDIRArray::FindClose(TSFSSearchRec& searchRec) {
  const int32_t h = searchRec.FindHandle;
  if (h >= 0 && h < SlotCount()) FFindSlots[static_cast<size_t>(h)].reset();
}

void TDIRArray::FillSearchRec(int32_t itemNo, TSFSSearchRec& searchRec) const {
  if (itemNo < 0 || itemNo >= FItemCount)
    throw Exception("TDIRArray.FillSearchRec - invalid itemNo = " + std::to_string(itemNo));
  const TDIRItem& rec = FRecords[static_cast<size_t>(itemNo)];
  searchRec.Time = FileTimeToDosTime(rec.LastWriteTime());
  searchRec.Size = static_cast<int32_t>(static_cast<uint64_t>(rec.FileSize()) & 0xFFFFFFFFu);
  searchRec.Attr = static_cast<int32_t>(rec.Attributes());
  searchRec.Name = rec.FileName();
  searchRec.ItemNo = itemNo;
  TFindData& fd = searchRec.FindData;
  fd.dwFileAttributes = rec.Attributes();
  fd.ftCreationTime = rec.CreationTime();
  fd.ftLastAccessTime = rec.LastAccessTime();
  fd.ftLastWriteTime = rec.LastWriteTime();
  fd.nFileSizeHigh = 0;
  fd.nFileSizeLow = static_cast<uint32_t>(searchRec.Size);
  std::memcpy(fd.cFileName, rec.Bytes + TDIRItem::kFileNameOfs, TDIRItem::kFileNameSize);
}

int32_t TDIRArray::NameIndexAt(int32_t pos) const {
  EnsureNameIndex();
  return (*FNameIndex)[pos];
}
int32_t TDIRArray::ParentIndexAt(int32_t pos) const { return (*FParentIndex)[pos]; }

void SetItemName(TDIRItem& record, std::string_view name) {
  const size_t n = name.size() < static_cast<size_t>(kMaxNameLength) ? name.size() : kMaxNameLength;
  uint8_t* field = record.Bytes + TDIRItem::kFileNameOfs;
  if (n > 0) std::memcpy(field, name.data(), n);
  field[n] = 0;
}

}  // namespace sfs
