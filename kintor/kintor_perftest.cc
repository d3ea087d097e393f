// In-process timings of a load and of a save of the five-file CHARMM36 merge, and of the tricks
// they rest on, so that a change to the library is measured rather than guessed. Not a test: run
// build/.../bin/kintor_perftest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kintor/file_text.h"
#include "kintor/paramset.h"
#include "kintor/reader.h"
#include "kintor/writer.h"

namespace {

const char* const kFiles[] = {"par_all36m_prot.prm", "par_all36_na.prm", "par_all36_carb.prm",
                              "par_all36_lipid.prm", "par_all36_cgenff.prm"};

bool load_five(kintor::ParamSet& set) {
  for (const char* name : kFiles) {
    const std::string path = std::string(KINTOR_CHARMM36_DIR) + "/" + name;
    kintor::ReadError error;
    if (!kintor::read_file(path.c_str(), set, &error)) return false;
  }
  return true;
}

// Reading and merging the five files, as parvex does before its save.
void BM_LoadFiveFiles(benchmark::State& state) {
  for (auto _ : state) {
    kintor::ParamSet set;
    if (!load_five(set)) state.SkipWithError("a CHARMM36 file did not load");
    benchmark::DoNotOptimize(set.tables[kintor::kDihedrals].entries.data());
  }
}
BENCHMARK(BM_LoadFiveFiles)->Unit(benchmark::kMillisecond);

// Saving the merged set to a file, through a temporary file renamed into place.
void BM_SaveFiveFiles(benchmark::State& state) {
  kintor::ParamSet set;
  if (!load_five(set)) state.SkipWithError("a CHARMM36 file did not load");
  const std::string path = "/tmp/kintor_perftest_" + std::to_string(getpid()) + ".prm";
  for (auto _ : state) {
    std::string message;
    if (!kintor::save_set(set, path.c_str(), "* merged\n*\n\n", &message)) {
      state.SkipWithError(message.c_str());
    }
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveFiveFiles)->Unit(benchmark::kMillisecond);

// The text of the save alone, without the file.
void BM_FormatFiveFiles(benchmark::State& state) {
  kintor::ParamSet set;
  if (!load_five(set)) state.SkipWithError("a CHARMM36 file did not load");
  for (auto _ : state) benchmark::DoNotOptimize(kintor::format_set(set, "* merged\n*\n\n"));
}
BENCHMARK(BM_FormatFiveFiles)->Unit(benchmark::kMillisecond);

// Filling an array of entries as large as the five files' dihedrals: the arrays of a set (blocks
// from huge pages, large ones grown in place) against std::vector (the heap, a fault for every
// 4 KiB page touched, a copy at every doubling). The heap gives fresh pages only until it has seen
// large blocks freed, after which it keeps them: run these first, as a fresh process does
// (--benchmark_filter=Fill), to see the cost of fresh pages.
template <typename List>
void BM_FillEntries(benchmark::State& state) {
  for (auto _ : state) {
    List list;
    for (size_t i = 0; i < 16384; ++i) list.push_back(kintor::Entry());
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_FillEntries<kintor::Array<kintor::Entry>>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillEntries<std::vector<kintor::Entry>>)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
