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
// - RunInBackground(Task) queues Task for the pool's threads and returns at once; tasks start in
//   the order they were queued, while ParallelFor pieces go first. Wait() on the answer returns
//   once the task has run: a task no thread has begun yet runs there, on the waiting thread, so
//   waiting never depends on a free worker. With WorkerCount() 1, or from inside a task, Task
//   runs at once on the calling thread (RunBeside queues it from inside a task as well). The
//   pool's threads serve both kinds of work: at most WorkerCount() threads run tasks, the
//   waiting caller counted.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace sfs {

inline constexpr int32_t kMaxWorkers = 16;

int32_t WorkerCount();
void SetWorkerCount(int32_t Count);

// Returns once every pool thread started so far has begun waiting for work. A process that ends
// at once (the Win32 tool) calls it first: under Wine, ending a process while one of its
// threads is still starting up sometimes crashed the process.
void WaitForWorkerStartup();

// MaxThreads > 0 limits the threads to that many (the calling thread counted).
void ParallelFor(int32_t Count, const std::function<void(int32_t)>& Task, int32_t MaxThreads = 0);

// A task handed to the pool by RunInBackground.
class TBackgroundTask {
 public:
  explicit TBackgroundTask(std::function<void()> Task) : FTask(std::move(Task)) {}
  TBackgroundTask(const TBackgroundTask&) = delete;
  TBackgroundTask& operator=(const TBackgroundTask&) = delete;

  // Returns once the task has run (running it here when no thread has begun it) and rethrows
  // the exception it raised, if any.
  void Wait();
  bool Finished() const { return FState.load() == kDone; }

 private:
  friend class TTaskRunner;
  static constexpr int kQueued = 0, kRunning = 1, kDone = 2;
  // Runs the task when no other thread has begun it; false when one has.
  bool TryRun();
  std::function<void()> FTask;
  std::exception_ptr FError;
  std::atomic<int> FState{kQueued};
};

std::shared_ptr<TBackgroundTask> RunInBackground(std::function<void()> Task);
// As RunInBackground, except that from inside a task, too, Task is queued for another thread
// instead of running at once: for work that the task starting it does not wait for (a flush of
// the data written so far), which would otherwise hold that task up. Wait() on the answer may
// still run it on the waiting thread.
std::shared_ptr<TBackgroundTask> RunBeside(std::function<void()> Task);

}  // namespace sfs
