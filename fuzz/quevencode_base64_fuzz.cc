// libFuzzer target: every Base64 path the processor offers against the plain arithmetic, on any
// bytes. The first three bytes choose the block length, the size of the pieces the text is
// handed over in and the line length; the rest is decoded as a block body (which ends at a '#'
// or at the end of the line that completes the block) and encoded as a block. Any difference
// aborts.
//
// Build: see quevencode_decode_fuzz.cc; the target is quevencode_base64_fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quevencode/base64.h"
#include "quevencode/test_support.h"

namespace {

using quevencode::Base64BodyDecoder;
using quevencode::Base64Path;

// Where a body ends: at the first '#', or after the line end that follows the alphabet character
// that completes a block of `length` bytes.
std::size_t body_end(const std::string& text, std::size_t length) {
  const std::size_t needed = length / 3 * 4 + (length % 3 != 0 ? length % 3 + 1 : 0);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#') return i;
    if (text[i] == '\n' && taken >= needed) return i + 1;
    if (quevencode::kBase64Values[static_cast<unsigned char>(text[i])] != quevencode::kBase64Skip) {
      ++taken;
    }
  }
  return text.size();
}

void check_decode(Base64Path path, const std::string& text, std::size_t length, std::size_t piece) {
  std::size_t expected_stop = body_end(text, length);
  std::string expected = quevencode::testing::plain_unbase64(text.substr(0, expected_stop));
  if (expected.size() > length) expected.resize(length);

  std::vector<unsigned char> block(length);
  Base64BodyDecoder body(path);
  body.start(block.data(), length);
  std::size_t stop = 0;
  while (stop < text.size()) {
    std::size_t size = std::min(piece, text.size() - stop);
    std::vector<unsigned char> chunk(text.begin() + static_cast<std::ptrdiff_t>(stop),
                                     text.begin() + static_cast<std::ptrdiff_t>(stop + size));
    const unsigned char* end = body.feed(chunk.data(), chunk.data() + size);
    stop += static_cast<std::size_t>(end - chunk.data());
    if (end != chunk.data() + size || body.ended()) break;
  }
  std::size_t stored = body.finish();
  if (stop != expected_stop || stored != expected.size() ||
      expected.compare(0, stored, reinterpret_cast<const char*>(block.data()), stored) != 0) {
    std::abort();
  }
}

void check_encode(Base64Path path, const std::string& bytes, std::size_t line_length) {
  std::string text = quevencode::testing::plain_base64(bytes);
  std::string expected;
  for (std::size_t pos = 0; pos < text.size(); pos += line_length) {
    expected += text.substr(pos, line_length) + "\n";
  }
  std::vector<char> out(quevencode::base64_body_length(bytes.size(), line_length));
  std::size_t written =
      quevencode::encode_base64_body(path, reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), line_length, out.data());
  if (written != expected.size() || expected.compare(0, written, out.data(), written) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t length = 1 + (data[0] | (data[1] & 0x3F) << 8);
  std::size_t piece = 1 + data[2] % 16 * 300 + data[1] % 7;
  std::size_t line_length = 1 + data[2];
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  for (Base64Path path : quevencode::kBase64Paths) {
    if (!quevencode::base64_path_available(path)) continue;
    check_decode(path, text, length, piece);
    check_encode(path, text, line_length);
  }
  return 0;
}
