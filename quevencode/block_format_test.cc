/*
 * Pins the CRC-32, Base64 and error-line code to fixed values first, then compares the fast forms
 * with plain ones over many lengths. The CRC tests go through every path the processor offers and
 * skip the others, since block_crc32 requires an available path. Random input comes from fixed
 * arguments to the test-support helper, and the tests share no state, so they can run in any
 * order. Error lines are checked in the buffer that format_error_line fills, so nothing is written
 * to standard error.
 */
#include "quevencode/block_format.h"

#include <gtest/gtest.h>

#include <string>

#include "quevencode/test_support.h"

namespace quevencode {
namespace {

TEST(BlockCrc32, KnownValues) {
  struct Case {
    std::string bytes;
    std::uint32_t crc;
  };
  // Only the 100-byte case reaches the folding code, which starts at 64 bytes: 96 bytes are folded
  // and the last 4 go through the tables. At this size the wide path also takes the 128-bit fold.
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},  // the check value of CRC-32/ISO-HDLC
      {"a", 0xE8B7BE43u},
      {"hello", 907060870u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
      {std::string(100, 'x'), 0x5E0E5D8Fu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(block_crc32(c.bytes.data(), c.bytes.size()), c.crc);
    EXPECT_EQ(block_crc32_bytewise(c.bytes.data(), c.bytes.size()), c.crc);
    for (CrcPath path : kCrcPaths) {
      if (crc_path_available(path)) {
        EXPECT_EQ(block_crc32(path, c.bytes.data(), c.bytes.size()), c.crc) << crc_path_name(path);
      }
    }
  }
}

// The sliced path takes eight bytes at a time; the carry-less paths fold 256 or 64 bytes at a
// time, then 16, and leave the rest to the tables. Every path this processor has, at every
// length and start alignment around those strides, must agree with the byte-at-a-time table
// form.
TEST(BlockCrc32, EveryPathAgreesWithTableForm) {
  std::string data = testing::random_bytes(70000, 7);
  for (CrcPath path : kCrcPaths) {
    if (!crc_path_available(path)) continue;
    SCOPED_TRACE(crc_path_name(path));
    // Sixteen consecutive starts cover every alignment to 16 bytes, wherever the string's storage
    // begins. Length 600 takes the wide path through all its stages: 256 bytes loaded, 256 folded,
    // then 64, then 16, and 8 left for the tables.
    for (std::size_t start = 0; start < 16; ++start) {
      for (std::size_t length = 0; length <= 600; ++length) {
        const char* p = data.data() + start;
        // Stops at the first mismatch, as a broken path could otherwise report thousands.
        ASSERT_EQ(block_crc32(path, p, length), block_crc32_bytewise(p, length))
            << start << "+" << length;
      }
    }
    // From offset 1, the length 69999 ends exactly at the last of the 70000 bytes.
    for (std::size_t length : {4095u, 4096u, 65536u, 69999u}) {
      EXPECT_EQ(block_crc32(path, data.data() + 1, length),
                block_crc32_bytewise(data.data() + 1, length))
          << length;
    }
  }
}

TEST(Base64, KnownValues) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"hello", "aGVsbG8="},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string(2, '\0'), "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The '?' is neither in the alphabet nor the padding, so a character left unwritten shows up
    // in the comparison.
    std::string text(base64_length(c.bytes.size()), '?');
    base64_encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                  text.data());
    EXPECT_EQ(text, c.text);
  }
}

TEST(Base64, EveryByteValueAndLengthMatchesThePlainArithmetic) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  all += testing::random_bytes(300, 3);
  // The lengths leave remainders of 0, 1 and 2 after whole groups of three; 556 is all of the
  // data, 256 + 300.
  for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 255u, 256u, 257u, 556u}) {
    std::string text(base64_length(length), '?');
    base64_encode(reinterpret_cast<const unsigned char*>(all.data()), length, text.data());
    EXPECT_EQ(text, testing::plain_base64(all.substr(0, length))) << length;
    EXPECT_EQ(testing::plain_unbase64(text), all.substr(0, length)) << length;
  }
}

TEST(Base64, ValuesTableKnowsOnlyTheAlphabet) {
  int known = 0;
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = kBase64Values[c];
    if (v == kBase64Skip) continue;
    ++known;
    // Mapping back to the same character means no two characters can share a value, so the count
    // below shows that none is missing.
    EXPECT_EQ(kBase64Alphabet[v], static_cast<char>(c));
  }
  EXPECT_EQ(known, 64);
  EXPECT_EQ(kBase64Values['='], kBase64Skip);
  EXPECT_EQ(kBase64Values['#'], kBase64Skip);
}

TEST(ReportError, Lines) {
  struct Case {
    ErrorLine error;
    std::uint32_t value;
    const char* line;
  };
  // The unknown-option message carries its own line feed and the formatter adds another, hence two
  // at its end.
  const Case cases[] = {
      {kCorruptedBlock, 7, "#ERROR 104 Corrupted block (7)\n"},
      {kInvalidBlockSize, 4294967295u, "#ERROR 102 Invalid block size (4294967295)\n"},
      {kUnknownOption, 'x', "#ERROR 302 Unknown option x\n\n"},
      {kOutOfMemory, 0, "#ERROR 1 Out of memory\n"},
      {kBlockSizeTooSmall, 0, "#ERROR 300 Invalid block size. It must be greater than 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::array<char, 128> line;
    std::size_t length = format_error_line(line, c.error.code, c.error.message, c.value);
    // The array starts uninitialised, so only the returned length, which leaves out the closing
    // NUL, bounds the text.
    EXPECT_EQ(std::string(line.data(), length), c.line);
  }
}

}  // namespace
}  // namespace quevencode
