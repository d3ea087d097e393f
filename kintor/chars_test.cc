/*
 * Checks word splitting and the number test with tables of inputs and expected results. Each table
 * row runs under a trace that quotes its text, so a failure names the row. The splitter hands out
 * views, and the callbacks copy them into strings before comparing.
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
    size_t stop;
  };
  // The stop is an offset into the text: in the bond line the '!' is byte 28, after 1.5380 in
  // bytes 21 to 26 and a blank. Without a '!' that counts, it is the text's size, trailing blanks
  // included.
  const Case cases[] = {
      {"", true, {}, 0},
      {"   ", true, {}, 3},
      {"CT1 CT2  222.500     1.5380 ! ALLOW ALI", true, {"CT1", "CT2", "222.500", "1.5380"}, 28},
      {"\tHA\v HA \f0.0\r", true, {"HA", "HA", "0.0"}, 13},
      {"a!b c", true, {"a"}, 1},
      {"a!b c", false, {"a!b", "c"}, 5},
      {"!comment only", true, {}, 0},
      {"  - ! a lone mark", true, {"-"}, 4},
      {std::string(200, 'w') + "\t" + std::string(70, ' ') + "x!",
       true,
       {std::string(200, 'w'), "x"},
       272},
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

// The word for which the callback returns false has already been taken, so "two" is in the result
// and "three" is not.
TEST(SplitWords, StopsAsSoonAsTheCallerHasEnough) {
  std::vector<std::string> words;
  split_words("one two three four", false, [&](std::string_view w) {
    words.emplace_back(w);
    return words.size() < 2;
  });
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two"}));
}

// A point needs a digit on at least one side, and an exponent needs digits of its own: "+1." and
// ".5" pass, "+." and "1E+" fail.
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
