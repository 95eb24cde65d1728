// Throughput of the page cipher and the key hash.
//
// Runs the Google Benchmark cases below, then prints a summary with each figure as a ratio
// against a plain memory copy of the same buffer measured in the same run, and the gain of
// keying a cipher once per key text (ResetChain per page) over a fresh cipher per page. The
// summary takes the best of many short timings (see MBps); the Google Benchmark lines are
// means and swing widely when the machine is shared.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/SFSCipher.h"
#include "crypto/SFSHash.h"

namespace {

constexpr int32_t kPageData = 4064;  // a 4,096-byte page less its header
const std::string kKeyText = std::string(32, '\x5A') + '\0';

std::vector<uint8_t> Buffer(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

void BM_MemCopy(benchmark::State& state) {
  auto src = Buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RijndaelEncrypt(benchmark::State& state) {
  auto buf = Buffer(static_cast<size_t>(state.range(0)));
  sfs::TCipher_Rijndael c(kKeyText);
  for (auto _ : state) {
    c.ResetChain();
    c.EncryptBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RijndaelDecrypt(benchmark::State& state) {
  auto buf = Buffer(static_cast<size_t>(state.range(0)));
  sfs::TCipher_Rijndael c(kKeyText);
  for (auto _ : state) {
    c.ResetChain();
    c.DecryptBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Every page with a cipher built from the key text.
void BM_PageFreshCipher(benchmark::State& state) {
  auto buf = Buffer(kPageData);
  for (auto _ : state) {
    sfs::TCipher_Rijndael c(kKeyText);
    c.EncryptBuffer(buf.data(), buf.data(), kPageData);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageData);
}

// Every page with one keyed cipher and ResetChain.
void BM_PageReusedCipher(benchmark::State& state) {
  auto buf = Buffer(kPageData);
  sfs::TCipher_Rijndael c(kKeyText);
  for (auto _ : state) {
    c.ResetChain();
    c.EncryptBuffer(buf.data(), buf.data(), kPageData);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageData);
}

void BM_RipeMD256(benchmark::State& state) {
  auto buf = Buffer(static_cast<size_t>(state.range(0)));
  sfs::THash_RipeMD256 h;
  for (auto _ : state) {
    h.Start();
    h.Update(buf.data(), static_cast<int32_t>(buf.size()));
    h.Finish();
    benchmark::DoNotOptimize(h.Digest());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Checksum16(benchmark::State& state) {
  auto buf = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sfs::Checksum16(0, buf.data(), static_cast<int32_t>(buf.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_MemCopy)->Arg(1 << 20);
BENCHMARK(BM_RijndaelEncrypt)->Arg(kPageData)->Arg(1 << 20);
BENCHMARK(BM_RijndaelDecrypt)->Arg(kPageData)->Arg(1 << 20);
BENCHMARK(BM_PageFreshCipher);
BENCHMARK(BM_PageReusedCipher);
BENCHMARK(BM_RipeMD256)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Checksum16)->Arg(1 << 20);

// A plain timing loop for the summary: MB/s of f over bytes per call, the best of many short
// slices of perSlice calls over about 0.5 s. On a shared machine the best slice is far steadier
// than the mean, which other load drags down at random.
template <typename F>
double MBps(size_t bytes, int perSlice, F&& f) {
  using Clock = std::chrono::steady_clock;
  f();  // warm up
  double best = 0;
  const auto start = Clock::now();
  do {
    const auto t0 = Clock::now();
    for (int i = 0; i < perSlice; ++i) f();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (secs > 0) best = std::max(best, static_cast<double>(perSlice * bytes) / secs / 1e6);
  } while (std::chrono::duration<double>(Clock::now() - start).count() < 0.5);
  return best;
}

void PrintSummary() {
  // The reference copies 1 MiB; the others run over 64 KiB, one call a slice, long enough to
  // time well and short enough for many slices.
  const size_t big = 1 << 20;
  auto bigSrc = Buffer(big);
  std::vector<uint8_t> bigDst(big);
  double copy = MBps(big, 16, [&] {
    std::memcpy(bigDst.data(), bigSrc.data(), big);
    benchmark::DoNotOptimize(bigDst.data());
    benchmark::ClobberMemory();
  });
  const size_t n = 1 << 16;
  auto src = Buffer(n);
  std::vector<uint8_t> dst(n);
  sfs::TCipher_Rijndael c(kKeyText);
  double enc = MBps(n, 1, [&] {
    c.ResetChain();
    c.EncryptBuffer(dst.data(), dst.data(), static_cast<int32_t>(n));
  });
  double dec = MBps(n, 1, [&] {
    c.ResetChain();
    c.DecryptBuffer(dst.data(), dst.data(), static_cast<int32_t>(n));
  });
  sfs::THash_RipeMD256 h;
  double hash = MBps(n, 1, [&] {
    h.Start();
    h.Update(src.data(), static_cast<int32_t>(n));
    h.Finish();
  });
  double crc = MBps(n, 1, [&] { benchmark::DoNotOptimize(sfs::Checksum16(0, src.data(), n)); });
  double fresh = MBps(kPageData, 16, [&] {
    sfs::TCipher_Rijndael p(kKeyText);
    p.EncryptBuffer(dst.data(), dst.data(), kPageData);
  });
  double reused = MBps(kPageData, 16, [&] {
    c.ResetChain();
    c.EncryptBuffer(dst.data(), dst.data(), kPageData);
  });
  // Each form of the block transform on the work of the page file: a run of 256 pages
  // enciphered together (the writer's form) and one page deciphered at a time (the reader's).
  using TPath = sfs::TCipher_Rijndael::TPath;
  constexpr int32_t kRunPages = 256;
  std::vector<uint8_t> run(static_cast<size_t>(kRunPages) * kPageData);
  std::vector<const uint8_t*> runSrc;
  std::vector<uint8_t*> runDst;
  for (int32_t k = 0; k < kRunPages; ++k) {
    runSrc.push_back(run.data() + static_cast<size_t>(k) * kPageData);
    runDst.push_back(run.data() + static_cast<size_t>(k) * kPageData);
  }
  struct PathFigures {
    const char* name;
    TPath path;
    double runEnc = 0, pageDec = 0;
  } paths[] = {{"tables", TPath::Portable}, {"aes-ni", TPath::AesNi}, {"vaes", TPath::Vaes}};
  for (auto& p : paths) {
    sfs::TCipher_Rijndael::SetWidestPath(p.path);
    if (sfs::TCipher_Rijndael::PathInUse() != p.path) continue;
    p.runEnc = MBps(run.size(), 1,
                    [&] { c.EncryptBuffers(runSrc.data(), runDst.data(), kRunPages, kPageData); });
    p.pageDec = MBps(kPageData, 16, [&] {
      c.ResetChain();
      c.DecryptBuffer(dst.data(), dst.data(), kPageData);
    });
  }
  sfs::TCipher_Rijndael::SetWidestPath(TPath::Vaes);
  std::printf("\nSummary (MB/s, best of short timings; ratio = figure / memcpy of 1 MiB)\n");
  std::printf("  memcpy reference           %9.1f\n", copy);
  std::printf("  Rijndael chained encrypt   %9.1f  ratio %.4f\n", enc, enc / copy);
  std::printf("  Rijndael chained decrypt   %9.1f  ratio %.4f\n", dec, dec / copy);
  std::printf("  RIPEMD-256                 %9.1f  ratio %.4f\n", hash, hash / copy);
  std::printf("  Checksum16                 %9.1f  ratio %.4f\n", crc, crc / copy);
  std::printf("  4064-byte pages, fresh cipher per page   %9.1f\n", fresh);
  std::printf("  4064-byte pages, keyed once + ResetChain %9.1f  gain x%.2f\n", reused,
              reused / fresh);
  std::printf("  one thread, by form:     run of %d pages enciphered   page deciphered\n",
              kRunPages);
  for (const auto& p : paths) {
    if (p.runEnc == 0) {
      std::printf("    %-8s               (not on this processor)\n", p.name);
      continue;
    }
    std::printf("    %-8s               %9.1f  ratio %.4f   %9.1f  ratio %.4f\n", p.name, p.runEnc,
                p.runEnc / copy, p.pageDec, p.pageDec / copy);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
