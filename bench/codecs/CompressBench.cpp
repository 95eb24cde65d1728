// Compression and decompression of a generated 36 MiB corpus (text, executable-like binary,
// noise) with every block method, against gzip -1/-5/-9 and bzip2 -2/-6/-9 run on the same
// corpus in the same process. Prints per method the ratio, MB/s both ways (compression and
// decompression timed apart) and the speed ratio against the command-line tool of the same codec
// and level; PPMd is also measured on the text part alone against bzip2 -9, and on the binary
// part with its widest passes over the states against its portable ones, block by block in
// turns (--benchmark_filter=PPMdForms).
//
// Run: bench_CompressBench [--benchmark_filter=...]; the table follows the benchmark output.
//
// bench_CompressBench --digest [FILE...] instead prints, for methods 3 to 7 and for each part of
// the corpus and each FILE, the compressed size and a hash of the compressed blocks, after
// checking that they decompress to the input: two builds that print the same lines write the
// same bytes (bench/codecs/same_bytes.sh compares a build with an earlier one).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codecs/PPMd.h"
#include "codecs/SFSCompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The three parts add up to 14 + 14 + 8 = 36 MiB.
constexpr size_t kTextBytes = 14u << 20;
constexpr size_t kBinaryBytes = 14u << 20;
constexpr size_t kNoiseBytes = 8u << 20;

// A xorshift generator that advances the caller's state. The state must not be zero, since zero
// only yields zero again. Fixed seeds make the corpus the same in every run, which the comparison
// of digests between builds relies on.
uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// English-like text: a vocabulary with a skewed distribution, sentences and line breaks.
Bytes MakeText(size_t n) {
  // The order matters: the index formula below favours the front of the list, so the common words
  // stand first. Every word must start with a lowercase ASCII letter for the capitalisation to
  // work.
  static const char* const kWords[] = {
      "the",    "of",        "and",       "to",     "in",      "a",         "is",          "that",
      "for",    "it",        "as",        "was",    "with",    "be",        "by",          "on",
      "not",    "he",        "this",      "are",    "or",      "his",       "from",        "at",
      "which",  "but",       "have",      "an",     "had",     "they",      "you",         "were",
      "their",  "one",       "all",       "we",     "can",     "her",       "has",         "there",
      "been",   "if",        "more",      "when",   "will",    "would",     "who",         "so",
      "no",     "installer", "container", "folder", "program", "shortcut",  "compression", "block",
      "stream", "file",      "system",    "window", "page",    "directory", "password",    "header",
      "record", "volume"};
  constexpr uint32_t kCount = sizeof kWords / sizeof kWords[0];
  Bytes out;
  out.reserve(n);
  uint32_t x = 0x1234567;
  bool capital = true;
  while (out.size() < n) {
    // Squaring a uniform value favours the first words, as in natural text.
    const uint32_t r = Next(x) % 1000;
    // With 66 words, r = 500 gives 250 and then index 16, so half of the draws fall on the first
    // 17 words. The largest r, 999, gives 998 and then index 65, the last valid one.
    const char* w = kWords[(r * r / 1000) * kCount / 1000];
    for (const char* p = w; *p != 0; ++p) {
      // Subtracting 32 turns a lowercase ASCII letter into its capital; only the first letter
      // after a full stop is changed.
      out.push_back(static_cast<uint8_t>(capital && p == w ? *p - 32 : *p));
    }
    capital = false;
    // One draw decides both punctuation and spacing: 0 to 7 adds a full stop, 8 to 13 a comma, and
    // 99 puts a line break in place of the space. The ranges do not overlap, so a line break never
    // follows punctuation.
    const uint32_t t = Next(x) % 100;
    if (t < 8) {
      out.push_back('.');
      capital = true;
    } else if (t < 14) {
      out.push_back(',');
    }
    if (t == 99) {
      out.push_back('\r');
      out.push_back('\n');
    } else {
      out.push_back(' ');
    }
  }
  // The loop may run past n by part of a word, so the tail is cut to the exact size.
  out.resize(n);
  return out;
}

// Executable-like: code with a small opcode vocabulary and near-repeating offsets, string and
// import tables, zero-padded sections and relocation records.
Bytes MakeBinary(size_t n) {
  // The draws below use % 20 for this table and % 10 for the names, so these numbers must change
  // along with the tables.
  static const uint8_t kOps[] = {0x8B, 0x89, 0xE8, 0xFF, 0x83, 0x55, 0x5D, 0xC3, 0x50, 0x51,
                                 0x52, 0x53, 0x56, 0x57, 0x8D, 0x74, 0x75, 0xEB, 0x33, 0x85};
  static const char* const kNames[] = {
      "GetProcAddress", "LoadLibraryA",   "CreateFileA",   "ReadFile",    "WriteFile",
      "CloseHandle",    "RegSetValueExA", "ShellExecuteA", "MessageBoxA", "CoInitialize"};
  Bytes out;
  out.reserve(n);
  uint32_t x = 0xBADC0DE;
  // Carried from one code section to the next and only ever increased, so that offsets across the
  // whole buffer stay related.
  uint32_t address = 0x401000;
  while (out.size() < n) {
    // Out of ten draws, six give code, two give names, one gives zeros and one gives relocation
    // records. These are shares of sections, not of bytes, because the sections differ in length.
    const uint32_t kind = Next(x) % 10;
    if (kind < 6) {
      for (int i = 0; i < 512; ++i) {
        out.push_back(kOps[Next(x) % 20]);
        if (Next(x) % 3 == 0) {
          // Steps of 0 to 63 leave the upper bytes mostly unchanged from one offset to the next,
          // which gives the codecs near-repeats to find.
          address += Next(x) % 64;
          // Writes the offset low byte first, as x86 code does.
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(address >> (8 * b)));
        } else {
          out.push_back(static_cast<uint8_t>(0xC0 + Next(x) % 8));
        }
      }
    } else if (kind < 8) {
      for (int i = 0; i < 32; ++i) {
        for (const char* p = kNames[Next(x) % 10]; *p != 0; ++p) out.push_back(*p);
        out.push_back(0);
        out.push_back(0);
      }
    } else if (kind == 8) {
      // A run of 1,024 to 4,095 zero bytes.
      out.insert(out.end(), 1024 + Next(x) % 3072, 0);
    } else {
      for (int i = 0; i < 256; ++i) {
        // Gives values from 0x3000 to 0x3FFF, stored low byte first: 0x3ABC becomes BC 3A. Every
        // second byte thus lies between 0x30 and 0x3F, while the other one is random.
        const uint32_t reloc = 0x3000 | (Next(x) & 0xFFF);
        out.push_back(static_cast<uint8_t>(reloc));
        out.push_back(static_cast<uint8_t>(reloc >> 8));
      }
    }
  }
  out.resize(n);
  return out;
}

Bytes MakeNoise(size_t n) {
  Bytes out(n);
  uint32_t x = 0xC0FFEE;
  for (auto& b : out) b = static_cast<uint8_t>(Next(x) >> 11);
  return out;
}

// Built on first use and kept until the program ends, as are the other parts. Callers pass the
// result as an argument to RunMethod, so generation is over before its clock starts.
const Bytes& Text() {
  static const Bytes text = MakeText(kTextBytes);
  return text;
}

const Bytes& Binary() {
  static const Bytes binary = MakeBinary(kBinaryBytes);
  return binary;
}

const Bytes& Noise() {
  static const Bytes noise = MakeNoise(kNoiseBytes);
  return noise;
}

// A separate copy of the three parts in the order text, binary, noise. Blocks are cut from this
// joined buffer, so one block can span two parts.
const Bytes& Corpus() {
  static const Bytes corpus = [] {
    Bytes c = Text();
    c.insert(c.end(), Binary().begin(), Binary().end());
    c.insert(c.end(), Noise().begin(), Noise().end());
    return c;
  }();
  return corpus;
}

// The results are built from brace lists in the order ratio, compression, decompression, so the
// fields must keep this order.
struct TResult {
  double Ratio = 0;  // compressed / original
  double CompressMBs = 0;
  double DecompressMBs = 0;
};
// Filled by the benchmarks and read by PrintTable. The key text is the only link between them: a
// key that differs in one character makes its row vanish from the table.
std::map<std::string, TResult> results;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Binary megabytes per second: 1,048,576 bytes each.
double MBs(size_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

// Compresses the data block by block as the block stream does, then decompresses and checks.
TResult RunMethod(const Bytes& data, uint8_t method) {
  // The block size depends on the method, so methods may be compared at different block sizes, as
  // they are used in the block stream.
  const size_t blockSize = static_cast<size_t>(sfs::BlockSizeForMethod(method));
  std::vector<Bytes> blocks;
  std::vector<int32_t> sizes;
  size_t packed = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const int32_t n = static_cast<int32_t>(std::min(blockSize, data.size() - at));
    uint8_t* out = nullptr;
    int32_t outSize = 0;
    if (!sfs::CompressBlock(data.data() + at, n, out, outSize, method)) std::abort();
    // The block is copied because the buffer from CompressBlock goes back through
    // ReleaseBlockBuffer before the next round. Copy and release fall within the measured time.
    blocks.emplace_back(out, out + outSize);
    sizes.push_back(n);
    packed += static_cast<size_t>(outSize);
    sfs::ReleaseBlockBuffer(out);
  }
  const double compressSeconds = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  size_t at = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint8_t* out = nullptr;
    // Carries the original size into the call and the size actually produced out of it, hence the
    // comparison with sizes[i] afterwards.
    int32_t outSize = sizes[i];
    // The order of the tests matters: the bytes are compared only once the call has succeeded and
    // the size matches, so neither buffer is read past its end. This check is part of the
    // decompression time.
    if (!sfs::DecompressBlock(blocks[i].data(), static_cast<int32_t>(blocks[i].size()), out,
                              outSize, method) ||
        outSize != sizes[i] || !std::equal(out, out + outSize, data.begin() + at)) {
      std::fprintf(stderr, "method %d: block %zu does not round-trip\n", method, i);
      std::abort();
    }
    at += static_cast<size_t>(outSize);
    sfs::ReleaseBlockBuffer(out);
  }
  const double decompressSeconds = Seconds(t0);
  return {static_cast<double>(packed) / data.size(), MBs(data.size(), compressSeconds),
          MBs(data.size(), decompressSeconds)};
}

// Creates the folder if needed on each call, so callers may use the path at once. main removes it
// at the end.
std::filesystem::path WorkDir() {
  auto dir = std::filesystem::temp_directory_path() / "tavor-bench-compress";
  std::filesystem::create_directories(dir);
  return dir;
}

// Writes the data only if no file of that name and size exists, so the runs of several tools and
// levels share one input. Contents are not compared; the name stands for one fixed generated
// buffer.
std::string InputFile(const std::string& name, const Bytes& data) {
  const auto path = WorkDir() / name;
  if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != data.size()) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  }
  return path.string();
}

// Runs "tool -level -c" and "tool -d -c" on the data through files in a temporary folder.
TResult RunTool(const Bytes& data, const std::string& name, const std::string& tool, int level) {
  // The input is written before the clock starts. The measured times do include starting the shell
  // and the tool as well as file access, which RunMethod does not have.
  const std::string in = InputFile(name, data);
  const std::string packed = (WorkDir() / (name + "." + tool)).string();
  const std::string back = (WorkDir() / (name + ".back")).string();
  auto t0 = std::chrono::steady_clock::now();
  // The paths are quoted so that a temporary folder with spaces in its name works.
  const std::string c = tool + " -" + std::to_string(level) + " -c '" + in + "' > '" + packed + "'";
  if (std::system(c.c_str()) != 0) std::abort();
  const double compressSeconds = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  const std::string d = tool + " -d -c '" + packed + "' > '" + back + "'";
  if (std::system(d.c_str()) != 0) std::abort();
  const double decompressSeconds = Seconds(t0);
  // The size must be read before the packed file is removed below.
  const double ratio = static_cast<double>(std::filesystem::file_size(packed)) / data.size();
  std::filesystem::remove(packed);
  std::filesystem::remove(back);
  return {ratio, MBs(data.size(), compressSeconds), MBs(data.size(), decompressSeconds)};
}

// Stores the result under its key for the table and also shows it as counters in the benchmark
// output.
void Report(benchmark::State& state, const std::string& key, const TResult& r) {
  results[key] = r;
  state.counters["ratio"] = r.Ratio;
  state.counters["comp_MBs"] = r.CompressMBs;
  state.counters["decomp_MBs"] = r.DecompressMBs;
}

void BM_Method(benchmark::State& state) {
  const uint8_t method = static_cast<uint8_t>(state.range(0));
  TResult r;
  // Only the last pass is kept; the registration below asks for a single one.
  for (auto _ : state) r = RunMethod(Corpus(), method);
  Report(state, "method " + std::to_string(method), r);
}

void BM_MethodText(benchmark::State& state) {
  const uint8_t method = static_cast<uint8_t>(state.range(0));
  TResult r;
  for (auto _ : state) r = RunMethod(Text(), method);
  Report(state, "text method " + std::to_string(method), r);
}

// PPMd order 5 on the binary and the noise part alone, to show where its time goes.
void BM_PPMdPart(benchmark::State& state) {
  // Argument 0 selects the binary part and 1 the noise part.
  const bool noise = state.range(0) != 0;
  TResult r;
  for (auto _ : state) r = RunMethod(noise ? Noise() : Binary(), 3);
  Report(state, noise ? "noise method 3" : "binary method 3", r);
}

// PPMd order 5 on the binary part with the widest passes over the states and with the portable
// ones. Each block is coded with both forms in turn (which comes first alternates), so that the
// swings of a shared machine fall on both alike; the two forms must write the same bytes.
void BM_PPMdForms(benchmark::State& state) {
  const Bytes& data = Binary();
  const size_t blockSize = static_cast<size_t>(sfs::BlockSizeForMethod(3));
  // Index 0 is the widest form and 1 the portable one; seconds and images use the same index.
  const sfs::TPpmdPath forms[2] = {sfs::TPpmdPath::Avx2, sfs::TPpmdPath::Portable};
  double seconds[2][2] = {};  // [form][0 compress, 1 decompress]
  size_t packed = 0;
  for (auto _ : state) {
    for (size_t at = 0, block = 0; at < data.size(); at += blockSize, ++block) {
      const int32_t n = static_cast<int32_t>(std::min(blockSize, data.size() - at));
      Bytes images[2];
      for (int turn = 0; turn < 2; ++turn) {
        // Block 0 runs form 0 and then 1, block 1 runs form 1 and then 0, and so on.
        const int f = (turn + static_cast<int>(block)) % 2;
        // The choice is a global setting, not an argument of the block calls, so it has to be made
        // before each of them.
        sfs::PpmdSetWidestPath(forms[f]);
        uint8_t* out = nullptr;
        int32_t outSize = 0;
        auto t0 = std::chrono::steady_clock::now();
        if (!sfs::CompressBlock(data.data() + at, n, out, outSize, 3)) std::abort();
        // Only the codec call is timed; copying and releasing come after the clock is read. These
        // figures are therefore slightly stricter than those of RunMethod.
        seconds[f][0] += Seconds(t0);
        images[f].assign(out, out + outSize);
        sfs::ReleaseBlockBuffer(out);
      }
      // Equal images also allow the decompression turns below to feed images[0] to both forms, so
      // that they decode the same input.
      if (images[0] != images[1]) {
        std::fprintf(stderr, "PPMd forms: block %zu differs\n", block);
        std::abort();
      }
      // Counted once per block, as both forms gave the same size.
      packed += images[0].size();
      for (int turn = 0; turn < 2; ++turn) {
        const int f = (turn + static_cast<int>(block)) % 2;
        sfs::PpmdSetWidestPath(forms[f]);
        uint8_t* out = nullptr;
        int32_t outSize = n;
        auto t0 = std::chrono::steady_clock::now();
        const bool ok = sfs::DecompressBlock(
            images[0].data(), static_cast<int32_t>(images[0].size()), out, outSize, 3);
        // The time is taken before the comparison, so checking the output costs neither form
        // anything.
        seconds[f][1] += Seconds(t0);
        if (!ok || outSize != n ||
            !std::equal(out, out + n, data.begin() + static_cast<std::ptrdiff_t>(at))) {
          std::fprintf(stderr, "PPMd forms: block %zu does not round-trip\n", block);
          std::abort();
        }
        sfs::ReleaseBlockBuffer(out);
      }
    }
  }
  // The last turn leaves whichever form the block number led to. The widest is set again so that
  // later PPMd work does not depend on it.
  sfs::PpmdSetWidestPath(sfs::TPpmdPath::Avx2);
  const double ratio = static_cast<double>(packed) / data.size();
  results["binary forms widest"] = {ratio, MBs(data.size(), seconds[0][0]),
                                    MBs(data.size(), seconds[0][1])};
  results["binary forms portable"] = {ratio, MBs(data.size(), seconds[1][0]),
                                      MBs(data.size(), seconds[1][1])};
  state.counters["widest_decomp_MBs"] = MBs(data.size(), seconds[0][1]);
  state.counters["portable_decomp_MBs"] = MBs(data.size(), seconds[1][1]);
}

// The key is built from the tool and level, not from the name given at registration: gzip at level
// 1 is stored as "gzip -1", and the text-only run of bzip2 as "text bzip2 -9".
void BM_Tool(benchmark::State& state, const char* tool, int level, bool textOnly) {
  TResult r;
  for (auto _ : state) {
    r = textOnly ? RunTool(Text(), "text", tool, level) : RunTool(Corpus(), "corpus", tool, level);
  }
  Report(state, std::string(textOnly ? "text " : "") + tool + " -" + std::to_string(level), r);
}

// DenseRange includes both ends, so methods 0 to 9 run. One iteration is enough, as each pass
// already works through the whole corpus.
BENCHMARK(BM_Method)->DenseRange(0, 9)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, gzip1, "gzip", 1, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, gzip5, "gzip", 5, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, gzip9, "gzip", 9, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, bzip2_2, "bzip2", 2, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, bzip2_6, "bzip2", 6, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, bzip2_9, "bzip2", 9, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodText)->Arg(3)->Arg(4)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMdPart)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMdForms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, text_bzip2_9, "bzip2", 9, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void PrintTable() {
  struct Row {
    const char* label;
    std::string key;
    std::string reference;
  };
  // The second and third columns are keys into results. An empty reference means that the row is
  // printed without a comparison.
  const Row rows[] = {
      {"0 stored", "method 0", ""},
      {"1 zlib -1", "method 1", "gzip -1"},
      {"2 zlib -5", "method 2", "gzip -5"},
      {"5 zlib -9", "method 5", "gzip -9"},
      {"7 bzip2 -2", "method 7", "bzip2 -2"},
      {"8 bzip2 -6", "method 8", "bzip2 -6"},
      {"9 bzip2 -9", "method 9", "bzip2 -9"},
      {"3 PPMd o5/25M", "method 3", ""},
      {"4 PPMd o13/50M", "method 4", ""},
      {"6 PPMd o3/10M", "method 6", ""},
      {"gzip -1", "gzip -1", ""},
      {"gzip -5", "gzip -5", ""},
      {"gzip -9", "gzip -9", ""},
      {"bzip2 -2", "bzip2 -2", ""},
      {"bzip2 -6", "bzip2 -6", ""},
      {"bzip2 -9", "bzip2 -9", ""},
      {"text: 3 PPMd o5", "text method 3", "text bzip2 -9"},
      {"text: 4 PPMd o13", "text method 4", "text bzip2 -9"},
      {"text: 6 PPMd o3", "text method 6", "text bzip2 -9"},
      {"text: bzip2 -9", "text bzip2 -9", ""},
      {"binary: 3 PPMd o5", "binary method 3", ""},
      {"binary: o5 widest", "binary forms widest", "binary forms portable"},
      {"binary: o5 portable", "binary forms portable", ""},
      {"noise: 3 PPMd o5", "noise method 3", ""},
  };
  std::printf("\n%-20s %8s %10s %10s   %-14s %8s %8s\n", "codec", "ratio", "comp MB/s", "dec MB/s",
              "vs", "comp x", "dec x");
  for (const Row& row : rows) {
    const auto it = results.find(row.key);
    // A benchmark left out by the filter has no result, so its row is skipped.
    if (it == results.end()) continue;
    const TResult& r = it->second;
    std::printf("%-20s %8.4f %10.1f %10.1f", row.label, r.Ratio, r.CompressMBs, r.DecompressMBs);
    const auto ref = results.find(row.reference);
    // A reference that did not run is treated like none, and the row still shows its own figures.
    if (!row.reference.empty() && ref != results.end()) {
      // Our speed divided by that of the reference: 60 MB/s against 20 prints 3.00.
      std::printf("   %-14s %8.2f %8.2f", row.reference.c_str(),
                  r.CompressMBs / ref->second.CompressMBs,
                  r.DecompressMBs / ref->second.DecompressMBs);
      // True only if the key starts with "text". A size figure of 0.850 means 15 % smaller than
      // the reference output.
      if (row.key.rfind("text", 0) == 0) {
        std::printf("  size vs ref %.3f", r.Ratio / ref->second.Ratio);
      }
    }
    std::printf("\n");
  }
  std::printf("corpus %zu bytes (text %zu, binary %zu, noise %zu); prefixed rows: that part only\n",
              Corpus().size(), kTextBytes, kBinaryBytes, kNoiseBytes);
}

// FNV-1a over the block images in order, each preceded by its length.
uint64_t HashBlocks(const Bytes& data, uint8_t method, size_t& packed) {
  const size_t blockSize = static_cast<size_t>(sfs::BlockSizeForMethod(method));
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const uint8_t* p, size_t n) {
    // The XOR comes before the multiplication, which is what sets FNV-1a apart from FNV-1. The
    // product wraps modulo 2^64 by design.
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  packed = 0;
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const int32_t n = static_cast<int32_t>(std::min(blockSize, data.size() - at));
    uint8_t* out = nullptr;
    int32_t outSize = 0;
    if (!sfs::CompressBlock(data.data() + at, n, out, outSize, method)) std::abort();
    // The length is split by shifts, low byte first, so the hash does not depend on the byte order
    // of the machine. Hashing it makes block boundaries count: "ab" + "c" and "a" + "bc" give
    // different results.
    const uint8_t len[4] = {static_cast<uint8_t>(outSize), static_cast<uint8_t>(outSize >> 8),
                            static_cast<uint8_t>(outSize >> 16),
                            static_cast<uint8_t>(outSize >> 24)};
    mix(len, 4);
    mix(out, static_cast<size_t>(outSize));
    packed += static_cast<size_t>(outSize);
    uint8_t* back = nullptr;
    int32_t backSize = n;
    // Each block is checked before the next is compressed, so a hash is returned only if all
    // blocks decompress to the input.
    if (!sfs::DecompressBlock(out, outSize, back, backSize, method) || backSize != n ||
        !std::equal(back, back + n, data.begin() + static_cast<std::ptrdiff_t>(at))) {
      std::fprintf(stderr, "method %d: block at %zu does not round-trip\n", method, at);
      std::abort();
    }
    // Both calls hand out a buffer of their own, so both are released.
    sfs::ReleaseBlockBuffer(back);
    sfs::ReleaseBlockBuffer(out);
  }
  return h;
}

int PrintDigests(int argc, char** argv) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"corpus-text", Text()}, {"corpus-binary", Binary()}, {"corpus-noise", Noise()}};
  // Files start at argv[2], after the program name and --digest. They are all read before any
  // hashing, so an unreadable file ends the run with code 1 before any digest is printed.
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    inputs.emplace_back(argv[i], Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  for (const auto& [name, data] : inputs) {
    for (uint8_t method = 3; method <= 7; ++method) {
      size_t packed = 0;
      const uint64_t h = HashBlocks(data, method, packed);
      std::printf("method %d %-40s %10zu -> %10zu  %016llx\n", method, name.c_str(), data.size(),
                  packed, static_cast<unsigned long long>(h));
      // Shows each line as soon as it is ready and keeps it if a later block aborts the program,
      // since abort need not flush buffered output.
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before Initialize, because --digest and the file names are not benchmark flags and
  // would be reported as unrecognized.
  if (argc >= 2 && std::string(argv[1]) == "--digest") return PrintDigests(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  // Removes the shared input files, which RunTool leaves in place for the next tool.
  std::filesystem::remove_all(WorkDir());
  return 0;
}
