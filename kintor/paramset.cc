#include "kintor/paramset.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "kintor/chars.h"

namespace kintor {
namespace {

const char* const kSectionNames[kSectionCount] = {
    "MASS", "BOND", "ANGLE", "DIHEDRAL", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
};

// -1, 0 or 1 as `a` sorts before, with or after `b`, both read in upper case.
int compare_upper(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename Words>
std::string join(const Words& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Same numbers, read as numbers: 1.0 and 1.00 are the same value, so no note is due.
template <typename Words>
bool same_values(const Words& a, const Words& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    double x = 0, y = 0;
    if (!parse_number(a[i], &x) || !parse_number(b[i], &y) || x != y) return false;
  }
  return true;
}

std::string file_name(const ParamSet& set, std::uint32_t source) {
  return source < set.files.size() ? set.files[source] : std::string();
}

// Makes room in `list` for one more item, so that the next push_back cannot fail: a journal
// must hold every change it is told of, also when memory runs out right after the change.
template <typename List>
void make_room(List& list) {
  if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, 2 * list.capacity()));
}

// Replaces term `term` of `group` by `entry`, remembering the earlier value when it differs. A CMAP
// grid is too long for a note, so the note only names where the earlier grid came from.
void replace_entry(ParamSet& set, Section section, Group& group, size_t term, Entry&& entry,
                   Journal* journal) {
  Entry& old = group[term];
  Fields before = old.fields(), after = entry.fields();
  Widths& widths = set.tables[section].widths;
  if (widths.exact && widths.may_shrink(before, after)) widths.exact = false;
  if (!same_values(before.values(), after.values()) || !same_values(old.grid(), entry.grid())) {
    std::string was = section == kCmap ? "an earlier grid" : join(before.values());
    entry.more().replaced = "! value from " + file_name(set, entry.source) + ", replacing " + was +
                            " from " + file_name(set, old.source);
  } else if (entry.replaced().empty() && !old.replaced().empty()) {
    // A journal keeps the earlier entry whole, so the note is copied instead of taken.
    if (journal != nullptr) {
      entry.more().replaced = old.replaced();
    } else {
      entry.more().replaced = std::move(old.more().replaced);
    }
  }
  if (journal != nullptr) {
    make_room(journal->replaced);
    journal->replaced.push_back({&group, term, std::move(old)});
  }
  old = std::move(entry);
}

void insert(ParamSet& set, Section section, std::string_view key, Entry&& entry, Journal* journal,
            const Fields* words) {
  Table& table = set.tables[section];
  if (words == nullptr) {
    table.widths.exact = false;
  } else if (table.widths.exact) {
    table.widths.widen(*words);
  }
  const std::uint32_t hash = hash_key(key);
  Group* found = table.find(section, key, hash);
  if (found == nullptr) {
    table.add(hash).first = std::move(entry);
    return;
  }
  Group& group = *found;
  if (section == kDihedrals) {
    // Terms of one dihedral stand side by side; one with a new periodicity joins them, one with
    // a known periodicity replaces that term only.
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i].periodicity == entry.periodicity) {
        replace_entry(set, section, group, i, std::move(entry), journal);
        return;
      }
    }
    if (journal != nullptr) make_room(journal->added_terms);
    group.push_back(std::move(entry));
    if (journal != nullptr) journal->added_terms.push_back(&group);
    return;
  }
  replace_entry(set, section, group, 0, std::move(entry), journal);
}

// The key of the entries of `group`.
void group_key(Section section, const Group& group, std::string* key) {
  Fields f = group.first.fields();
  entry_key(section, f.types(), key);
}

}  // namespace

std::uint32_t hash_key(std::string_view key) {
  // FNV-1a: keys are short upper-case words.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void Entry::set_text(std::string_view data, std::string_view comment) {
  constexpr size_t kLimit = UINT32_MAX;
  if (data.size() > kLimit) throw std::length_error("parameter line too long");
  begin_ = data.data();
  length_ = static_cast<std::uint32_t>(data.size());
  comment_length_ = 0;
  if (extra) extra->comment = {};
  if (comment.empty()) return;
  if (comment.data() < data.data()) {
    more().comment = comment;
    return;
  }
  if (comment.size() >= (1u << 24)) throw std::length_error("comment too long");
  comment_length_ = static_cast<std::uint32_t>(comment.size()) & 0xffffffu;
}

void Widths::widen(const Fields& fields) {
  if (count != 0 && type_count != fields.type_count) exact = false;
  type_count = fields.type_count;
  count = std::max<size_t>(count, fields.count);
  for (size_t i = 0; i < fields.count; ++i) word[i] = std::max(word[i], fields.word[i].size());
}

bool Widths::may_shrink(const Fields& before, const Fields& after) const {
  // The words of `after` are in already; only a place where `before` alone reached the width
  // may now be too wide.
  if (before.count == count && after.count < count) return true;
  for (size_t i = 0; i < before.count; ++i) {
    if (before.word[i].size() == word[i] && (i >= after.count || after.word[i].size() < word[i])) {
      return true;
    }
  }
  return false;
}

Text::~Text() {
  if (mapped_) munmap(const_cast<char*>(view_.data()), view_.size());
}

Group* Table::find(Section section, std::string_view key, std::uint32_t hash) {
  if (slots.empty()) return nullptr;
  const size_t mask = slots.size() - 1;
  // One buffer for the keys made while looking: the library is used from one thread.
  static std::string stored;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0) return nullptr;
    Group& group = groups[slots[i] - 1];
    if (group.hash != hash) continue;
    group_key(section, group, &stored);
    if (stored == key) return &group;
  }
}

void Table::truncate(size_t count) {
  if (count >= groups.size()) return;
  groups.truncate(count);
  std::fill(slots.begin(), slots.end(), 0);
  const size_t mask = slots.size() - 1;
  for (size_t g = 0; g < groups.size(); ++g) {
    size_t i = groups[g].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(g + 1);
  }
}

void Table::reserve(size_t count) {
  const size_t needed = groups.size() + count;
  // At most half the slots are taken, so that a probe ends soon.
  if (2 * needed <= slots.size()) return;
  size_t size = 16;
  while (size < 2 * needed) size *= 2;
  slots.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t g = 0; g < groups.size(); ++g) {
    size_t i = groups[g].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(g + 1);
  }
}

Group& Table::add(std::uint32_t hash) {
  reserve(1);
  Group& group = groups.emplace_back();
  group.hash = hash;
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = static_cast<std::uint32_t>(groups.size());
  return group;
}

bool split_fields(std::string_view text, Fields* fields) {
  std::array<std::string_view, kMaxFields> words;
  size_t count = 0;
  const bool fits = for_each_word(text, [&words, &count](std::string_view word) {
    if (count == kMaxFields) return false;
    words[count++] = word;
    return true;
  });
  fields->word = words;
  fields->count = static_cast<std::uint8_t>(count);
  return fits;
}

Fields Entry::fields() const {
  Fields f;
  if (extra && !extra->words.empty()) {
    for (auto w : extra->words) f.word[f.count++] = w;
  } else {
    split_fields(data(), &f);
  }
  f.type_count = static_cast<std::uint8_t>(type_count);
  return f;
}

bool parse_number(std::string_view text, double* value) {
  if (!is_number(text)) return false;
  if (value != nullptr) {
    // strtod knows no Fortran 'D' exponent.
    std::string plain(text);
    for (char& c : plain) {
      if (c == 'd' || c == 'D') c = 'e';
    }
    *value = std::strtod(plain.c_str(), nullptr);
  }
  return true;
}

bool parse_integer(std::string_view text, long* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text.size() - i > 9) return false;
  long n = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    n = n * 10 + (text[i] - '0');
  }
  if (value != nullptr) *value = negative ? -n : n;
  return true;
}

void entry_key(Section section, std::span<const std::string_view> types, std::string* key) {
  key->clear();
  if (types.empty()) return;
  // HBOND pairs are donor then acceptor, and an atom's own parameters have one type: neither
  // reads the same backwards.
  bool backwards = false;
  if (section != kHbond && section != kAtoms && section != kNonbonded) {
    for (size_t i = 0, j = types.size() - 1; i < j; ++i, --j) {
      int order = compare_upper(types[j], types[i]);
      if (order != 0) {
        backwards = order < 0;
        break;
      }
    }
  }
  // Written in place, and into a buffer on the stack when it fits: a key is made for every
  // entry read.
  size_t size = types.size() - 1;
  for (auto t : types) size += t.size();
  std::array<char, 128> buffer;
  if (size > buffer.size()) key->resize(size);
  char* const begin = size > buffer.size() ? key->data() : buffer.data();
  char* out = begin;
  for (size_t k = 0; k < types.size(); ++k) {
    std::string_view t = types[backwards ? types.size() - 1 - k : k];
    if (k > 0) *out++ = ' ';
    for (char c : t) *out++ = upper(c);
  }
  if (begin == buffer.data()) key->assign(buffer.data(), size);
}

void add_entry(ParamSet& set, Section section, std::string_view key, Entry&& entry,
               Journal* journal, const Fields* words) {
  insert(set, section, key, std::move(entry), journal, words);
}

void open_journal(const ParamSet& set, Journal* journal) {
  *journal = Journal();
  for (int s = 0; s < kSectionCount; ++s) journal->groups[s] = set.tables[s].groups.size();
  journal->files = set.files.size();
  journal->texts = set.texts.size();
  journal->raw = set.raw.size();
  journal->nonbonded_options = set.nonbonded_options;
  journal->hbond_options = set.hbond_options;
}

void roll_back(ParamSet& set, Journal& journal) {
  // Newest first: an entry replaced twice gets its first value back last.
  for (auto r = journal.replaced.rbegin(); r != journal.replaced.rend(); ++r) {
    (*r->group)[r->term] = std::move(r->old);
  }
  for (auto g = journal.added_terms.rbegin(); g != journal.added_terms.rend(); ++g) {
    (*g)->others->pop_back();
  }
  for (int s = 0; s < kSectionCount; ++s) {
    set.tables[s].truncate(journal.groups[s]);
    // The widths may still count entries that are gone now.
    set.tables[s].widths.exact = false;
  }
  while (set.files.size() > journal.files) set.files.pop_back();
  while (set.texts.size() > journal.texts) set.texts.pop_back();
  while (set.raw.size() > journal.raw) set.raw.pop_back();
  set.nonbonded_options.swap(journal.nonbonded_options);
  set.hbond_options.swap(journal.hbond_options);
  journal = Journal();
}

void add_entry(ParamSet& set, Section section, Entry&& entry) {
  // One buffer for every key looked up: the library is used from one thread.
  static std::string key;
  Fields f = entry.fields();
  entry_key(section, f.types(), &key);
  insert(set, section, key, std::move(entry), nullptr, &f);
}

void merge_sets(ParamSet& into, ParamSet&& from) {
  const auto offset = static_cast<std::uint32_t>(into.files.size());
  for (auto& name : from.files) into.files.push_back(std::move(name));
  for (auto& text : from.texts) into.texts.push_back(std::move(text));
  std::string key;
  for (int s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<Section>(s);
    Table& table = into.tables[s];
    table.reserve(from.tables[s].groups.size());
    for (auto& group : from.tables[s].groups) {
      group_key(section, group, &key);
      for (size_t i = 0; i < group.size(); ++i) {
        group[i].source += offset;
        insert(into, section, key, std::move(group[i]), nullptr, nullptr);
      }
    }
  }
  if (!from.nonbonded_options.empty()) into.nonbonded_options = std::move(from.nonbonded_options);
  if (!from.hbond_options.empty()) into.hbond_options = std::move(from.hbond_options);
  for (auto& raw : from.raw) into.raw.push_back(std::move(raw));
}

std::string describe_set(const ParamSet& set) {
  std::vector<std::string> lines;
  std::string key;
  for (int s = 0; s < kSectionCount; ++s) {
    for (const auto& group : set.tables[s].groups) {
      group_key(static_cast<Section>(s), group, &key);
      for (size_t i = 0; i < group.size(); ++i) {
        const Entry& term = group[i];
        std::string line =
            std::string(kSectionNames[s]) + " " + key + " : " + join(term.fields().values());
        if (!term.grid().empty()) line += " " + join(term.grid());
        lines.push_back(std::move(line));
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  out += "NONBONDED options: " + join(set.nonbonded_options) + "\n";
  out += "HBOND options: " + join(set.hbond_options) + "\n";
  for (const auto& raw : set.raw) {
    for (const auto& line : raw.lines) out += "raw: " + std::string(line) + "\n";
  }
  return out;
}

}  // namespace kintor
