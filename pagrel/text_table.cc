/*
 * Finds texts by probing the slots, and grows or truncates by making the whole slot array again
 * from texts_, whose positions are the numbers the slots hold.
 */
#include "pagrel/text_table.h"

#include <functional>

namespace pagrel {

std::uint32_t TextTable::hash_of(std::string_view text) {
  std::size_t hash = std::hash<std::string_view>{}(text);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::size_t TextTable::probe(std::string_view text, std::uint32_t hash) const {
  if (slots_.empty()) return 0;
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  // The table is at most half full, so an empty slot ends the walk for a text that is not there.
  while (true) {
    const Slot& slot = slots_[at];
    if (slot.number == kNone || (slot.hash == hash && texts_[slot.number] == text)) return at;
    at = (at + 1) & mask;
  }
}

std::uint32_t TextTable::find(std::string_view text) const {
  if (slots_.empty()) return kNone;
  return slots_[probe(text, hash_of(text))].number;
}

void TextTable::place(std::uint32_t hash, std::uint32_t number) {
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].number != kNone) at = (at + 1) & mask;
  slots_[at] = {hash, number};
}

void TextTable::rebuild(std::size_t capacity) {
  slots_.assign(capacity, Slot{});
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    place(hash_of(texts_[k]), static_cast<std::uint32_t>(k));
  }
}

void TextTable::reserve(std::size_t count) {
  // Doubling from 16 keeps the size a power of two, as the masks need: 8 texts fit 16 slots, a
  // ninth needs 18 and gets 32.
  std::size_t capacity = slots_.empty() ? 16 : slots_.size();
  while (capacity < 2 * count) capacity *= 2;
  if (capacity != slots_.size()) rebuild(capacity);
  texts_.reserve(count);
}

void TextTable::truncate(std::size_t count) {
  if (count >= texts_.size()) return;
  texts_.resize(count);
  // Emptying single slots instead would leave gaps that stop a probe before a text placed further
  // on.
  rebuild(slots_.size());
}

}  // namespace pagrel
