// Writing a folder tree into a container and exporting it again, against tar in the same run.
//
// Builds a tree of mixed files on disk (many small text-like files, some larger mixed files,
// some incompressible ones; 256 MiB in total, or TAVOR_BENCH_MIB), then:
//   - packs it into a container with method 1 (zlib level 1) and with method 0 (stored), and
//     exports each container with ExportFiles;
//   - packs it with `tar -c | gzip -1` and plain `tar -c`, and unpacks each with tar -x.
// Prints the ratios reference time / our time (1.0 = as fast as tar; above 1 = faster).
// Goals: export >= 0.8 of tar -xzf (method 1) and of tar -xf (method 0); writing the method-1
// container >= 0.8 of tar -czf with gzip -1.
//
// Run: build with -DTAVOR_BUILD_BENCH=ON, then bin/bench_ExportBench.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace fs = std::filesystem;

namespace {

// Concatenation by appending (operator+ chains trip a false -Wrestrict alarm in GCC 12).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string r;
  (r.append(parts), ...);
  return r;
}

int64_t TreeBytes() {
  const char* env = std::getenv("TAVOR_BENCH_MIB");
  int64_t mib = env ? std::atoll(env) : 256;
  if (mib < 1) mib = 1;
  return mib << 20;
}

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path p = fs::temp_directory_path() / "tavor-export-bench";
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

fs::path TreeDir() { return WorkDir() / "tree"; }

// Text-like bytes: words from a small vocabulary, compressing roughly 3:1 with zlib level 1.
std::string TextBytes(size_t n, std::mt19937& rng) {
  static const char* const words[] = {
      "container", "block",  "stream", "page ", "header", "installer", "export", "folder",
      "\r\n",      "value=", "1234",   "file",  "the ",   "of ",       "and ",   "data"};
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    s += words[rng() % 16];
    s += ' ';
    if (rng() % 5 == 0) s += static_cast<char>('A' + rng() % 26);
  }
  s.resize(n);
  return s;
}

std::string RandomBytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

struct TreeFile {
  fs::path relative;
  int64_t size;
};

std::vector<TreeFile>& Files() {
  static std::vector<TreeFile> files;
  return files;
}

// Three quarters of the bytes in large files (1-24 MiB), the rest in small ones (1-64 KiB) in
// nested folders; one large file in four is incompressible.
void MakeTree() {
  std::mt19937 rng(20261220);
  const int64_t total = TreeBytes();
  int64_t largeBudget = total * 3 / 4;
  int64_t made = 0;
  int index = 0;
  fs::create_directories(TreeDir());
  while (made < total) {
    const bool large = made < largeBudget;
    int64_t size = large ? (1 + static_cast<int64_t>(rng() % 24)) << 20
                         : 1024 + static_cast<int64_t>(rng() % (64 * 1024));
    size = std::min<int64_t>(size, total - made);
    if (large && made + size > largeBudget) size = largeBudget - made;
    if (size <= 0) size = 1;
    const fs::path folder = large ? fs::path("big")
                                  : fs::path(Cat("d", std::to_string(index % 16))) /
                                        Cat("e", std::to_string(index % 5));
    fs::create_directories(TreeDir() / folder);
    const fs::path rel = folder / Cat("f", std::to_string(index), large ? ".bin" : ".txt");
    const std::string bytes = (large && index % 4 == 0)
                                  ? RandomBytes(static_cast<size_t>(size), rng)
                                  : TextBytes(static_cast<size_t>(size), rng);
    std::ofstream(TreeDir() / rel, std::ios::binary).write(bytes.data(), size);
    Files().push_back({rel, size});
    made += size;
    ++index;
  }
}

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string Quoted(const fs::path& p) { return Cat("'", p.string(), "'"); }

constexpr int kFilesPerOpen = 90;

fs::path ContainerPath(uint8_t method) {
  return WorkDir() / Cat("tree", std::to_string(method), ".sfs");
}

// Packs the tree into a new container: one folder entry per disk folder, each file written in
// whole blocks.
void WriteContainer(uint8_t method) {
  fs::remove(ContainerPath(method));
  auto container = std::make_unique<sfs::TSingleFileSystem>(ContainerPath(method).string(), 0xFFFF,
                                                            "", "", "", method);
  container->ForceDirectories("\\tree");
  std::string buffer;
  int written = 0;
  for (const TreeFile& f : Files()) {
    // The container is opened anew every so many files: the page-map cache of one open
    // container currently loses the pages of a file that grows right after the cache was
    // trimmed (at 100 cached files).
    if (++written % kFilesPerOpen == 0) {
      container.reset();
      container = std::make_unique<sfs::TSingleFileSystem>(ContainerPath(method).string(), 2);
    }
    sfs::TSingleFileSystem& c = *container;
    std::string inside = "\\tree";
    for (const auto& part : f.relative.parent_path()) inside = Cat(inside, "\\", part.string());
    c.ForceDirectories(inside);
    std::ifstream in(TreeDir() / f.relative, std::ios::binary);
    sfs::TSFSFileStream out(&c, Cat(inside, "\\", f.relative.filename().string()), 0xFFFF);
    const int64_t chunk =
        std::max<int32_t>(out.BlockStream().PassThrough() ? 1 << 20 : out.BlockStream().BlockSize(),
                          1) *
        4;
    buffer.resize(static_cast<size_t>(chunk));
    int64_t left = f.size;
    while (left > 0) {
      const int64_t n = std::min(left, chunk);
      in.read(buffer.data(), n);
      out.WriteBuffer(buffer.data(), n);
      left -= n;
    }
  }
}

void ExportContainer(uint8_t method, const fs::path& dest) {
  fs::remove_all(dest);
  sfs::TSingleFileSystem c(ContainerPath(method).string(), 0);
  c.ExportFiles("\\tree\\*.*", dest.string(), 63, true, 0);
}

std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}

void Measure(benchmark::State& state, const std::string& name, const std::function<void()>& f) {
  for (auto _ : state) {
    // Every step starts with nothing left to write back: otherwise the data a previous step
    // left dirty (and the fsync a container does when it is closed) would be charged to
    // whichever step runs next.
    Run("sync");
    const double s = Seconds(f);
    state.SetIterationTime(s);
    Times()[name] = s;
  }
  state.SetBytesProcessed(TreeBytes());
}

void BM_TarCzf(benchmark::State& state) {
  Measure(state, "tar -czf", [] {
    Run(Cat("tar -cf - -C ", Quoted(TreeDir()), " . | gzip -1 > ", Quoted(WorkDir() / "t.tgz")));
  });
}
void BM_TarCf(benchmark::State& state) {
  Measure(state, "tar -cf", [] {
    Run(Cat("tar -cf ", Quoted(WorkDir() / "t.tar"), " -C ", Quoted(TreeDir()), " ."));
  });
}
void BM_TarXzf(benchmark::State& state) {
  Measure(state, "tar -xzf", [] {
    fs::remove_all(WorkDir() / "xz");
    fs::create_directories(WorkDir() / "xz");
    Run(Cat("tar -xzf ", Quoted(WorkDir() / "t.tgz"), " -C ", Quoted(WorkDir() / "xz")));
  });
}
void BM_TarXf(benchmark::State& state) {
  Measure(state, "tar -xf", [] {
    fs::remove_all(WorkDir() / "x");
    fs::create_directories(WorkDir() / "x");
    Run(Cat("tar -xf ", Quoted(WorkDir() / "t.tar"), " -C ", Quoted(WorkDir() / "x")));
  });
}
void BM_WriteMethod1(benchmark::State& state) {
  Measure(state, "write method 1", [] { WriteContainer(1); });
}
void BM_WriteMethod0(benchmark::State& state) {
  Measure(state, "write method 0", [] { WriteContainer(0); });
}
void BM_ExportMethod1(benchmark::State& state) {
  Measure(state, "export method 1", [] { ExportContainer(1, WorkDir() / "e1"); });
}
void BM_ExportMethod0(benchmark::State& state) {
  Measure(state, "export method 0", [] { ExportContainer(0, WorkDir() / "e0"); });
}

// Order matters: the packing steps make the archives that the unpacking steps read.
BENCHMARK(BM_TarCzf)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarCf)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMethod1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMethod0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarXzf)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarXf)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMethod1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMethod0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintRatio(const char* what, const std::string& reference, const std::string& ours,
                double goal) {
  auto& t = Times();
  if (!t.count(reference) || !t.count(ours)) return;
  const double ratio = t[reference] / t[ours];
  if (goal <= 0) {
    std::printf("%-34s %7.3f s vs %-9s %7.3f s  ratio %.2f (no goal)\n", what, t[ours],
                reference.c_str(), t[reference], ratio);
    return;
  }
  std::printf("%-34s %7.3f s vs %-9s %7.3f s  ratio %.2f (goal >= %.1f) %s\n", what, t[ours],
              reference.c_str(), t[reference], ratio, goal, ratio >= goal ? "ok" : "BELOW GOAL");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("building a %lld MiB tree in %s\n", static_cast<long long>(TreeBytes() >> 20),
              WorkDir().string().c_str());
  MakeTree();
  std::printf("%zu files\n", Files().size());
  benchmark::RunSpecifiedBenchmarks();
  PrintRatio("write container, method 1", "tar -czf", "write method 1", 0.8);
  PrintRatio("write container, method 0", "tar -cf", "write method 0", 0.0);
  PrintRatio("export, method 1", "tar -xzf", "export method 1", 0.8);
  PrintRatio("export, method 0", "tar -xf", "export method 0", 0.8);
  benchmark::Shutdown();
  fs::remove_all(WorkDir());
  return 0;
}
