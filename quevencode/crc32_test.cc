#include "quevencode/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "quevencode/test_support.h"

namespace quevencode {

// Test names and messages show a path by its name.
void PrintTo(CrcPath path, std::ostream* out) {
  *out << crc_path_name(path);
}

namespace {

struct Known {
  std::string bytes;
  std::uint32_t crc;
};
const Known kKnown[] = {
    {"", 0},
    {"123456789", 0xCBF43926u},  // the check value of CRC-32/ISO-HDLC
    {"a", 0xE8B7BE43u},
    {"hello", 907060870u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    {std::string(32, '\0'), 0x190A55ADu},
    {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    {std::string(100, 'x'), 0x5E0E5D8Fu},
};

// The table form, which defines the CRC, and the path the program takes.
TEST(BlockCrc32, KnownValues) {
  for (const auto& [bytes, crc] : kKnown) {
    EXPECT_EQ(block_crc32_bytewise(bytes.data(), bytes.size()), crc) << bytes;
    EXPECT_EQ(block_crc32(bytes.data(), bytes.size()), crc) << bytes;
  }
}

// Each path on its own; a path this processor lacks shows as skipped, with what it lacks (only
// the table needs nothing).
class CrcPathTest : public ::testing::TestWithParam<CrcPath> {
 protected:
  void SetUp() override {
    if (!crc_path_available(GetParam())) {
      GTEST_SKIP() << "no PCLMULQDQ with SSE4.1 on this processor";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, CrcPathTest, ::testing::ValuesIn(kCrcPaths),
                         [](const auto& info) { return std::string(crc_path_name(info.param)); });

TEST_P(CrcPathTest, KnownValues) {
  for (const auto& [bytes, crc] : kKnown) {
    EXPECT_EQ(block_crc32(GetParam(), bytes.data(), bytes.size()), crc) << bytes;
  }
}

// The carry-less fold takes 64 bytes at a time, then 16, and leaves the rest to the table. At
// every length and start alignment around those strides the path must agree with the
// byte-at-a-time table form.
TEST_P(CrcPathTest, AgreesWithTableForm) {
  std::string data = testing::random_bytes(70000, 7);
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; length <= 600; ++length) {
      const char* p = data.data() + start;
      ASSERT_EQ(block_crc32(GetParam(), p, length), block_crc32_bytewise(p, length))
          << start << "+" << length;
    }
  }
  for (std::size_t length : {4095u, 4096u, 65536u, 69999u}) {
    EXPECT_EQ(block_crc32(GetParam(), data.data() + 1, length),
              block_crc32_bytewise(data.data() + 1, length))
        << length;
  }
}

}  // namespace
}  // namespace quevencode
