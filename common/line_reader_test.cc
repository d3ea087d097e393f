/*
 * Walks short byte strings to their end and compares the lines, each flattened into one string,
 * with a table. lines_of also checks index and has_next at each step, so a case lists only bytes
 * and lines.
 */
#include "common/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

// Each line as the reader gives it: "TEXT|WITH_END|complete or not|offset".
std::vector<std::string> lines_of(std::string_view bytes) {
  std::vector<std::string> lines;
  for (LineReader lines_read(bytes); !lines_read.at_end(); lines_read.next()) {
    EXPECT_EQ(lines_read.index(), lines.size());
    // With "a\nbc", 0 + 2 < 4 holds on the first line, so another follows; on the second, 2 + 2 <
    // 4 fails.
    EXPECT_EQ(lines_read.has_next(),
              lines_read.offset() + lines_read.with_end().size() < bytes.size());
    lines.push_back(std::string(lines_read.text()) + "|" + std::string(lines_read.with_end()) +
                    "|" + (lines_read.complete() ? "complete" : "cut") + "|" +
                    std::to_string(lines_read.offset()));
  }
  return lines;
}

TEST(LineReader, LinesWithAndWithoutTheirEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // The NUL case passes explicit lengths, since a string built from the literal alone would stop
  // at its first NUL; 5 keeps the last one too.
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "a b\n", {"a b|a b\n|complete|0"}},
      {"the last line without its LF", "a\nbc", {"a|a\n|complete|0", "bc|bc|cut|2"}},
      {"empty lines", "\n\n", {"|\n|complete|0", "|\n|complete|1"}},
      {"a CR before the LF, or at the end of the bytes, is part of the end",
       "a\r\n\r\nb\r",
       {"a|a\r\n|complete|0", "|\r\n|complete|3", "b|b\r|cut|5"}},
      {"a CR alone ends no line", "a\rb\n", {"a\rb|a\rb\n|complete|0"}},
      {"NUL bytes are bytes of their line",
       std::string("a\0b\n\0", 5),
       {std::string("a\0b|a\0b\n|complete|0", 19), std::string("\0|\0|cut|4", 9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.bytes), c.lines);
  }
}

}  // namespace
}  // namespace common
