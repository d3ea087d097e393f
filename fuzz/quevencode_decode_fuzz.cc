// libFuzzer target: any byte string given to the decoder as a stream. It must end with success
// or one error line, never read or write out of bounds, and create files only in its current
// directory.
//
// Build: cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUEV_FUZZ=ON
//        -DQUEV_SANITIZE=ON -DQUEV_TESTS=OFF && cmake --build build/fuzz
// Run:   build/fuzz/bin/quevencode_decode_fuzz -malloc_limit_mb=8192 -close_fd_mask=2 /abs/corpus
// The corpus path must be absolute: the target works in a scratch directory of its own. A block
// line may ask for a block buffer of up to 4 GiB, which the decoder allocates.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quevencode/decoder.h"

namespace {

struct Scratch {
  std::filesystem::path root;
  std::filesystem::path out;
  std::string stream;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quevfuzz-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    out = root / "out";
    std::filesystem::create_directory(out);
    stream = (root / "stream").string();
    std::filesystem::current_path(out);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  std::FILE* f = std::fopen(scratch.stream.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  quevencode::decode_stream(scratch.stream.c_str());
  // Everything the decoder created must be inside the current directory.
  for (const auto& entry : std::filesystem::directory_iterator(scratch.root)) {
    const auto name = entry.path().filename();
    if (name != "out" && name != "stream") std::abort();
  }
  for (const auto& entry : std::filesystem::directory_iterator(scratch.out)) {
    std::filesystem::remove_all(entry.path());
  }
  return 0;
}
