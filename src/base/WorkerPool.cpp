#include "base/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sfs {

namespace {

int32_t DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  int32_t count = n == 0 ? 1 : static_cast<int32_t>(std::min<unsigned>(n, kMaxWorkers));
  // A 32-bit process has little address space for several codec models and blocks per thread.
  if (sizeof(void*) < 8) count = std::min(count, 4);
  return count;
}

std::atomic<int32_t> gWorkers{0};  // 0: not yet decided

thread_local bool tInsideTask = false;

// One ParallelFor at a time: its pieces are handed out by an atomic counter to the calling
// thread and to the pool's threads.
class TPool {
 public:
  // Runs the job with up to Helpers pool threads besides the caller; false when the pool is busy.
  bool Run(int32_t Count, const std::function<void(int32_t)>& Task, int32_t Helpers,
           std::vector<std::exception_ptr>& Errors) {
    std::unique_lock<std::mutex> busy(FBusy, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      while (static_cast<int32_t>(FThreads.size()) < Helpers)
        FThreads.emplace_back([this] { Loop(); });
      FTask = &Task;
      FErrors = &Errors;
      FCount = Count;
      FNext = 0;
      FPending = Count;
      FInvited = Helpers;
      ++FGeneration;
    }
    FWake.notify_all();
    Work();
    std::unique_lock<std::mutex> lock(FMutex);
    FDoneCv.wait(lock, [this] { return FPending == 0 && FActive == 0; });
    // A thread that has not woken by now must not join a later job halfway through its set-up.
    FInvited = 0;
    FTask = nullptr;
    FErrors = nullptr;
    return true;
  }

  // Queues a background task, starting threads up to Threads.
  void Queue(std::shared_ptr<TBackgroundTask> Task, int32_t Threads) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      while (static_cast<int32_t>(FThreads.size()) < Threads)
        FThreads.emplace_back([this] { Loop(); });
      FQueue.push_back(std::move(Task));
    }
    FWake.notify_one();
  }

  // Called by a thread that has finished a background task.
  void TaskDone() {
    { std::lock_guard<std::mutex> lock(FMutex); }
    FTaskDone.notify_all();
  }

  // Returns once every thread started so far has begun its loop.
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(FMutex);
    FStartedCv.wait(lock, [this] { return FStarted == static_cast<int32_t>(FThreads.size()); });
  }

  void WaitDone(const TBackgroundTask& Task) {
    std::unique_lock<std::mutex> lock(FMutex);
    FTaskDone.wait(lock, [&] { return Task.Finished(); });
  }

 private:
  void Loop() {
    tInsideTask = true;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(FMutex);
    ++FStarted;
    FStartedCv.notify_all();
    for (;;) {
      FWake.wait(lock, [&] { return (FGeneration != seen && FInvited > 0) || !FQueue.empty(); });
      if (!(FGeneration != seen && FInvited > 0)) {
        std::shared_ptr<TBackgroundTask> task = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        RunQueued(*task);
        task.reset();
        lock.lock();
        continue;
      }
      seen = FGeneration;
      --FInvited;
      ++FActive;
      lock.unlock();
      Work();
      lock.lock();
      --FActive;
      if (FPending == 0 && FActive == 0) FDoneCv.notify_all();
    }
  }

  // Takes pieces until none is left.
  void Work() {
    const bool outer = tInsideTask;
    tInsideTask = true;
    for (;;) {
      const int32_t i = FNext.fetch_add(1);
      if (i >= FCount) break;
      try {
        (*FTask)(i);
      } catch (...) {
        (*FErrors)[static_cast<size_t>(i)] = std::current_exception();
      }
      if (FPending.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(FMutex);
        FDoneCv.notify_all();
      }
    }
    tInsideTask = outer;
  }

  static void RunQueued(TBackgroundTask& Task);

  std::mutex FBusy;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FDoneCv;
  std::condition_variable FTaskDone;
  std::condition_variable FStartedCv;
  int32_t FStarted = 0;
  std::deque<std::shared_ptr<TBackgroundTask>> FQueue;
  std::vector<std::thread> FThreads;
  const std::function<void(int32_t)>* FTask = nullptr;
  std::vector<std::exception_ptr>* FErrors = nullptr;
  int32_t FCount = 0;
  std::atomic<int32_t> FNext{0};
  std::atomic<int32_t> FPending{0};
  int32_t FInvited = 0;
  int32_t FActive = 0;
  uint64_t FGeneration = 0;
};

// The threads wait for work until the process ends; the pool is never destroyed, so no exit
// path has to join them.
TPool& Pool() {
  static TPool* pool = new TPool;
  return *pool;
}

}  // namespace

// Runs a background task on behalf of the pool's threads and of waiters.
class TTaskRunner {
 public:
  static bool TryRun(TBackgroundTask& Task) {
    int expected = TBackgroundTask::kQueued;
    if (!Task.FState.compare_exchange_strong(expected, TBackgroundTask::kRunning)) return false;
    const bool outer = tInsideTask;
    tInsideTask = true;
    try {
      Task.FTask();
    } catch (...) {
      Task.FError = std::current_exception();
    }
    tInsideTask = outer;
    Task.FTask = nullptr;  // what it holds goes now, not when the last owner lets go
    Task.FState.store(TBackgroundTask::kDone);
    Pool().TaskDone();
    return true;
  }
};

void TPool::RunQueued(TBackgroundTask& Task) { TTaskRunner::TryRun(Task); }

bool TBackgroundTask::TryRun() { return TTaskRunner::TryRun(*this); }

void TBackgroundTask::Wait() {
  if (!TryRun() && !Finished()) Pool().WaitDone(*this);
  if (FError) std::rethrow_exception(FError);
}

namespace {

std::shared_ptr<TBackgroundTask> Start(std::function<void()> Task, bool InlineInsideTask) {
  auto task = std::make_shared<TBackgroundTask>(std::move(Task));
  const int32_t workers = WorkerCount();
  if (workers <= 1 || (InlineInsideTask && tInsideTask)) {
    TTaskRunner::TryRun(*task);
  } else {
    // The caller waits for its tasks (and runs those not yet begun): one thread fewer.
    Pool().Queue(task, workers - 1);
  }
  return task;
}

}  // namespace

std::shared_ptr<TBackgroundTask> RunInBackground(std::function<void()> Task) {
  return Start(std::move(Task), true);
}

std::shared_ptr<TBackgroundTask> RunBeside(std::function<void()> Task) {
  return Start(std::move(Task), false);
}

void WaitForWorkerStartup() { Pool().WaitStarted(); }

int32_t WorkerCount() {
  int32_t n = gWorkers.load();
  if (n == 0) {
    n = DefaultWorkers();
    gWorkers = n;
  }
  return n;
}

void SetWorkerCount(int32_t Count) {
  gWorkers = Count < 1 ? DefaultWorkers() : std::min(Count, kMaxWorkers);
}

void ParallelFor(int32_t Count, const std::function<void(int32_t)>& Task, int32_t MaxThreads) {
  if (Count <= 0) return;
  int32_t threads = std::min(WorkerCount(), Count);
  if (MaxThreads > 0) threads = std::min(threads, MaxThreads);
  const int32_t helpers = threads - 1;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(Count));
  if (helpers <= 0 || tInsideTask || !Pool().Run(Count, Task, helpers, errors)) {
    for (int32_t i = 0; i < Count; ++i) {
      try {
        Task(i);
      } catch (...) {
        errors[static_cast<size_t>(i)] = std::current_exception();
      }
    }
  }
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace sfs
