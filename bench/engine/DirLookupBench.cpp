// Path lookups in a directory where the same few names recur in many folders (a package tree
// with a "copyright" in every folder), through the folder-and-name lookup against the plain
// walk over the run of equal names, both while names compare by character ranks and while they
// compare by sort keys (the case where the locale's characters have ties, as under Wine).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/ReferencePaths.h"

namespace {

using namespace sfs;

constexpr int kFolders = 2000;
const char* const kNames[] = {"copyright", "changelog.gz", "README", "index.html"};

TDIRItem Record(const std::string& name, int32_t parent, uint32_t attr) {
  TDIRItem r;
  SetItemName(r, name);
  r.SetParentID(parent);
  r.SetAttributes(attr);
  r.SetFirstMapPageNo(-1);
  return r;
}

void Lookups(benchmark::State& state) {
  const bool bySortKeys = state.range(0) != 0;
  const bool plain = state.range(1) != 0;
  if (bySortKeys)
    InitCollationBySortKeys();
  else
    InitCollation();
  SetReferencePaths(plain);
  TDIRArray dir(64, 65536);
  std::vector<std::string> paths;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = "pkg" + std::to_string(f);
    dir.Add(Record(folder, -1, kAttrDirectory));
  }
  for (int f = 0; f < kFolders; ++f)
    for (const char* n : kNames) {
      dir.Add(Record(n, f, kAttrArchive));
      paths.push_back("\\pkg" + std::to_string(f) + "\\" + n);
    }
  size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    found += dir.FindPath(paths[i], -1) >= 0 ? 1 : 0;
    if (++i == paths.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetLabel(std::string(bySortKeys ? "sort keys" : "ranks") +
                 (plain ? ", plain walk" : ", lookup"));
  SetReferencePaths(false);
  InitCollation();
}

BENCHMARK(Lookups)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0});

}  // namespace

BENCHMARK_MAIN();
