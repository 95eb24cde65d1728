#include "base/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sfs {
namespace {

class WorkerCountGuard {
 public:
  explicit WorkerCountGuard(int32_t n) : FOld(WorkerCount()) { SetWorkerCount(n); }
  ~WorkerCountGuard() { SetWorkerCount(FOld); }

 private:
  int32_t FOld;
};

// Every index runs exactly once, whatever the worker count, also for more pieces than threads
// and for jobs run one after the other.
TEST(WorkerPoolTest, EveryIndexRunsOnce) {
  for (int32_t workers : {1, 2, 4, 8}) {
    WorkerCountGuard guard(workers);
    for (int32_t count : {0, 1, 3, 8, 100}) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        ParallelFor(count, [&](int32_t i) { hits[static_cast<size_t>(i)]++; });
        for (int32_t i = 0; i < count; ++i)
          ASSERT_EQ(1, hits[static_cast<size_t>(i)].load()) << workers << " " << count << " " << i;
      }
    }
  }
}

TEST(WorkerPoolTest, OneWorkerRunsInOrderOnTheCaller) {
  WorkerCountGuard guard(1);
  std::vector<int32_t> order;
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  ParallelFor(10, [&](int32_t i) {
    order.push_back(i);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), order);
  EXPECT_FALSE(elsewhere);
}

// The lowest failing index's exception reaches the caller after every piece has run; a nested
// ParallelFor inside a piece runs on that piece's thread.
TEST(WorkerPoolTest, ExceptionsAndNesting) {
  for (int32_t workers : {1, 4}) {
    WorkerCountGuard guard(workers);
    std::atomic<int> ran{0};
    try {
      ParallelFor(20, [&](int32_t i) {
        ran++;
        if (i == 7 || i == 13) throw std::runtime_error("piece " + std::to_string(i));
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("piece 7", e.what());
    }
    EXPECT_EQ(20, ran.load());
    std::atomic<int> inner{0};
    ParallelFor(4, [&](int32_t) { ParallelFor(5, [&](int32_t) { inner++; }); });
    EXPECT_EQ(20, inner.load());
  }
}

// Two threads starting jobs at once: one gets the pool, the other runs its pieces itself.
TEST(WorkerPoolTest, ConcurrentCallersBothFinish) {
  WorkerCountGuard guard(4);
  std::atomic<int> total{0};
  auto job = [&] {
    for (int r = 0; r < 50; ++r) ParallelFor(16, [&](int32_t) { total++; });
  };
  std::thread other(job);
  job();
  other.join();
  EXPECT_EQ(2 * 50 * 16, total.load());
}

}  // namespace
}  // namespace sfs

namespace sfs {
namespace {

// Background tasks: each runs once, a waiter gets its exception, and waiting works whether a
// worker has begun the task, finished it or not touched it yet (then the waiter runs it) —
// also when the workers are all held up and while ParallelFor runs beside them.
TEST(WorkerPoolTest, BackgroundTasksRunOnceAndWaitersNeverHang) {
  for (int32_t workers : {1, 2, 4}) {
    WorkerCountGuard guard(workers);
    std::vector<std::atomic<int>> hits(200);
    std::vector<std::shared_ptr<TBackgroundTask>> tasks;
    for (size_t i = 0; i < hits.size(); ++i)
      tasks.push_back(RunInBackground([&hits, i] {
        hits[i]++;
        if (i % 50 == 7) throw std::runtime_error("task " + std::to_string(i));
      }));
    std::vector<std::atomic<int>> pieces(64);
    ParallelFor(64, [&](int32_t i) { pieces[static_cast<size_t>(i)]++; });
    // Waited for from the last to the first, so that some are still queued when waited for.
    for (size_t i = tasks.size(); i-- > 0;) {
      if (i % 50 == 7) {
        EXPECT_THROW(tasks[i]->Wait(), std::runtime_error) << i;
      } else {
        tasks[i]->Wait();
      }
      EXPECT_TRUE(tasks[i]->Finished());
    }
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(1, hits[i].load()) << workers << " " << i;
    for (auto& p : pieces) ASSERT_EQ(1, p.load());

    // Every worker blocked: a waiter still gets its task done, by running it itself.
    std::atomic<bool> release{false};
    std::vector<std::shared_ptr<TBackgroundTask>> blockers;
    for (int32_t i = 0; i < workers - 1; ++i)
      blockers.push_back(RunInBackground([&] {
        while (!release.load()) std::this_thread::yield();
      }));
    std::atomic<int> ran{0};
    auto late = RunInBackground([&] { ran++; });
    if (workers > 1) {
      late->Wait();
      EXPECT_EQ(1, ran.load());
    }
    release = true;
    for (auto& b : blockers) b->Wait();
    late->Wait();
    EXPECT_EQ(1, ran.load());
  }
}

// A task started beside from inside a task is left to another turn of the pool (with more than
// one worker) instead of running inside the task that starts it, as one started in the
// background there does.
TEST(WorkerPoolTest, TaskStartedBesideDoesNotRunInsideTheTaskThatStartsIt) {
  for (int32_t workers : {1, 2, 4}) {
    WorkerCountGuard guard(workers);
    std::thread::id outerThread, nestedThread;
    std::atomic<bool> started{false}, release{false};
    bool besideInside = false;
    std::shared_ptr<TBackgroundTask> beside, nested;
    auto outer = RunInBackground([&] {
      outerThread = std::this_thread::get_id();
      beside = RunBeside([&] {
        if (std::this_thread::get_id() == outerThread && !started.load()) {
          besideInside = true;
          return;
        }
        while (!release.load()) std::this_thread::yield();
      });
      started = true;
      release = true;
      nested = RunInBackground([&] { nestedThread = std::this_thread::get_id(); });
    });
    outer->Wait();
    beside->Wait();
    nested->Wait();
    EXPECT_EQ(workers == 1, besideInside) << workers;
    EXPECT_EQ(outerThread, nestedThread) << workers;
  }
}

// The wait a process makes before it ends returns once the threads just started, by a
// background task or a parallel job, have begun, also while they are busy.
TEST(WorkerPoolTest, StartupWaitReturnsOnceThreadsHaveBegun) {
  WorkerCountGuard guard(kMaxWorkers);
  std::atomic<bool> release{false};
  auto busy = RunInBackground([&] {
    while (!release.load()) std::this_thread::yield();
  });
  WaitForWorkerStartup();
  std::atomic<int> pieces{0};
  ParallelFor(kMaxWorkers, [&](int32_t) { pieces++; });
  WaitForWorkerStartup();
  EXPECT_EQ(kMaxWorkers, pieces.load());
  release = true;
  busy->Wait();
}

}  // namespace
}  // namespace sfs
