// Throughput of each CRC path on 4096-byte blocks (the default block size), the whole of them in
// the cache, as the encoder and decoder take them.
//
//   build/test/bin/crc32_perftest
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quevencode/crc32.h"

namespace quevencode {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kBlocks = 64;  // 256 KiB per iteration

void crc_blocks(benchmark::State& state, CrcPath path) {
  if (!crc_path_available(path)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  std::mt19937 rng(1);
  std::vector<unsigned char> bytes(kBlock * kBlocks);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      benchmark::DoNotOptimize(block_crc32(path, bytes.data() + b * kBlock, kBlock));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(crc_blocks, table, CrcPath::kTable);
BENCHMARK_CAPTURE(crc_blocks, clmul, CrcPath::kClmul);

}  // namespace
}  // namespace quevencode

BENCHMARK_MAIN();
