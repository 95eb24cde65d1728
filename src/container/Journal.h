#pragma once
// TRollbackJournal: makes every change of a container all-or-nothing against a crash or a power
// cut.
//
// Before the first change of a stretch of a part file in a transaction, the journal keeps that
// stretch's original bytes in "<container>-journal" beside the container and flushes the
// journal to disk; only then does the volume overwrite it. A volume that announces a batch of
// writes (BeforePartChanges) gets the originals of all of them kept with one flush. Commit (after
// the container itself has been flushed) deletes the journal. A journal found on disk is "hot": the
// change it guards did not finish, and Recover puts back every original stretch, cuts each part
// file to its original size and deletes the part files the change added, so that the container is
// again byte for byte what it was before the change. The container format does not change: a reader
// that knows nothing of the journal reads every committed container.
//
// A transaction begins with the first change after construction or after a Commit; a session
// that changes nothing creates no journal (read-only opens pay one existence test).
// The journal file is locked exclusively for as long as its writer lives, so another process
// that finds it while the writer runs is told that the container is in use.
//
// Journal file layout (all numbers little-endian):
//   header:  8 bytes "TSFSJRNL", uint32 version (1), uint32 granule (the unit in which
//            stretches are kept: the container's page size; a record holds one or more whole
//            granules that follow one another), uint32 part count N, then N times
//            { int64 original size of the part file, uint16 name length, name bytes (the
//            part file's path as the writer opened it) }, then uint32 check value of every
//            header byte before it.
//   records: one after the other up to the end of the file, each a uint8 kind followed by
//            kind 1 (original bytes): uint32 part index, int64 offset in the part file,
//            uint32 length, the bytes;
//            kind 2 (part file added by the change): uint16 name length, name bytes;
//            and a uint32 check value of the record's bytes before it (kind included).
//   Check values are 32-bit FNV-1a. A header or record that does not check ends the journal:
//   it was never flushed, so nothing it guards was overwritten (a bad header: nothing at all).
//
// Setting the environment variable SFS_NO_JOURNAL to 1 turns journaling off for the process
// (for measuring its cost only; a crash then can damage the container).

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/DiskFile.h"
#include "volume/HugeFile.h"

namespace sfs {

class TRollbackJournal : public TSFSVolumeObserver {
 public:
  // What Probe finds beside a container.
  enum class TState { None, Hot, InUse };

  // The journal file's name for a container.
  static std::string JournalName(const std::string& ContainerName);
  // None without a journal; InUse when a live writer holds it; Hot when it awaits recovery.
  static TState Probe(const std::string& ContainerName);
  // Rolls back a hot journal of the container; false when there is none. Raises EInUse when a
  // live writer holds the journal or a part file, and Exception when the rollback cannot be
  // done (no write access, a part file missing); the journal then stays for a later attempt.
  static bool Recover(const std::string& ContainerName);
  // For openers that must not write: raises Exception of kind Interrupted when a hot journal
  // lies beside the container, EInUse when a live writer holds it; touches nothing. Called with
  // the container's part files open (a shared lock held), so no writer can start or die between
  // this test and the reads that follow.
  static void RefuseHot(const std::string& ContainerName);
  // False when SFS_NO_JOURNAL=1 switched journaling off.
  static bool Enabled();

  // Granule: the bytes one kept stretch covers (the container's page size).
  TRollbackJournal(const std::string& ContainerName, int32_t Granule);
  // Closes the journal file without deleting it: an open transaction stays hot.
  ~TRollbackJournal() override;
  TRollbackJournal(const TRollbackJournal&) = delete;
  TRollbackJournal& operator=(const TRollbackJournal&) = delete;

  void BeforePartChange(TSFSHugeFile& Volume, int32_t Part, int64_t Offset, int64_t Count) override;
  void BeforePartCreate(TSFSHugeFile& Volume, const std::string& Name) override;
  // Keeps the originals of every stretch and flushes the journal once.
  void BeforePartChanges(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches) override;
  // Pages that were free when the change began need no original: undoing the change makes them
  // free again. A page freed since the last commit was in use then, and is kept as any other.
  void PagesChangeUse(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches,
                      bool Taken) override;

  // True between the first change of a transaction and its Commit.
  bool InTransaction() const { return FHandle != platform::kInvalidDiskHandle; }
  // Ends the transaction: the caller has flushed the container. Deletes the journal.
  void Commit();
  // Closes the journal file of an open transaction, keeping it hot for Recover.
  void Abandon();

 private:
  void Begin(TSFSHugeFile& Volume);
  // Keeps what Stretches are about to overwrite that no earlier call kept, then syncs.
  void KeepAll(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches);
  void Keep(TSFSHugeFile& Volume, int32_t Part, int64_t From, int64_t To);
  // Writes the pending records behind the journal's end and flushes the journal.
  void Sync();

  std::string FContainerName;
  std::string FName;
  int32_t FGranule;
  platform::DiskHandle FHandle = platform::kInvalidDiskHandle;
  int64_t FEnd = 0;                    // bytes of the journal on disk
  std::vector<uint8_t> FPending;       // records not yet written
  std::vector<int64_t> FOriginalSize;  // per part at the start of the transaction
  std::vector<int64_t> FDataStart;     // per part: where granule 0 starts
  std::unordered_set<uint64_t> FKept;  // (part, granule) already kept
  // Since the last commit (they outlive a Begin: pages are taken and freed before the first
  // write): granules taken from pages free at the last commit, which need no original, and
  // granules freed, which were in use then.
  std::unordered_set<uint64_t> FFresh;
  std::unordered_set<uint64_t> FFreed;
  std::vector<uint64_t> FNewKeys;      // kept by the change being prepared
};

}  // namespace sfs
