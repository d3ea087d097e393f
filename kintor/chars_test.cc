/*
 * Checks the word splitters and the number test against tables of expected results, and the two
 * splitters against each other. The callbacks copy each word into a string and steer the splitter
 * by what they return: true asks for the next word, false ends the call.
 */
#include "kintor/chars.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kintor {
namespace {

TEST(SplitWords, FindsTheWordsAndWhereTheCommentStarts) {
  struct Case {
    std::string text;
    bool stop_at_bang;
    std::vector<std::string> words;
    // The expected return value. In the CT1 row the last word covers offsets 21 to 26 and a blank
    // is at 27, so the '!' is at 28; in "a!b c" with the flag false the '!' belongs to a word and
    // the size, 5, comes back.
    size_t stop;
  };
  const Case cases[] = {
      {"", true, {}, 0},
      {"   ", true, {}, 3},
      {"CT1 CT2  222.500     1.5380 ! ALLOW ALI", true, {"CT1", "CT2", "222.500", "1.5380"}, 28},
      {"\tHA\v HA \f0.0\r", true, {"HA", "HA", "0.0"}, 13},
      {"a!b c", true, {"a"}, 1},
      {"a!b c", false, {"a!b", "c"}, 5},
      {"!comment only", true, {}, 0},
      {"  - ! a lone mark", true, {"-"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    std::vector<std::string> words;
    const size_t stop = split_words(c.text, c.stop_at_bang, [&](std::string_view w) {
      words.emplace_back(w);
      return true;
    });
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(stop, c.stop);
  }
}

TEST(SplitWords, StopsAsSoonAsTheCallerHasEnough) {
  std::vector<std::string> words;
  split_words("one two three four", false, [&](std::string_view w) {
    words.emplace_back(w);
    // False once the second word is stored, so "three" is never handed over.
    return words.size() < 2;
  });
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two"}));
}

// The words found 64 bytes at a time are those found byte by byte, wherever a word, a run of
// blanks or a '!' meets the end of a block; and the text after the line, which may be read, adds
// nothing.
TEST(SplitWords, BlocksAgreeWithBytes) {
  std::vector<std::string> lines = {
      "x", "!", "a ! b", std::string(63, ' ') + "!x", std::string(200, 'w'), std::string(130, ' ')};
  // Offsets around the block ends at 64 and 128. After 63 a's the '!' is the last byte of the
  // first block; after 64 it opens the second, and the word before it has to be carried over.
  for (size_t at : {62, 63, 64, 65, 127, 128, 129}) {
    lines.push_back(std::string(at, ' ') + "word next");
    lines.push_back(std::string(at, 'a') + " b\t\tc");
    lines.push_back(std::string(at, 'a') + "!tail words");
    lines.push_back("lead " + std::string(at, '\v') + "x\ry\fz");
  }
  for (const std::string& line : lines) {
    for (bool stop_at_bang : {true, false}) {
      SCOPED_TRACE("'" + line + "' " + (stop_at_bang ? "stop at !" : "! is a letter"));
      // With 1 or 2 the callback may stop early, and both splitters must then return the end of
      // the last word taken; SIZE_MAX lets the line run out.
      for (size_t limit : {size_t{1}, size_t{2}, SIZE_MAX}) {
        std::vector<std::string> bytewise, blocks;
        const size_t bytewise_stop = split_words_bytewise(line, stop_at_bang, [&](auto w) {
          bytewise.emplace_back(w);
          return bytewise.size() < limit;
        });
        // The line is followed by more text, which must not be taken for part of it.
        const std::string text = line + "\nnext line ! words\n";
        const size_t blocks_stop =
            split_words(std::string_view(text).substr(0, line.size()), stop_at_bang, [&](auto w) {
              blocks.emplace_back(w);
              return blocks.size() < limit;
            });
        EXPECT_EQ(blocks, bytewise);
        EXPECT_EQ(blocks_stop, bytewise_stop);
      }
    }
  }
}

// Only the shape counts, not the length: 17 digits pass, while "1234567890.1234.5" fails at its
// second point and "1E+" for want of an exponent digit.
TEST(IsNumber, PlainAndExponentNumbersOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"1", true},
      {"-0.00080", true},
      {"+1.", true},
      {".5", true},
      {"-.5", true},
      {"340.000", true},
      {"1.0E-05", true},
      {"2.5d3", true},
      {"1.0D+00", true},
      {"1234567890123456", true},
      {"12345678901234567.5", true},
      {"", false},
      {"+", false},
      {"-", false},
      {".", false},
      {"+.", false},
      {"1.2.3", false},
      {"1-2", false},
      {"--1", false},
      {"1e", false},
      {"1E+", false},
      {"CT2", false},
      {"1a", false},
      {"0x10", false},
      {"1.5!", false},
      {"12345678901234.+", false},
      {"1234567890123456.", true},
      {"12345678901234567", true},
      {"-123456789012345", true},
      {"-1234567890.12345", true},
      {"1234567890.1234.5", false},
  };
  for (const auto& [word, want] : cases) {
    SCOPED_TRACE("'" + word + "'");
    EXPECT_EQ(is_number(word), want);
  }
}

}  // namespace
}  // namespace kintor
