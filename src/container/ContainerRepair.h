#pragma once
// Repairing a container's allocation: what tavor repair does once a hot journal is rolled back.
//
// RepairContainer brings the free-space maps and the directory back into agreement:
// - entries that no path reaches (their folder is gone) are moved to the root, their content
//   untouched (a name the root holds already gets " (lost N)" added, N the entry number);
// - entries that a change never finished are removed: a page map that cannot be followed, a
//   stream still marked as being written (Incomplete) or whose block chain ends early
//   (Damaged);
// - of the entries that hold a page together (with each other, or with the directory or the
//   maps), every one whose content does not read back whole is removed; the page stays with
//   the holder that is left;
// - an entry some of whose pages the maps mark free keeps them (they are marked in use again)
//   when its content reads back whole, and is removed when it does not;
// - pages in use that no remaining owner holds (leaked, or left by a removed entry) are freed.
// A removed entry's record is marked deleted; its pages are never freed one by one, only as
// pages nobody holds any more, so a page that a healthy file still owns is never freed.
// Files whose content fails its checksums but whose pages are their own are left alone (their
// readable blocks may matter): they are reported as remaining damage.
//
// Contract:
// - Fs is open read-write; every change goes through it, so it belongs to Fs's transaction:
//   the caller commits (a repair cut short is rolled back by the next open).
// - Files with a password of their own are read only with ReadOwnPasswordFiles (Fs's
//   OnPassword answers them); otherwise their content counts as unknown: they are never
//   removed for a page they share, and keep pages marked free.
// - No file handle of Fs may be open.

#include <cstdint>
#include <string>
#include <vector>

namespace sfs {

class TSingleFileSystem;

struct TRepairReport {
  struct TEntry {
    std::string Path;
    std::string Why;
  };
  std::vector<TEntry> Moved;      // entries no path reached, now under the root (new path)
  std::vector<TEntry> Removed;    // entries removed, with the reason
  std::vector<TEntry> Reclaimed;  // entries whose pages marked free were marked in use again
  int32_t FreedPages = 0;         // pages in use that nothing held any more, now free
  // Damage left after the repair: (where, what), as check reports it.
  std::vector<TEntry> Remaining;
};

// DryRun: changes nothing (Fs may be read-only) and answers what a repair would do: the
// entries it would remove, those whose pages marked free it would take back (Why says only
// that), the leaked pages it would free, and the damage found. Reading files through a
// read-write object records their access times; a dry run on a read-only object first lets a
// sound container go untouched.
TRepairReport RepairContainer(TSingleFileSystem& Fs, bool ReadOwnPasswordFiles,
                              bool DryRun = false);

}  // namespace sfs
