// Encoding a 64 MiB file from the page cache into a stream file, with the file read ahead on a
// thread of its own and with every read done in turn with the encoding: the difference is what
// the read-ahead saves. The file is written 8 KiB at a time, as `head -c` and most tools write,
// which leaves it in small pages of the page cache, the costliest to read.
//
//   build/release/bin/read_ahead_perftest
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "common/file.h"
#include "quevencode/encoder.h"
#include "quevencode/test_support.h"

namespace quevencode {
namespace {

constexpr std::size_t kFileSize = 64 << 20;
constexpr std::size_t kWriteSize = 8192;

void encode_file_read(benchmark::State& state, ReadAhead::Mode mode) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "data.bin").string();
  const std::string stream = (dir.path() / "data.q").string();
  const std::string bytes = testing::random_bytes(kFileSize, 1);
  {
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    for (std::size_t i = 0; i < kFileSize; i += kWriteSize) {
      if (!common::write_all(fd.get(), bytes.data() + i, kWriteSize)) {
        state.SkipWithError("cannot write the file");
        return;
      }
    }
  }
  Encoder e;
  if (!allocate_buffers(e)) {
    state.SkipWithError("out of memory");
    return;
  }
  e.input.reset(new ReadAhead(ReadAhead::kDefaultBufferSize, mode));
  for (auto _ : state) {
    state.PauseTiming();
    std::FILE* out = std::fopen(stream.c_str(), "w");
    state.ResumeTiming();
    if (out == nullptr || !encode_file(e, out, path.c_str(), false) || !close_output(e, out)) {
      state.SkipWithError("encoding failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK_CAPTURE(encode_file_read, ahead, ReadAhead::kAhead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_file_read, inline, ReadAhead::kInline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quevencode

BENCHMARK_MAIN();
