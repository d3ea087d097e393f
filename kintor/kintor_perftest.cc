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

}  // namespace

BENCHMARK_MAIN();
