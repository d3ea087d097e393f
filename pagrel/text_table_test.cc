#include "pagrel/text_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>

namespace pagrel {
namespace {

// Texts alike in the ways ids are: short, sharing prefixes, differing in one byte or in length,
// empty, holding zero bytes. Enough of them that some share their 32-bit hash.
std::string random_text(std::mt19937& random) {
  static const std::string kPieces[] = {
      "",  "main-content", "a", "method.", "impl-", std::string("\0", 1), "~2",
      ":", "section-",     "Z"};
  std::string text;
  int pieces = static_cast<int>(random() % 4);
  for (int k = 0; k < pieces; ++k) {
    text += kPieces[random() % std::size(kPieces)];
  }
  text += std::to_string(random() % 50000);
  if (random() % 8 == 0) text.push_back('\0');
  return text;
}

// The table agrees with a std::unordered_map through inserts, finds of texts in it and not in
// it, growth from empty and from a reserve, and truncation followed by more inserts.
TEST(TextTable, AgreesWithAMapThroughInsertsFindsAndTruncation) {
  struct Run {
    unsigned seed;
    std::size_t reserve;  // 0: grown from empty
    std::size_t truncate_at;
  };
  const Run runs[] = {{1, 0, 120000}, {2, 300000, 5}, {3, 0, 0}, {4, 17, 199999}};
  for (const Run& run : runs) {
    std::mt19937 random(run.seed);
    std::deque<std::string> store;  // keeps the texts' bytes in place
    std::unordered_map<std::string, std::uint32_t> reference;
    std::vector<const std::string*> order;
    TextTable table;
    if (run.reserve != 0) table.reserve(run.reserve);
    auto insert_some = [&](std::size_t count) {
      for (std::size_t k = 0; k < count; ++k) {
        const std::string& text = store.emplace_back(random_text(random));
        bool added = true;
        std::uint32_t number = table.insert(text, added);
        auto [it, fresh] = reference.emplace(text, static_cast<std::uint32_t>(order.size()));
        if (fresh) order.push_back(&text);
        ASSERT_EQ(added, fresh) << "seed " << run.seed << " text " << k;
        ASSERT_EQ(number, it->second) << "seed " << run.seed << " text " << k;
      }
    };
    auto check_all = [&] {
      ASSERT_EQ(table.size(), order.size());
      for (std::size_t k = 0; k < order.size(); ++k) {
        ASSERT_EQ(table.find(*order[k]), k) << "seed " << run.seed;
        ASSERT_EQ(table.text(static_cast<std::uint32_t>(k)), *order[k]);
      }
      for (int k = 0; k < 2000; ++k) {
        std::string absent = "absent" + std::to_string(k);
        ASSERT_EQ(table.find(absent), TextTable::kNone);
      }
    };
    insert_some(200000);
    check_all();
    table.truncate(run.truncate_at);
    std::size_t kept = std::min(run.truncate_at, order.size());
    for (std::size_t k = kept; k < order.size(); ++k) {
      ASSERT_EQ(table.find(*order[k]), TextTable::kNone) << "seed " << run.seed;
      reference.erase(*order[k]);
    }
    order.resize(kept);
    insert_some(50000);
    check_all();
  }
}

TEST(TextTable, AnEmptyTableFindsNothing) {
  TextTable table;
  EXPECT_EQ(table.find(""), TextTable::kNone);
  EXPECT_EQ(table.find("id"), TextTable::kNone);
  table.truncate(0);
  bool added = false;
  EXPECT_EQ(table.insert("", added), 0u);
  EXPECT_TRUE(added);
  EXPECT_EQ(table.find(""), 0u);
  EXPECT_EQ(table.find(std::string_view("\0", 1)), TextTable::kNone);
}

// The view kept for a new text is the one `keep` gives, and `keep` is called for new texts only,
// also when the table grows as the text is added.
TEST(TextTable, KeepsTheViewGivenForANewTextOnly) {
  std::deque<std::string> kept;
  int calls = 0;
  auto keep = [&](std::string_view text) {
    ++calls;
    return std::string_view(kept.emplace_back(text));
  };
  TextTable table;
  std::string scratch;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 1000; ++k) {
      scratch = "id-" + std::to_string(k);
      bool added = false;
      ASSERT_EQ(table.insert(scratch, added, keep), static_cast<std::uint32_t>(k));
      ASSERT_EQ(added, round == 0);
    }
  }
  EXPECT_EQ(calls, 1000);
  scratch = "overwritten";
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(table.text(static_cast<std::uint32_t>(k)).data(), kept[k].data());
    ASSERT_EQ(table.find("id-" + std::to_string(k)), static_cast<std::uint32_t>(k));
  }
}

}  // namespace
}  // namespace pagrel
