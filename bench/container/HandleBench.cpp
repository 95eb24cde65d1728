// Throughput of the container object's handle calls against plain disk file calls.
//
// Writes and reads a 256 MiB file in 64 KiB calls: through TSingleFileSystem handles in an
// unprotected container, in a password-protected container and as a file with a password of
// its own; and the same bytes through the platform's disk file calls, measured in the same run.
// Prints each container figure as a ratio of the plain figure (1.0 = as fast as plain calls),
// each the best of several passes.
// Goals: unprotected >= 0.5, protected >= 0.25.
//
// Only the transfer loops are timed: opening (with its deliberately slow password checks) and
// closing (which flushes to the device) are left out, and so is any flush of the plain file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/SingleFileSystem.h"
#include "platform/DiskFile.h"

namespace {

constexpr int64_t kFileSize = int64_t{256} << 20;
constexpr int32_t kCall = 64 << 10;

enum Variant { kPlain = -1, kUnprotected = 0, kProtected = 1, kFilePassword = 2 };
const char* const kVariantNames[] = {"unprotected", "protected", "file password"};

// A folder of this run's own: runs started side by side must not share (and at the end
// remove) each other's containers.
std::string WorkDir() {
  static const std::string dir = [] {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (;;) {
      const auto p =
          base / ("tavor-handle-bench-" + std::to_string(random()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
      if (std::filesystem::create_directory(p)) return p.string();
    }
  }();
  return dir;
}

const std::string& Payload() {
  static const std::string bytes = [] {
    std::string b(kCall, '\0');
    uint32_t x = 12345;
    for (auto& c : b) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return b;
  }();
  return bytes;
}

std::string ContainerPath(int variant) {
  return WorkDir() + "/bench" + std::to_string(variant) + ".sfs";
}

std::unique_ptr<sfs::TSingleFileSystem> OpenContainer(int variant, uint16_t mode) {
  return std::make_unique<sfs::TSingleFileSystem>(ContainerPath(variant), mode,
                                                  variant == kProtected ? "benchpw" : "");
}

std::string FilePassword(int variant) { return variant == kFilePassword ? "filepw" : ""; }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_PlainWrite(benchmark::State& state) {
  const std::string path = WorkDir() + "/plain.bin";
  for (auto _ : state) {
    auto h = sfs::platform::DiskOpen(path, true, false,
                                     sfs::platform::DiskDisposition::CreateAlways, false);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < kFileSize; done += kCall) {
      if (sfs::platform::DiskWrite(h, Payload().data(), kCall) != kCall) {
        state.SkipWithError("plain write failed");
        break;
      }
    }
    state.SetIterationTime(Seconds(start));
    sfs::platform::DiskClose(h);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_PlainRead(benchmark::State& state) {
  const std::string path = WorkDir() + "/plain.bin";
  std::string buf(kCall, '\0');
  for (auto _ : state) {
    auto h = sfs::platform::DiskOpen(path, false, false,
                                     sfs::platform::DiskDisposition::OpenExisting, false);
    const auto start = std::chrono::steady_clock::now();
    int64_t done = 0;
    for (int32_t n; (n = sfs::platform::DiskRead(h, buf.data(), kCall)) > 0;) done += n;
    state.SetIterationTime(Seconds(start));
    sfs::platform::DiskClose(h);
    if (done != kFileSize) state.SkipWithError("plain read short");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_HandleWrite(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  state.SetLabel(kVariantNames[variant]);
  for (auto _ : state) {
    auto box = std::make_unique<sfs::TSingleFileSystem>(ContainerPath(variant), sfs::kCreateMode,
                                                        variant == kProtected ? "benchpw" : "");
    const int32_t h = box->FileOpen("\\data.bin", sfs::kCreateMode, FilePassword(variant));
    const auto start = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < kFileSize; done += kCall) {
      if (box->FileWrite(h, Payload().data(), kCall) != kCall) {
        state.SkipWithError("handle write failed");
        break;
      }
    }
    state.SetIterationTime(Seconds(start));
    box->FileClose(h);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_HandleRead(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  state.SetLabel(kVariantNames[variant]);
  auto box = OpenContainer(variant, 0);
  std::string buf(kCall, '\0');
  for (auto _ : state) {
    const int32_t h = box->FileOpen("\\data.bin", 0, FilePassword(variant));
    const auto start = std::chrono::steady_clock::now();
    int64_t done = 0;
    for (int32_t n; (n = box->FileRead(h, buf.data(), kCall)) > 0;) done += n;
    state.SetIterationTime(Seconds(start));
    box->FileClose(h);
    if (done != kFileSize) state.SkipWithError("handle read short");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Each figure is the best of several single passes: disk caches and the other work of the
// machine make single passes vary far more than the calls measured differ.
constexpr int kPasses = 5;

benchmark::internal::Benchmark* Passes(benchmark::internal::Benchmark* b) {
  return b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(kPasses)
      ->ComputeStatistics("best",
                          [](const std::vector<double>& v) {
                            return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
                          })
      ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PlainWrite)->Apply([](benchmark::internal::Benchmark* b) { Passes(b); });
BENCHMARK(BM_PlainRead)->Apply([](benchmark::internal::Benchmark* b) { Passes(b); });
BENCHMARK(BM_HandleWrite)->DenseRange(0, 2)->Apply([](benchmark::internal::Benchmark* b) {
  Passes(b);
});
BENCHMARK(BM_HandleRead)->DenseRange(0, 2)->Apply([](benchmark::internal::Benchmark* b) {
  Passes(b);
});

// Keeps the best time of every benchmark (by function and argument) so that the ratios can be
// printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "best")
        Best[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Best;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\nThroughput as a ratio of plain file calls, best of %d passes each "
      "(goal: unprotected >= 0.5, protected >= 0.25):\n",
      kPasses);
  for (const char* op : {"Write", "Read"}) {
    const auto plain = reporter.Best.find(std::string("BM_Plain") + op + "/");
    if (plain == reporter.Best.end() || plain->second <= 0) continue;
    for (int v = 0; v < 3; ++v) {
      const auto it = reporter.Best.find(std::string("BM_Handle") + op + "/" + std::to_string(v));
      if (it == reporter.Best.end() || it->second <= 0) continue;
      std::printf("  %-5s %-14s %.2f  (handle %.0f ms, plain %.0f ms for %lld MiB)\n", op,
                  kVariantNames[v], plain->second / it->second, it->second, plain->second,
                  static_cast<long long>(kFileSize >> 20));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(WorkDir(), ec);
  benchmark::Shutdown();
  return 0;
}
