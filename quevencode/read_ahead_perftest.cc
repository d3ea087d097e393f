// What reading ahead on a thread of its own saves, against every read done in turn with the
// work: encoding a 64 MiB file from the page cache into a stream file, and decoding that stream
// (its block lines and bodies) into a file. The file is written 8 KiB at a time, as
// `head -c` and most tools write, which leaves it in small pages of the page cache, the
// costliest to read.
//
//   build/release/bin/read_ahead_perftest
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "quevencode/base64.h"
#include "quevencode/encoder.h"
#include "quevencode/stream_io.h"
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

void decode_stream_read(benchmark::State& state, ReadAhead::Mode mode) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "data.q").string();
  {
    const std::string bytes = testing::random_bytes(kFileSize, 1);
    testing::write_file(dir.path() / "data.bin", bytes);
    Encoder e;
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!allocate_buffers(e) || out == nullptr ||
        !encode_file(e, out, (dir.path() / "data.bin").c_str(), false) || !close_output(e, out)) {
      state.SkipWithError("cannot write the stream");
      return;
    }
  }
  ReadAhead ahead(ReadAhead::kDefaultBufferSize, mode);
  std::vector<unsigned char> block(4096);
  Base64BodyDecoder body;
  OutputBuffer written(-1);
  const std::string output = (dir.path() / "out.bin").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(output.c_str());
    common::UniqueFd to(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    state.ResumeTiming();
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ahead.attach(fd.get());
    StreamReader in(ahead);
    written.attach(to.get());
    std::array<char, 256> line;
    std::size_t decoded = 0;
    while (in.read_line(line)) {
      if (std::strncmp(line.data(), "#BLOCK ", 7) == 0) {
        std::size_t size = read_block_body(in, body, block.data(), block.size());
        written.append(block.data(), size);
        decoded += size;
      }
    }
    ahead.detach();
    if (!written.flush()) state.SkipWithError("cannot write the file");
    if (decoded != kFileSize) state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK_CAPTURE(encode_file_read, ahead, ReadAhead::kAhead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_file_read, inline, ReadAhead::kInline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stream_read, ahead, ReadAhead::kAhead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stream_read, inline, ReadAhead::kInline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quevencode

BENCHMARK_MAIN();
