// The Base64 of the format, and the block-body forms checked against plain per-character ones on
// random input: every path must give the same text, the same bytes, the same count and stop at
// the same '#'.
#include "quevencode/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quevencode/test_support.h"

namespace quevencode {

// Test names and messages show a path by its name.
void PrintTo(Base64Path path, std::ostream* out) {
  *out << base64_path_name(path);
}

namespace {

// Each path on its own; a path this processor lacks shows as skipped, with what it lacks (only
// the portable one needs nothing).
class Base64PathTest : public ::testing::TestWithParam<Base64Path> {
 protected:
  void SetUp() override {
    if (!base64_path_available(GetParam())) GTEST_SKIP() << "no AVX2 on this processor";
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, Base64PathTest, ::testing::ValuesIn(kBase64Paths),
                         [](const auto& info) {
                           return std::string(base64_path_name(info.param));
                         });

// The body as the encoder wrote it one line at a time: the whole text, then line_length
// characters and an LF at a time.
std::string reference_body(const std::vector<unsigned char>& bytes, std::size_t line_length) {
  std::string text(base64_length(bytes.size()), '\0');
  base64_encode(bytes.data(), bytes.size(), text.data());
  std::string body;
  for (std::size_t pos = 0; pos < text.size(); pos += line_length) {
    body += text.substr(pos, line_length);
    body += '\n';
  }
  return body;
}

// What the decoder made of a body one character at a time.
struct Decoded {
  std::vector<unsigned char> bytes;  // the first `stored` bytes of the block
  std::size_t stop = 0;  // where the body ended: the '#', after the line end, or the text's end
};

Decoded reference_decode(const std::string& text, std::size_t length) {
  Decoded d;
  std::uint32_t group = 0;
  int values = 0;
  auto store = [&](std::uint32_t byte) {
    if (d.bytes.size() < length) d.bytes.push_back(static_cast<unsigned char>(byte));
  };
  // Once these many alphabet characters have come, the block is complete and the end of the
  // line closes the body.
  const std::size_t needed = length / 3 * 4 + (length % 3 != 0 ? length % 3 + 1 : 0);
  std::size_t taken = 0;
  for (; d.stop < text.size(); ++d.stop) {
    unsigned char c = static_cast<unsigned char>(text[d.stop]);
    if (c == '#') break;
    if (c == '\n' && taken >= needed) {
      ++d.stop;
      break;
    }
    std::uint8_t v = kBase64Values[c];
    if (v == kBase64Skip || taken >= needed) continue;
    ++taken;
    group = group << 6 | v;
    if (++values == 4) {
      store(group >> 16);
      store((group >> 8) & 0xFF);
      store(group & 0xFF);
      group = 0;
      values = 0;
    }
  }
  if (values >= 2) {
    group <<= 6 * (4 - values);
    store(group >> 16);
    if (values == 3) store((group >> 8) & 0xFF);
  }
  return d;
}

// Decodes `text` with `path`, handing it over in pieces of the given sizes (the last size
// repeats). Each piece is copied into storage of its exact size, and the block has exactly
// `length` bytes, so a read or write out of bounds shows under the address sanitizer.
Decoded fast_decode(Base64Path path, const std::string& text, std::size_t length,
                    const std::vector<std::size_t>& pieces) {
  std::vector<unsigned char> block(length);
  Base64BodyDecoder body(path);
  body.start(block.data(), length);
  Decoded d;
  std::size_t piece = 0;
  while (d.stop < text.size()) {
    std::size_t size = std::min(pieces[std::min(piece++, pieces.size() - 1)], text.size() - d.stop);
    std::vector<unsigned char> chunk(text.begin() + static_cast<std::ptrdiff_t>(d.stop),
                                     text.begin() + static_cast<std::ptrdiff_t>(d.stop + size));
    const unsigned char* stop = body.feed(chunk.data(), chunk.data() + size);
    d.stop += static_cast<std::size_t>(stop - chunk.data());
    if (stop != chunk.data() + size || body.ended()) break;
  }
  std::size_t stored = body.finish();
  d.bytes.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(stored));
  return d;
}

std::vector<unsigned char> random_bytes(std::mt19937& rng, std::size_t count) {
  std::vector<unsigned char> bytes(count);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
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
    EXPECT_EQ(kBase64Alphabet[v], static_cast<char>(c));
  }
  EXPECT_EQ(known, 64);
  EXPECT_EQ(kBase64Values['='], kBase64Skip);
  EXPECT_EQ(kBase64Values['#'], kBase64Skip);
}

TEST(Base64Body, LengthCountsTextAndLineEnds) {
  struct Case {
    std::size_t count, line_length, length;
  };
  const Case cases[] = {{0, 77, 0},   {1, 77, 5},   {3, 4, 5},        {4, 4, 10},
                        {57, 76, 77}, {58, 76, 82}, {4096, 77, 5535}, {2, 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " bytes, lines of " << c.line_length);
    EXPECT_EQ(base64_body_length(c.count, c.line_length), c.length);
  }
}

// The path writes the body the line-at-a-time encoder wrote, for block sizes around the vector
// width and the piece size, and line lengths that do and do not divide the text.
TEST_P(Base64PathTest, EncodeMatchesLineAtATime) {
  const Base64Path path = GetParam();
  std::mt19937 rng(20);
  std::vector<std::size_t> sizes = {1,  2,  3,  4,  5,  11, 12,   13,    15,    16,    17,   23,
                                    24, 27, 28, 29, 47, 48, 4096, 12287, 12288, 12289, 36867};
  for (int i = 0; i < 60; ++i) sizes.push_back(1 + rng() % 5000);
  const std::size_t line_lengths[] = {1, 2, 3, 4, 5, 16, 64, 76, 77, 78, 1000, 100000};
  for (std::size_t size : sizes) {
    std::vector<unsigned char> bytes = random_bytes(rng, size);
    std::size_t line_length = line_lengths[rng() % std::size(line_lengths)];
    std::string expected = reference_body(bytes, line_length);
    ASSERT_EQ(base64_body_length(size, line_length), expected.size());
    SCOPED_TRACE(::testing::Message() << size << " bytes, lines of " << line_length);
    std::vector<char> out(expected.size());
    ASSERT_EQ(encode_base64_body(path, bytes.data(), size, line_length, out.data()),
              expected.size());
    ASSERT_EQ(std::string(out.begin(), out.end()), expected);
  }
}

// Characters that are not part of the alphabet, as they come in real streams and worse.
char noise(std::mt19937& rng) {
  static const char kNoise[] = "\n\n\n\r= \t=-_.,:;!?*@%&()[]{}<>\"'\\~|^$";
  switch (rng() % 4) {
    case 0:
      return static_cast<char>(0x80 + rng() % 128);
    case 1:
      return static_cast<char>(rng() % 32);
    default:
      return kNoise[rng() % (sizeof kNoise - 1)];
  }
}

// A body as it may arrive: the encoder's lines with noise spread in at some density, sometimes
// cut short or with characters of the alphabet lost, sometimes followed by a '#' line.
std::string random_body(std::mt19937& rng, std::size_t& length) {
  std::size_t size = rng() % 4 == 0 ? rng() % 40 : rng() % 9000;
  std::vector<unsigned char> bytes = random_bytes(rng, size);
  std::string clean = reference_body(bytes, 1 + rng() % 100);
  static const unsigned kNoiseIn1000[] = {0, 0, 1, 10, 100, 500, 750};
  unsigned density = kNoiseIn1000[rng() % std::size(kNoiseIn1000)];
  bool crlf = rng() % 4 == 0;
  std::string text;
  for (char c : clean) {
    while (rng() % 1000 < density) text += noise(rng);
    if (c == '\n' && crlf) text += '\r';
    // A character lost on the way, so that groups run across lines differently.
    if (c != '\n' && rng() % 200 == 0) continue;
    text += c;
  }
  if (rng() % 3 == 0) text.resize(rng() % (text.size() + 1));
  if (rng() % 2 == 0) {
    std::size_t at = rng() % (text.size() + 1);
    text.insert(at, "#BLOCK 2 3 4\nQUJD\n");
  }
  // The block length is usually right, sometimes short of the body or beyond it.
  switch (rng() % 4) {
    case 0:
      length = 1 + rng() % (size + 5);
      break;
    case 1:
      length = size + 1 + rng() % 10;
      break;
    default:
      length = std::max<std::size_t>(size, 1);
  }
  return text;
}

TEST_P(Base64PathTest, DecodeMatchesCharacterAtATime) {
  std::mt19937 rng(2020);
  const std::vector<std::vector<std::size_t>> piece_plans = {
      {1u << 20}, {1, 2, 3, 1, 5, 8, 13, 200}, {7, 64, 3, 1000},
      {65536},    {4095, 4097, 1, 4096},       {31, 33, 63, 65, 129}};
  for (int i = 0; i < 300; ++i) {
    std::size_t length = 0;
    std::string text = random_body(rng, length);
    Decoded expected = reference_decode(text, length);
    const auto& pieces = piece_plans[rng() % piece_plans.size()];
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << ", " << text.size() << " characters, length " << length);
    Decoded got = fast_decode(GetParam(), text, length, pieces);
    ASSERT_EQ(got.stop, expected.stop);
    ASSERT_EQ(got.bytes.size(), expected.bytes.size());
    ASSERT_TRUE(got.bytes == expected.bytes);
  }
}

// The cases that decide a block's fate, written out: what each body yields and where it ends.
TEST_P(Base64PathTest, DecodeEdgeCases) {
  struct Case {
    const char* text;
    std::size_t length;
    const char* bytes;
    std::size_t stop;
  };
  const Case cases[] = {
      {"", 3, "", 0},
      {"#BLOCK", 3, "", 0},
      {"QUJD\n", 3, "ABC", 5},
      {"QU\nJD\r\n#", 3, "ABC", 7},
      {"Q=U=J=D=", 3, "ABC", 8},
      {"QUJDRA==\n", 4, "ABCD", 9},
      {"QUJDRA==\n", 3, "ABC", 9},
      {"QUJDRA\n#x", 6, "ABCD", 7},
      {"QUJDREU\n", 5, "ABCDE", 8},
      {"QUJDR\n", 4, "ABC", 6},
      {"QUJD QUJD QUJD QUJD QUJD QUJD QUJD QUJD QUJD#QUJD", 2, "AB", 44},
      {"QUJD\xff\x80QUJD\x01QUJD\n\nQUJD\n# QUJD", 12, "ABCABCABCABC", 22},
      // The line that completes the block ends its body: what follows is no longer read as
      // part of it, and the decoder need not wait for it.
      {"QUJD\nQUJD\n#", 3, "ABC", 5},
      {"QUJDRA\nQUJD\n", 4, "ABCD", 7},
      {"QUJDREU=\r\nxx#BLOCK", 5, "ABCDE", 10},
      {"QUJ\nD\n", 3, "ABC", 6},
      {"QUJD", 3, "ABC", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Decoded got = fast_decode(GetParam(), c.text, c.length, {1u << 20});
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), c.bytes);
    EXPECT_EQ(got.stop, c.stop);
  }
}

// Long clean bodies, so that every vector loop runs for many windows, decode to the bytes they
// were made from whatever the line length.
TEST_P(Base64PathTest, RoundTripsLongBlocks) {
  std::mt19937 rng(7);
  const std::size_t line_lengths[] = {1, 4, 76, 77, 4096};
  for (std::size_t line_length : line_lengths) {
    std::vector<unsigned char> bytes = random_bytes(rng, 100000 + rng() % 64);
    std::string body = reference_body(bytes, line_length) + "#BLOCK";
    SCOPED_TRACE(::testing::Message() << "lines of " << line_length);
    Decoded got = fast_decode(GetParam(), body, bytes.size(), {65536});
    EXPECT_EQ(got.stop, body.size() - 6);
    EXPECT_TRUE(got.bytes == bytes);
  }
}

}  // namespace
}  // namespace quevencode
