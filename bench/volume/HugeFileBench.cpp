// Sequential write and read of 256 MiB through TSFSHugeFile, against the plain disk calls moving
// the same bytes in the same chunks. Prints the volume's time as a ratio of the plain time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/DiskFile.h"
#include "volume/HugeFile.h"

namespace {

// Each benchmark times its own iterations, opening and closing included, and passes the total to
// Note, which stores seconds per iteration in secondsPerRun. The write cases leave their files in
// a temp folder and the read cases open those same files, so a write has to run before its read.
// Once the benchmarks have ended, main turns the stored times into ratios and deletes the folder.
constexpr int64_t kTotal = 256LL << 20;
constexpr int32_t kChunk = 64 << 10;

// Keyed by the labels that main looks up, such as "volume read 64", so a label changed in one
// place must change in the other.
std::map<std::string, double> secondsPerRun;

std::string WorkFile(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / "tavor-bench-hugefile";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

const std::vector<char>& Chunk() {
  static const std::vector<char> chunk = [] {
    std::vector<char> c(kChunk);
    // The factor 131 is odd, so the low byte takes all 256 values before repeating; at i = 8 the
    // sum is 1055, stored as 31.
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>(i * 131 + 7);
    // Every chunk starts like a container header, so that opening the volume finds its record at
    // once instead of scanning the file for an embedded one.
    std::memcpy(c.data(), "AASFSSGN", 8);
    return c;
  }();
  return chunk;
}

void Note(benchmark::State& state, const std::string& key, double seconds) {
  // The library may call a benchmark several times while it settles the iteration count; each call
  // overwrites the entry, so the last run is the one kept.
  secondsPerRun[key] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void PlainWrite(benchmark::State& state) {
  const std::string path = WorkFile("plain");
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto h = sfs::platform::DiskOpen(path, true, false,
                                     sfs::platform::DiskDisposition::CreateAlways, true);
    // kTotal is an exact multiple of kChunk, so the loop makes 4096 writes and ends exactly at 256
    // MiB.
    for (int64_t done = 0; done < kTotal; done += kChunk)
      sfs::platform::DiskWrite(h, Chunk().data(), kChunk);
    // The volume flushes its parts when it closes them; so does the reference.
    sfs::platform::DiskFlush(h);
    sfs::platform::DiskClose(h);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Note(state, "plain write", total);
}

void PlainRead(benchmark::State& state) {
  const std::string path = WorkFile("plain");
  std::vector<char> buf(kChunk);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto h = sfs::platform::DiskOpen(path, false, false,
                                     sfs::platform::DiskDisposition::OpenExisting, true);
    while (sfs::platform::DiskRead(h, buf.data(), kChunk) > 0) {
    }
    sfs::platform::DiskClose(h);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Note(state, "plain read", total);
}

// state.range(0): the part size in MiB (0: one part holds everything).
void VolumeWrite(benchmark::State& state) {
  // With 0 the limit is 2 GiB less one byte, well above kTotal; with 64 it is 67108864 bytes, a
  // quarter of kTotal.
  const int64_t partSize = state.range(0) == 0 ? 0x7FFFFFFF : (state.range(0) << 20);
  // The argument is part of the name, so VolumeRead with the same argument finds the file written
  // here.
  const std::string path = WorkFile("volume" + std::to_string(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      // The inner block destroys the volume before the clock is read again, so the cost of closing
      // it counts, as it does in PlainWrite.
      sfs::TSFSHugeFile v(path, 0, 0, 0, partSize);
      v.Open(true, false);
      for (int64_t done = 0; done < kTotal; done += kChunk) v.WriteBuffer(Chunk().data(), kChunk);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Note(state, "volume write " + std::to_string(state.range(0)), total);
}

void VolumeRead(benchmark::State& state) {
  const std::string path = WorkFile("volume" + std::to_string(state.range(0)));
  std::vector<char> buf(kChunk);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      sfs::TSFSHugeFile v(path, 1, 0, 0, 0x7FFFFFFF);
      v.Open(false, false);
      while (v.Read(buf.data(), kChunk) > 0) {
      }
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Note(state, "volume read " + std::to_string(state.range(0)), total);
}

// The library runs these in the order registered, which puts each write ahead of its read. Real
// time is used because waiting for the disk takes little processor time.
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VolumeWrite)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VolumeRead)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const std::string& volume, const std::string& plain) {
    // A benchmark left out by a command-line filter has no entry, and its ratio is skipped. These
    // are times, so 1.5 s against 1.0 s prints 1.50, and a larger figure means a slower volume.
    if (secondsPerRun.count(volume) && secondsPerRun.count(plain) && secondsPerRun[plain] > 0)
      std::printf("%-22s / %-11s = %.2f\n", volume.c_str(), plain.c_str(),
                  secondsPerRun[volume] / secondsPerRun[plain]);
  };
  ratio("volume write 0", "plain write");
  ratio("volume write 64", "plain write");
  ratio("volume read 0", "plain read");
  ratio("volume read 64", "plain read");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tavor-bench-hugefile", ec);
  return 0;
}
