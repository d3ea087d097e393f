/*
 * Checks error lines character for character by formatting table entries into a buffer, so nothing
 * has to be captured from standard error.
 */
#include "quevencode/block_format.h"

#include <gtest/gtest.h>

#include <string>

#include "quevencode/test_support.h"

namespace quevencode {
namespace {

TEST(ReportError, Lines) {
  struct Case {
    ErrorLine error;
    std::uint32_t value;
    const char* line;
  };
  // The cases cover a number, the largest 32-bit value with its ten digits, a character, and
  // messages that ignore the value. The kUnknownOption message brings its own line feed, so its
  // line ends in two.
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
    EXPECT_EQ(std::string(line.data(), length), c.line);
  }
}

}  // namespace
}  // namespace quevencode
