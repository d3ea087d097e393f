// A table of texts kept elsewhere, numbered in the order they are added and found by their text.
// Open addressing with linear probing: each slot holds a text's hash and its number, so that a
// probe reads a text only when the hashes agree, and the table is one array with no allocation
// per text. It is never more than half full.
#ifndef PAGREL_TEXT_TABLE_H_
#define PAGREL_TEXT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pagrel {

class TextTable {
 public:
  // No text: what find gives for a text not in the table, and insert for one past the most texts.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // The most texts a table holds.
  static constexpr std::size_t kMaxTexts = kNone - 1;

  // The number of `text`, or kNone.
  std::uint32_t find(std::string_view text) const;
  // The number of `text`, added when new (the view is kept as it is: the caller keeps its bytes);
  // `added` tells whether it was. kNone, nothing added, when the table holds kMaxTexts already.
  std::uint32_t insert(std::string_view text, bool& added) {
    return insert(text, added, [](std::string_view same) { return same; });
  }
  // The same, the view that is kept being `keep(text)` (which gives the same bytes kept
  // elsewhere), called only when the text is added: one probe finds the text or its place.
  template <typename Keep>
  std::uint32_t insert(std::string_view text, bool& added, Keep&& keep) {
    added = false;
    std::uint32_t hash = hash_of(text);
    std::size_t at = probe(text, hash);
    if (!slots_.empty() && slots_[at].number != kNone) return slots_[at].number;
    if (texts_.size() >= kMaxTexts) return kNone;
    if (2 * (texts_.size() + 1) > slots_.size()) {
      reserve(texts_.size() + 1);
      at = probe(text, hash);
    }
    auto number = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(keep(text));
    slots_[at] = {hash, number};
    added = true;
    return number;
  }
  // The text numbered `number`; the reference stays valid until the next insert.
  const std::string_view& text(std::uint32_t number) const { return texts_[number]; }
  std::size_t size() const { return texts_.size(); }
  // Room for `count` texts without growing.
  void reserve(std::size_t count);
  // Forgets every text numbered `count` or more.
  void truncate(std::size_t count);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = kNone;  // kNone: empty
  };

  static std::uint32_t hash_of(std::string_view text);
  // The slot that holds `text`, else the empty slot where it would go; the table has slots.
  std::size_t probe(std::string_view text, std::uint32_t hash) const;
  // Puts the number in the first empty slot from its hash on.
  void place(std::uint32_t hash, std::uint32_t number);
  // A slot array of `capacity` (a power of two) holding every text's number.
  void rebuild(std::size_t capacity);

  std::vector<std::string_view> texts_;
  std::vector<Slot> slots_;
};

}  // namespace pagrel

#endif  // PAGREL_TEXT_TABLE_H_
