// Throughput of each Base64 path on block bodies held in memory: encoding 4096-byte blocks into
// 77-character lines, and decoding such bodies (with LF line ends) back. Byte rates are of the
// raw bytes, so encode and decode figures compare directly.
//
//   build/test/bin/base64_perftest [--benchmark_filter=avx2]
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quevencode/base64.h"

namespace quevencode {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kLine = 77;
constexpr std::size_t kBlocks = 256;  // 1 MiB of raw bytes per iteration

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::mt19937 rng(1);
  std::vector<unsigned char> bytes(count);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

void encode_blocks(benchmark::State& state, Base64Path path) {
  if (!base64_path_available(path)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const std::vector<unsigned char> bytes = random_bytes(kBlock * kBlocks);
  std::vector<char> out(base64_body_length(kBlock, kLine) * kBlocks);
  for (auto _ : state) {
    char* o = out.data();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      o += encode_base64_body(path, bytes.data() + b * kBlock, kBlock, kLine, o);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decode_blocks(benchmark::State& state, Base64Path path) {
  if (!base64_path_available(path)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const std::vector<unsigned char> bytes = random_bytes(kBlock);
  std::string body(base64_body_length(kBlock, kLine), '\0');
  encode_base64_body(Base64Path::kPortable, bytes.data(), kBlock, kLine, body.data());
  std::string stream;
  for (std::size_t b = 0; b < kBlocks; ++b) stream += body + "#BLOCK 1 4096 0\n";
  std::vector<unsigned char> block(kBlock);
  Base64BodyDecoder decoder(path);
  for (auto _ : state) {
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
    const auto* end = p + stream.size();
    while (p < end) {
      decoder.start(block.data(), kBlock);
      p = decoder.feed(p, end);
      benchmark::DoNotOptimize(decoder.finish());
      // Past the block line, as the stream reader would be.
      while (p < end && *p++ != '\n') {
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock * kBlocks));
}

BENCHMARK_CAPTURE(encode_blocks, portable, Base64Path::kPortable);
BENCHMARK_CAPTURE(encode_blocks, avx2, Base64Path::kAvx2);
BENCHMARK_CAPTURE(decode_blocks, portable, Base64Path::kPortable);
BENCHMARK_CAPTURE(decode_blocks, avx2, Base64Path::kAvx2);

}  // namespace
}  // namespace quevencode

BENCHMARK_MAIN();
