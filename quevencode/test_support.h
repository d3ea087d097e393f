// Helpers shared by the unit tests of quevencode: the suite's folder and file helpers, and streams
// built by hand so that tests do not depend on the encoder they check.
#ifndef QUEVENCODE_TEST_SUPPORT_H_
#define QUEVENCODE_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_files.h"
#include "quevencode/base64.h"
#include "quevencode/block_format.h"
#include "quevencode/crc32.h"

namespace quevencode::testing {

using common::testing::files_in;
using common::testing::InDirectory;
using common::testing::read_file;
using common::testing::TempDir;
using common::testing::write_file;

// Base64 of `bytes` by the plain bit arithmetic, one character at a time.
inline std::string plain_base64(const std::string& bytes) {
  std::string text;
  std::size_t i = 0;
  for (; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    text += kBase64Alphabet[v >> 18];
    text += kBase64Alphabet[(v >> 12) & 63];
    text += i + 1 < bytes.size() ? kBase64Alphabet[(v >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kBase64Alphabet[v & 63] : '=';
  }
  return text;
}

// Bytes of Base64 `text`, skipping every character outside the alphabet.
inline std::string plain_unbase64(const std::string& text) {
  std::string bytes;
  std::uint32_t group = 0;
  int values = 0;
  for (char c : text) {
    std::uint8_t v = kBase64Values[static_cast<unsigned char>(c)];
    if (v == kBase64Skip) continue;
    group = group << 6 | v;
    if (++values == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
      values = 0;
    }
  }
  if (values >= 2) {
    group <<= 6 * (4 - values);
    bytes += static_cast<char>(group >> 16);
    if (values == 3) bytes += static_cast<char>(group >> 8);
  }
  return bytes;
}

// The four header lines of a stream.
inline std::string header(const std::string& name, std::uint64_t size) {
  return "#QUEVENCODER 1.0\n#FILENAME " + name + "\n#SIZE " + std::to_string(size) +
         "\n#ENCODE BASE64\n";
}

// The header the encoder writes: the four lines, then the file's permission bits.
inline std::string encoded_header(const std::string& name, std::uint64_t size,
                                  unsigned mode = 0644) {
  char line[16];
  std::snprintf(line, sizeof line, "#MODE %04o\n", mode);
  return header(name, size) + line;
}

// One block: its block line and its text as a single body line.
inline std::string block(unsigned number, const std::string& bytes) {
  return "#BLOCK " + std::to_string(number) + " " + std::to_string(bytes.size()) + " " +
         std::to_string(block_crc32_bytewise(bytes.data(), bytes.size())) + "\n" +
         plain_base64(bytes) + "\n";
}

// `text` with the check the encoder writes after the three numbers of every block line: the
// CRC-32 of the numbers' text, computed here one byte at a time.
inline std::string with_line_checks(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    out += line;
    if (line.rfind("#BLOCK ", 0) == 0) {
      std::string numbers = line.substr(7);
      out += " " + std::to_string(block_crc32_bytewise(numbers.data(), numbers.size()));
    }
    if (end < text.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

// `count` pseudo-random bytes, the same for the same seed.
inline std::string random_bytes(std::size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace quevencode::testing

#endif  // QUEVENCODE_TEST_SUPPORT_H_
