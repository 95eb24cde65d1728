// Throughput of the page cipher and the key hash.
//
// Runs the Google Benchmark cases below, then prints a summary with each figure as a ratio
// against a plain memory copy of the same buffer measured in the same run, and the gain of
// keying a cipher once per key text (ResetChain per page) over a fresh cipher per page.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SFSCipher/SFSCipher.h"
#include "SFSCipher/SFSHash.h"

namespace {

// 4,096 - 32 = 4,064 bytes, an exact multiple of 16 (254 × 16).
constexpr int32_t kPageData = 4064;  // a 4,096-byte page less its header
// The key is 33 bytes long: 32 equal bytes and a final zero. Appending the zero as a char keeps it
// inside size(), whereas a C string literal would end there.
const std::string kKeyText = std::string(32, '\x5A') + '\0';

// Fills n bytes from a linear congruential generator with a fixed seed, so equal sizes give equal
// contents in every run and figures stay comparable.
std::vector<uint8_t> Buffer(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after very few steps; the
    // lowest one merely alternates.
    c = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

void BM_MemCopy(benchmark::State& state) {
  auto src = Buffer(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // The two calls make the copied bytes count as used. Without them the optimiser could drop the
    // memcpy, as nothing reads dst.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Read after the loop, when iterations() holds the final count; the library divides the total by
  // the measured time.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Works in place, so each iteration encrypts the output of the one before. The cipher is keyed
// outside the loop, which leaves key setup out of the figure.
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

// The input is pseudo-random bytes that were never encrypted. Only the time matters here, and the
// output is not checked.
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
    // Construction and destruction sit inside the timed loop on purpose: their cost is what
    // separates this case from BM_PageReusedCipher.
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
    // One hash object serves all iterations, and Start opens a new message each time.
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
    // Passing the result on keeps the call alive, since nothing else uses the returned checksum.
    benchmark::DoNotOptimize(sfs::Checksum16(0, buf.data(), static_cast<int32_t>(buf.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_MemCopy)->Arg(1 << 20);
BENCHMARK(BM_RijndaelEncrypt)->Arg(kPageData)->Arg(1 << 20);
BENCHMARK(BM_RijndaelDecrypt)->Arg(kPageData)->Arg(1 << 20);
// The two page cases take no Arg because their size is fixed at kPageData and they never read
// state.range.
BENCHMARK(BM_PageFreshCipher);
BENCHMARK(BM_PageReusedCipher);
// RIPEMD padding adds at least 9 bytes, so a 64-byte message costs two 64-byte blocks. The small
// case therefore shows the fixed cost per message, which vanishes at 1 MiB.
BENCHMARK(BM_RipeMD256)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Checksum16)->Arg(1 << 20);

// A plain timing loop for the summary: MB/s of f over bytes per call.
template <typename F>
double MBps(size_t bytes, F&& f) {
  using Clock = std::chrono::steady_clock;
  f();  // warm up
  size_t done = 0;
  auto t0 = Clock::now();
  double secs = 0;
  do {
    // The clock is read once per 16 calls to keep its own cost out of the figure. With 4,064-byte
    // pages one batch adds 65,024 bytes.
    for (int i = 0; i < 16; ++i) f();
    done += 16 * bytes;
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (secs < 0.3);
  // Decimal megabytes. The loop ends only at 0.3 s or more, so the divisor cannot be zero.
  return static_cast<double>(done) / secs / 1e6;
}

void PrintSummary() {
  const size_t n = 1 << 20;
  auto src = Buffer(n);
  std::vector<uint8_t> dst(n);
  double copy = MBps(n, [&] {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  });
  // This cipher also serves the decrypt and reused-page loops below, so each of them calls
  // ResetChain first.
  sfs::TCipher_Rijndael c(kKeyText);
  double enc = MBps(n, [&] {
    c.ResetChain();
    c.EncryptBuffer(dst.data(), dst.data(), static_cast<int32_t>(n));
  });
  double dec = MBps(n, [&] {
    c.ResetChain();
    c.DecryptBuffer(dst.data(), dst.data(), static_cast<int32_t>(n));
  });
  sfs::THash_RipeMD256 h;
  double hash = MBps(n, [&] {
    h.Start();
    h.Update(src.data(), static_cast<int32_t>(n));
    h.Finish();
  });
  double crc = MBps(n, [&] { benchmark::DoNotOptimize(sfs::Checksum16(0, src.data(), n)); });
  double fresh = MBps(kPageData, [&] {
    sfs::TCipher_Rijndael p(kKeyText);
    p.EncryptBuffer(dst.data(), dst.data(), kPageData);
  });
  double reused = MBps(kPageData, [&] {
    c.ResetChain();
    c.EncryptBuffer(dst.data(), dst.data(), kPageData);
  });
  std::printf("\nSummary (MB/s; ratio = figure / memcpy of the same 1 MiB buffer)\n");
  std::printf("  memcpy reference           %9.1f\n", copy);
  std::printf("  Rijndael chained encrypt   %9.1f  ratio %.4f\n", enc, enc / copy);
  std::printf("  Rijndael chained decrypt   %9.1f  ratio %.4f\n", dec, dec / copy);
  std::printf("  RIPEMD-256                 %9.1f  ratio %.4f\n", hash, hash / copy);
  std::printf("  Checksum16                 %9.1f  ratio %.4f\n", crc, crc / copy);
  std::printf("  4064-byte pages, fresh cipher per page   %9.1f\n", fresh);
  // A gain above 1 means that reuse is faster: 300 MB/s reused against 200 MB/s fresh prints
  // x1.50.
  std::printf("  4064-byte pages, keyed once + ResetChain %9.1f  gain x%.2f\n", reused,
              reused / fresh);
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv, so whatever remains is reported as an error.
  // The summary runs after the benchmarks whatever filter was given.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
