#pragma once
// A small process-wide pool of worker threads for work that splits into independent pieces
// (compressing or decompressing the blocks of a stream, enciphering the pages of a run).
//
// Contract:
// - ParallelFor(Count, Task) calls Task(i) once for every i in [0, Count) and returns when all
//   calls have returned. The calls run on up to WorkerCount() threads, the calling thread among
//   them, in no particular order; Task must therefore only touch what piece i owns (or guard
//   what it shares). Results that must come out in order are written by the caller afterwards.
// - An exception leaving Task is caught; the remaining pieces still run, and the exception of
//   the lowest index is rethrown to the caller once all have finished.
// - With WorkerCount() 1, Count 1, from inside a Task, or while another thread is using the pool,
//   every piece runs on the calling thread, in index order: the same results, one at a time.
// - SetWorkerCount(n) sets the number of threads (n < 1 means the default: the processor count,
//   at most kMaxWorkers). The threads start on first use and live until the process ends.
//   Changing the count while ParallelFor runs on another thread is not allowed.

#include <cstdint>
#include <functional>

namespace sfs {

inline constexpr int32_t kMaxWorkers = 16;

int32_t WorkerCount();
void SetWorkerCount(int32_t Count);

// MaxThreads > 0 limits the threads to that many (the calling thread counted).
void ParallelFor(int32_t Count, const std::function<void(int32_t)>& Task, int32_t MaxThreads = 0);

}  // namespace sfs
