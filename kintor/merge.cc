// The merge rules: where an entry goes in a set, what note a replaced value leaves and which
// replacements are conflicts; and the canonical listing of a set.
#include <algorithm>
#include <utility>

#include "kintor/paramset.h"

namespace kintor {
namespace {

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

// The whole number that tells the terms of a group of `section` apart (a dihedral's
// periodicity), or 0.
long term_number(Section section, const Fields& f) {
  const int word = kSections[section].term_word;
  long n = 0;
  if (word >= 0 && f.count > static_cast<size_t>(word)) parse_integer(f.word[word], &n);
  return n;
}

// Where an entry goes in a table.
struct Placement {
  enum Kind { kNewGroup, kNewTerm, kReplace } kind = kNewGroup;
  size_t index = 0;  // the group of a new term, the entry replaced
};

Placement place(const Table& table, Section section, const Fields& f, std::uint32_t hash) {
  const long found = table.find(section, f.types(), hash);
  if (found < 0) return {Placement::kNewGroup, 0};
  const auto g = static_cast<size_t>(found);
  if (kSections[section].term_word < 0) return {Placement::kReplace, table.groups[g]};
  // Terms of one dihedral stand side by side; one with a new periodicity joins them, one with a
  // known periodicity replaces that term only.
  const long n = term_number(section, f);
  for (size_t i = 0, count = table.group_size(g); i < count; ++i) {
    const size_t e = table.term_index(g, i);
    if (term_number(section, entry_fields(section, table.entries[e])) == n) {
      return {Placement::kReplace, e};
    }
  }
  return {Placement::kNewTerm, g};
}

// What note `entry` carries when it replaces `old`, both of `set`. An entry that carries a note
// from its own file keeps it; one whose values are those of the old entry takes over the old
// entry's note, if any; any other gets a new note naming both files. A CMAP grid is too long for
// a note, so the note only names where the earlier grid came from.
struct NoteChoice {
  enum Kind { kKeepOwn, kTakeOld, kNew } kind = kKeepOwn;
  std::string text;  // of a new note
};

// Whether `entry` holds the values of `old`: then replacing one by the other changes nothing.
bool same_entry_values(Section section, const ParamSet& set, const Entry& old, const Entry& entry) {
  return same_values(entry_fields(section, old).values(), entry_fields(section, entry).values()) &&
         same_values(set.grid(old), set.grid(entry));
}

NoteChoice replacement_note(Section section, const ParamSet& set, const Entry& old,
                            const Entry& entry, bool same) {
  if (entry.replaced_note != 0) return {};
  if (same) return {NoteChoice::kTakeOld, {}};
  const Fields before = entry_fields(section, old);
  std::string note = "! value from ";
  note += set.files[entry.source];
  note += ", replacing ";
  note += section == kCmap ? std::string("an earlier grid") : join(before.values());
  note += " from ";
  note += set.files[old.source];
  return {NoteChoice::kNew, std::move(note)};
}

// The values of `e` as a conflict shows them: a CMAP's grid is too long, so only its size.
std::string value_text(Section section, const ParamSet& set, const Entry& e) {
  std::string text = join(entry_fields(section, e).values());
  if (section == kCmap) text += " (a grid of " + std::to_string(set.grid(e).size()) + " values)";
  return text;
}

void note_conflict(ParamSet& set, Section section, const Entry& old, const Entry& entry) {
  Conflict c;
  c.section = section;
  c.types = join(entry_fields(section, entry).types());
  c.old_value = value_text(section, set, old);
  c.new_value = value_text(section, set, entry);
  c.old_source = old.source;
  c.old_line = old.line;
  c.new_source = entry.source;
  c.new_line = entry.line;
  set.conflicts.push_back(std::move(c));
}

void insert_slot(Table& table, size_t g) {
  const size_t mask = table.slots.size() - 1;
  size_t i = table.group_hashes[g] & mask;
  while (table.slots[i] != 0) i = (i + 1) & mask;
  table.slots[i] = static_cast<std::uint32_t>(g + 1);
}

// Rebuilds the index of `table` with at least twice `groups` slots, so that a probe ends soon.
void grow_slots(Table& table, size_t groups) {
  size_t size = 16;
  while (size < 2 * groups) size *= 2;
  table.slots.assign(size, 0);
  for (size_t g = 0; g < table.size(); ++g) insert_slot(table, g);
}

// Puts `entry` where `where` says, and returns where it is: a new entry is the last of its group,
// one that replaces another takes its place in the group.
Entry& apply(Table& table, const Placement& where, const Entry& entry, std::uint32_t hash) {
  const auto index = static_cast<std::uint32_t>(table.entries.size());
  switch (where.kind) {
    case Placement::kNewGroup:
      table.entries.push_back(entry);
      table.entries.back().next_term = 0;
      table.groups.push_back(index);
      table.group_hashes.push_back(hash);
      insert_slot(table, table.groups.size() - 1);
      return table.entries.back();
    case Placement::kNewTerm: {
      size_t last = table.term_index(where.index, table.group_size(where.index) - 1);
      table.entries.push_back(entry);
      table.entries.back().next_term = 0;
      table.entries[last].next_term = index + 1;
      return table.entries.back();
    }
    case Placement::kReplace:
      break;
  }
  Entry& replaced = table.entries[where.index];
  const std::uint32_t next_term = replaced.next_term;
  replaced = entry;
  replaced.next_term = next_term;
  return replaced;
}

}  // namespace

void add_entry(ParamSet& set, Section section, const Entry& entry) {
  Table& table = set.tables[section];
  const Fields f = entry_fields(section, entry);
  const std::uint32_t hash = key_hash(section, f.types());
  const Placement where = place(table, section, f, hash);
  if (where.kind == Placement::kReplace) {
    const Entry& old = table.entries[where.index];
    const bool same = same_entry_values(section, set, old, entry);
    if (!same) note_conflict(set, section, old, entry);
    NoteChoice note = replacement_note(section, set, old, entry, same);
    std::uint32_t replaced_note = entry.replaced_note;
    if (note.kind == NoteChoice::kTakeOld) replaced_note = old.replaced_note;
    if (note.kind == NoteChoice::kNew) {
      set.replaced_notes.push_back(std::move(note.text));
      replaced_note = static_cast<std::uint32_t>(set.replaced_notes.size());
    }
    apply(table, where, entry, hash).replaced_note = replaced_note;
    return;
  }
  if (where.kind == Placement::kNewGroup && 2 * (table.size() + 1) > table.slots.size()) {
    grow_slots(table, table.size() + 1);
  }
  apply(table, where, entry, hash);
}

std::string describe_set(const ParamSet& set) {
  std::vector<std::string> lines;
  for (int s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    for (size_t g = 0; g < table.size(); ++g) {
      const std::string key = entry_key(section, set.fields(section, table.term(g, 0)).types());
      table.for_each_term(g, [&](const Entry& term) {
        std::string line = std::string(kSections[s].name) + ' ' + key + " : ";
        line += join(set.fields(section, term).values());
        if (!set.grid(term).empty()) line += ' ' + join(set.grid(term));
        lines.push_back(std::move(line));
      });
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  for (int s = 0; s < kSectionCount; ++s) {
    if (kSections[s].options) {
      out += std::string(kSections[s].name) + " options: " + join(set.options[s]) + "\n";
    }
  }
  for (const auto& kept : set.kept_sections) {
    for (const auto& line : kept.lines) out += "raw: " + std::string(line) + "\n";
  }
  return out;
}

}  // namespace kintor
