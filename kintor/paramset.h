// The parameter set behind the C interface: CHARMM parameters kept as the text they were read
// from, found by the key CHARMM looks them up by, so that a merged set writes back every number
// exactly as it was written.
#ifndef KINTOR_PARAMSET_H_
#define KINTOR_PARAMSET_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kintor/file_text.h"
#include "kintor/keys.h"
#include "kintor/memory.h"

namespace kintor {

// Most words a parameter line holds: the 8 types and the resolution of a CMAP.
constexpr size_t kMaxFields = 9;

// Where the words of an entry lie in its data: the offset and length of each, noted once when
// the entry is read, since keys, merges and saves all take its words again. A text is smaller
// than 4 GiB, so every place fits.
struct WordPlaces {
  std::array<std::uint32_t, kMaxFields> start{};
  std::array<std::uint32_t, kMaxFields> length{};
  std::uint8_t count = 0;
};

// One parameter line (for CMAP the header line, with its grid), as views into the text of the
// file it came from.
struct Entry {
  // From the first atom type to the last number; a line continued with '-' spans the lines
  // it was joined from.
  std::string_view data;
  std::string_view comment;       // the trailing comment with its '!', or empty
  std::uint32_t source = 0;       // index into ParamSet::files and ParamSet::texts
  std::uint32_t notes_begin = 0;  // indented comment lines below the line, in ParamSet::lines
  std::uint32_t notes_count = 0;
  std::uint32_t grid_begin = 0;  // CMAP grid values, in ParamSet::lines
  std::uint32_t grid_count = 0;
  std::uint32_t replaced_note = 0;  // 0, or 1 + an index into ParamSet::replaced_notes
  std::uint32_t next_term = 0;      // 0, or 1 + the index of its group's next dihedral term
  std::uint32_t line = 0;           // of its first word in its file, from 1
  WordPlaces words;                 // of `data`
};

// The words of an entry: atom types, then numbers, as written.
struct Fields {
  std::array<std::string_view, kMaxFields> word;
  size_t count = 0;
  size_t type_count = 0;

  Types types() const { return {word.data(), type_count}; }
  Types values() const { return {word.data() + type_count, count - type_count}; }
};

// The words of an entry of `section`, from the places it keeps.
inline Fields entry_fields(Section section, const Entry& e) {
  Fields f;
  f.type_count = kSections[section].layout.types;
  f.count = e.words.count;
  for (size_t i = 0; i < f.count; ++i) {
    f.word[i] = std::string_view(e.data.data() + e.words.start[i], e.words.length[i]);
  }
  return f;
}

// Notes in `e` where its words lie: `words`, at most kMaxFields views into its data.
inline void remember_words(Entry& e, std::span<const std::string_view> words) {
  e.words = WordPlaces();
  const size_t count = std::min(words.size(), kMaxFields);
  for (size_t i = 0; i < count; ++i) {
    e.words.start[i] = static_cast<std::uint32_t>(words[i].data() - e.data.data());
    e.words.length[i] = static_cast<std::uint32_t>(words[i].size());
  }
  e.words.count = static_cast<std::uint8_t>(count);
}

// The entries of one section. A group is all entries of one key: the terms of a dihedral (one
// per periodicity), one entry otherwise. Groups keep the order in which their keys first came,
// and the terms of a group the order in which they came; a replaced entry keeps its place.
struct Table {
  BlockVector<Entry> entries;
  BlockVector<std::uint32_t> groups;        // the index of each group's first entry
  BlockVector<std::uint32_t> group_hashes;  // key_hash of each group's key
  BlockVector<std::uint32_t> slots;         // open-addressing index: 0 free, else 1 + a group

  size_t size() const { return groups.size(); }
  bool empty() const { return groups.empty(); }
  size_t group_size(size_t g) const;
  // The index in `entries` of term `i` of group `g`.
  size_t term_index(size_t g, size_t i) const;
  const Entry& term(size_t g, size_t i) const { return entries[term_index(g, i)]; }
  template <typename Take>
  void for_each_term(size_t g, Take take) const {
    for (size_t e = groups[g];; e = entries[e].next_term - 1) {
      take(entries[e]);
      if (entries[e].next_term == 0) return;
    }
  }
  // The group of the key of `types` (whose key_hash is `hash`), or -1.
  long find(Section section, Types types, std::uint32_t hash) const;
};

// A value that replaced a different value of the same key, in the order the set met them: what
// a merge that must not depend on the order of its files reports. Sources index
// ParamSet::paths; lines count from 1.
struct Conflict {
  Section section;
  std::string types;      // of the replacing entry, as written, one blank apart
  std::string old_value;  // the values as written, one blank apart; a CMAP's with its grid size
  std::string new_value;
  std::uint32_t old_source = 0, old_line = 0;
  std::uint32_t new_source = 0, new_line = 0;
};

// A section the set does not model (THOLE, for one), kept line for line, its keyword line first.
struct KeptSection {
  std::vector<std::string_view> lines;
};

struct ParamSet {
  // The texts of the files read, which entries view; shared by the copies of a set.
  std::vector<std::shared_ptr<const FileText>> texts;
  std::vector<std::string> files;  // names of the files read, for notes on replaced values
  std::vector<std::string> paths;  // the same files as their paths were given, for conflicts
  std::array<Table, kSectionCount> tables;
  BlockVector<std::string_view> lines;      // note lines and grid values of the entries
  std::vector<std::string> replaced_notes;  // comments on replaced values, for the saved file
  // The option words of the keyword line of each section that takes them (NONBONDED, HBOND).
  std::array<std::vector<std::string_view>, kSectionCount> options;
  std::vector<KeptSection> kept_sections;
  std::vector<Conflict> conflicts;

  Fields fields(Section section, const Entry& e) const { return entry_fields(section, e); }
  std::string_view comment(const Entry& e) const { return e.comment; }
  std::span<const std::string_view> notes(const Entry& e) const {
    return {lines.data() + e.notes_begin, e.notes_count};
  }
  std::span<const std::string_view> grid(const Entry& e) const {
    return {lines.data() + e.grid_begin, e.grid_count};
  }
  std::string_view replaced_note(const Entry& e) const {
    return e.replaced_note == 0 ? std::string_view() : replaced_notes[e.replaced_note - 1];
  }
};

// Puts `entry`, whose words it notes with remember_words, into `set`: it replaces an entry with
// the same key (for dihedrals, the same key and periodicity) or is added after the others. Its
// views must lie in the texts of `set`. A replaced entry whose values differ is noted in
// set.conflicts.
void add_entry(ParamSet& set, Section section, const Entry& entry);

// Reads a CHARMM number (Fortran forms such as 1.5D-3 included). False for anything else.
// `value` may be null when only the form matters.
bool parse_number(std::string_view text, double* value);

// Reads a whole number of at most nine digits. False for anything else.
bool parse_integer(std::string_view text, long* value);

// A canonical listing of every parameter (keys and values, no comments), one per line: two sets
// hold the same parameters exactly when their listings are equal.
std::string describe_set(const ParamSet& set);

}  // namespace kintor

#endif  // KINTOR_PARAMSET_H_
