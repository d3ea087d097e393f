#include "kintor/chars.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kintor {
namespace {

struct Split {
  std::vector<std::string> words;
  size_t stop;  // offset where the scan stopped: the first '!' (with bang) or the end
};

// What split_words must find, byte by byte.
Split reference(std::string_view text, bool bang) {
  Split split{{}, text.size()};
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    if (bang && text[i] == '!') {
      split.stop = i;
      break;
    }
    if (is_blank(text[i])) {
      if (!word.empty()) split.words.push_back(word);
      word.clear();
    } else {
      word += text[i];
    }
  }
  if (!word.empty()) split.words.push_back(word);
  return split;
}

// split_words over `text` placed at `offset` in a buffer that ends `slack` bytes after it.
Split split(std::string_view text, bool bang, size_t offset, size_t slack) {
  std::string buffer(offset, 'x');
  buffer += text;
  buffer.append(slack, 'y');
  const char* begin = buffer.data() + offset;
  const char* end = begin + text.size();
  Split result{{}, 0};
  const char* stop =
      split_words(begin, end, buffer.data() + buffer.size(), bang, [&](std::string_view w) {
        result.words.emplace_back(w);
        return true;
      });
  result.stop = static_cast<size_t>(stop - begin);
  return result;
}

TEST(SplitWords, FindsTheWordsAndTheCommentWhereverTheWindowsFall) {
  const std::string long_word(70, 'w');
  const std::string cases[] = {
      "",
      "   ",
      "CT1 CT2  222.500     1.5380 ! ALLOW ALI",
      "\tHA\v HA \f0.0\r",
      "a!b c",
      "!comment only",
      "word\nstill-the-same-word next",
      std::string(63, ' ') + "x y",
      std::string(64, ' ') + "x",
      std::string(62, ' ') + "ab cd",
      long_word + " " + long_word,
      std::string(63, 'a') + "!" + "b",
      std::string(64, 'a') + "!" + "b",
      std::string(130, ' '),
  };
  for (const std::string& text : cases) {
    for (bool bang : {false, true}) {
      SCOPED_TRACE("'" + text + "' bang " + std::to_string(bang));
      const Split want = reference(text, bang);
      // Far from the end of what may be read, and right at it.
      for (size_t slack : {0, 1, 63, 64, 100}) {
        const Split got = split(text, bang, 3, slack);
        EXPECT_EQ(got.words, want.words) << "slack " << slack;
        EXPECT_EQ(got.stop, want.stop) << "slack " << slack;
      }
    }
  }
}

TEST(SplitWords, AgreesWithAByteByByteScanOnRandomText) {
  const char alphabet[] = {' ', ' ', ' ', '\t', '\r', '\f', '\v',
                           'a', 'B', '1', '.',  '-',  '!',  '\n'};
  std::mt19937 random(12345);
  for (int round = 0; round < 4000; ++round) {
    const size_t size = random() % 200;
    std::string text;
    for (size_t i = 0; i < size; ++i) text += alphabet[random() % sizeof alphabet];
    const bool bang = random() % 2 == 0;
    const Split want = reference(text, bang);
    const Split got = split(text, bang, random() % 70, random() % 70);
    ASSERT_EQ(got.words, want.words) << "'" << text << "'";
    ASSERT_EQ(got.stop, want.stop) << "'" << text << "'";
  }
}

TEST(SplitWords, StopsAsSoonAsTheCallerHasEnough) {
  const std::string text = std::string(60, ' ') + "one two three four";
  std::vector<std::string> seen;
  const bool all = for_each_word(text, text.data() + text.size(), [&](std::string_view w) {
    seen.emplace_back(w);
    return seen.size() < 2;
  });
  EXPECT_FALSE(all);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(IsNumber, PlainAndExponentNumbersWhereverTheTextEnds) {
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
  };
  for (const auto& [word, want] : cases) {
    SCOPED_TRACE("'" + word + "'");
    EXPECT_EQ(is_number(word), want);
    // Right at the end of what may be read, and well inside it, with number-like bytes after.
    for (size_t slack : {0, 5, 16}) {
      const std::string buffer = word + std::string(slack, '7');
      const std::string_view in(buffer.data(), word.size());
      EXPECT_EQ(is_number_within(in, buffer.data() + buffer.size()), want) << "slack " << slack;
    }
  }
}

TEST(IsNumber, TheQuickTestAgreesWithTheByteByByteOneOnRandomWords) {
  const char alphabet[] = {'0', '1', '9', '.', '.', '+', '-', 'e', 'D', 'x', '!', ' '};
  std::mt19937 random(2024);
  for (int round = 0; round < 20000; ++round) {
    std::string buffer;
    const size_t size = random() % 24;
    for (size_t i = 0; i < size + 16; ++i) buffer += alphabet[random() % sizeof alphabet];
    const std::string_view word(buffer.data(), size);
    ASSERT_EQ(is_number_within(word, buffer.data() + buffer.size()), is_number(word))
        << "'" << word << "'";
  }
}

}  // namespace
}  // namespace kintor
