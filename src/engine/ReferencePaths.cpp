/*
 * Holds two independent process-wide settings in atomics, so threads can read and set them without
 * a lock.
 */
#include "engine/ReferencePaths.h"

#include <atomic>

namespace sfs {

namespace {
std::atomic<bool> referencePaths{false};
std::atomic<uint64_t> fixedFileTime{0};
}  // namespace

// Relaxed order keeps the flag itself free of data races but does not publish other writes made
// before the store.
void SetReferencePaths(bool On) { referencePaths.store(On, std::memory_order_relaxed); }
bool ReferencePaths() { return referencePaths.load(std::memory_order_relaxed); }
void SetFixedFileTime(uint64_t Time) { fixedFileTime.store(Time, std::memory_order_relaxed); }
uint64_t FixedFileTime() { return fixedFileTime.load(std::memory_order_relaxed); }

}  // namespace sfs
