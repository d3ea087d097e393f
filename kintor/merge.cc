// The merge rules: where an entry goes in a set, what note a replaced value leaves, and the
// merge of a freshly read set into another.
#include <algorithm>
#include <utility>

#include "kintor/paramset.h"

namespace kintor {
namespace {

const char* const kSectionNames[kSectionCount] = {
    "MASS", "BOND", "ANGLE", "DIHEDRAL", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
};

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

// Where a dihedral line holds its periodicity, which tells the terms of a group apart.
constexpr size_t kPeriodicityWord = 5;

long periodicity(const Fields& f) {
  long n = 0;
  if (f.count > kPeriodicityWord) parse_integer(f.word[kPeriodicityWord], &n);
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
  if (section != kDihedrals) return {Placement::kReplace, table.groups[g]};
  // Terms of one dihedral stand side by side; one with a new periodicity joins them, one with a
  // known periodicity replaces that term only.
  const long n = periodicity(f);
  for (size_t i = 0, count = table.group_size(g); i < count; ++i) {
    const size_t e = table.term_index(g, i);
    if (periodicity(entry_fields(section, table.entries[e])) == n) {
      return {Placement::kReplace, e};
    }
  }
  return {Placement::kNewTerm, g};
}

// What note `entry` (of `new_set`) carries when it replaces `old` (of `old_set`). An entry that
// carries a note from its own file keeps it; one whose values are those of the old entry takes
// over the old entry's note, if any; any other gets a new note naming both files. A CMAP grid
// is too long for a note, so the note only names where the earlier grid came from.
struct NoteChoice {
  enum Kind { kKeepOwn, kTakeOld, kNew } kind = kKeepOwn;
  std::string text;  // of a new note
};

NoteChoice replacement_note(Section section, const ParamSet& old_set, const Entry& old,
                            const ParamSet& new_set, const Entry& entry) {
  if (entry.replaced_note != 0) return {};
  const Fields before = entry_fields(section, old), after = entry_fields(section, entry);
  if (same_values(before.values(), after.values()) &&
      same_values(old_set.grid(old), new_set.grid(entry))) {
    return {NoteChoice::kTakeOld, {}};
  }
  std::string note = "! value from ";
  note += new_set.files[entry.source];
  note += ", replacing ";
  note += section == kCmap ? std::string("an earlier grid") : join(before.values());
  note += " from ";
  note += old_set.files[old.source];
  return {NoteChoice::kNew, std::move(note)};
}

void insert_slot(Table& table, size_t g) {
  const size_t mask = table.slots.size() - 1;
  size_t i = table.group_hashes[g] & mask;
  while (table.slots[i] != 0) i = (i + 1) & mask;
  table.slots[i] = static_cast<std::uint32_t>(g + 1);
}

// An index of at least twice `groups` slots, so that a probe ends soon, with the table's groups
// in it; empty when the table's own index is large enough.
Array<std::uint32_t> grown_slots(const Table& table, size_t groups) {
  if (2 * groups <= table.slots.size()) return {};
  size_t size = 16;
  while (size < 2 * groups) size *= 2;
  Table grown;
  grown.slots.assign(size, 0);
  grown.group_hashes = table.group_hashes;
  for (size_t g = 0; g < table.size(); ++g) insert_slot(grown, g);
  return std::move(grown.slots);
}

// Puts `entry` where `where` says, and returns where it is: a new entry is the last of its group,
// one that replaces another takes its place in the group. Allocates nothing when the table has
// room for it.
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

void add_entry(ParamSet& set, Section section, const Entry& entry, const Fields& f) {
  Table& table = set.tables[section];
  const std::uint32_t hash = key_hash(section, f.types());
  const Placement where = place(table, section, f, hash);
  if (where.kind == Placement::kReplace) {
    const Entry& old = table.entries[where.index];
    NoteChoice note = replacement_note(section, set, old, set, entry);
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
    table.slots = grown_slots(table, table.size() + 1);
  }
  apply(table, where, entry, hash);
}

namespace {

// What a merge will do, worked out before `into` changes, so that running out of memory while
// it is worked out leaves `into` as it was; carrying it out then allocates nothing.
struct MergePlan {
  // Where each entry of `from` goes, by its index in its table there.
  struct Step {
    std::uint32_t entry;
    std::uint32_t where;  // Placement::index
    std::uint32_t hash;
    std::uint32_t note;  // the entry's note in `into`, when `set_note`
    std::uint8_t section;
    std::uint8_t kind;  // Placement::Kind
    bool set_note;
  };
  Array<Step> steps;
  std::vector<std::string> notes;  // new notes on replaced values, after those of `from`
  std::array<Array<std::uint32_t>, kSectionCount> slots;  // grown indexes, where needed
  // What the places of an entry of `from` grow by in `into`.
  std::uint32_t files = 0, lines = 0, replaced_notes = 0;
};

// An entry of `from`, now put in `into`: its places counted as they are there.
void move_places(const MergePlan& plan, Entry& e) {
  e.source += plan.files;
  e.notes_begin += plan.lines;
  e.grid_begin += plan.lines;
  if (e.replaced_note != 0) e.replaced_note += plan.replaced_notes;
}

// The note of an entry of `from` that replaces `old` in `into`, for `step`.
void plan_note(const ParamSet& into, const ParamSet& from, Section section, const Entry& e,
               MergePlan& plan, MergePlan::Step& step) {
  const Entry& old = into.tables[section].entries[step.where];
  NoteChoice note = replacement_note(section, into, old, from, e);
  if (note.kind == NoteChoice::kTakeOld) {
    step.set_note = true;
    step.note = old.replaced_note;
  } else if (note.kind == NoteChoice::kNew) {
    plan.notes.push_back(std::move(note.text));
    step.set_note = true;
    step.note = static_cast<std::uint32_t>(into.replaced_notes.size() + from.replaced_notes.size() +
                                           plan.notes.size());
  }
}

void plan_section(const ParamSet& into, const ParamSet& from, Section section, MergePlan& plan) {
  const Table& table = into.tables[section];
  const Table& incoming = from.tables[section];
  size_t new_groups = 0;
  for (size_t g = 0; g < incoming.size(); ++g) {
    // Keys differ between the groups of `from`, and periodicities between the terms of one, so
    // only the later terms of a group new to `into` find a term placed before them: its first.
    long new_group = -1;
    for (size_t e = incoming.groups[g];; e = incoming.entries[e].next_term - 1) {
      const Entry& entry = incoming.entries[e];
      const std::uint32_t hash = incoming.group_hashes[g];  // the terms of a group share a key
      // The words of an entry are taken only where `into` may hold its key: most are new.
      Placement where;
      if (new_group >= 0) {
        where = {Placement::kNewTerm, static_cast<size_t>(new_group)};
      } else {
        if (table.holds_hash(hash)) {
          where = place(table, section, entry_fields(section, entry), hash);
        }
        if (where.kind == Placement::kNewGroup) {
          new_group = static_cast<long>(table.size() + new_groups++);
        }
      }
      MergePlan::Step step{
          static_cast<std::uint32_t>(e),      static_cast<std::uint32_t>(where.index), hash, 0,
          static_cast<std::uint8_t>(section), static_cast<std::uint8_t>(where.kind),   false};
      if (where.kind == Placement::kReplace) plan_note(into, from, section, entry, plan, step);
      plan.steps.push_back(step);
      if (entry.next_term == 0) break;
    }
  }
}

template <typename List>
void reserve_more(List& list, size_t count) {
  // Doubling, so that a long run of merges copies each list a few times only.
  if (list.capacity() - list.size() < count)
    list.reserve(std::max(list.size() + count, 2 * list.capacity()));
}

void reserve_for(ParamSet& into, const ParamSet& from, MergePlan& plan) {
  std::array<size_t, kSectionCount> added{}, groups{};
  for (const MergePlan::Step& step : plan.steps) {
    if (step.kind != Placement::kReplace) ++added[step.section];
    if (step.kind == Placement::kNewGroup) ++groups[step.section];
  }
  for (int s = 0; s < kSectionCount; ++s) {
    Table& table = into.tables[s];
    plan.slots[s] = grown_slots(table, table.size() + groups[s]);
    reserve_more(table.entries, added[s]);
    reserve_more(table.groups, groups[s]);
    reserve_more(table.group_hashes, groups[s]);
  }
  reserve_more(into.texts, from.texts.size());
  reserve_more(into.files, from.files.size());
  reserve_more(into.lines, from.lines.size());
  reserve_more(into.replaced_notes, from.replaced_notes.size() + plan.notes.size());
  reserve_more(into.kept_sections, from.kept_sections.size());
}

}  // namespace

void merge_sets(ParamSet& into, ParamSet&& from) {
  MergePlan plan;
  plan.files = static_cast<std::uint32_t>(into.files.size());
  plan.lines = static_cast<std::uint32_t>(into.lines.size());
  plan.replaced_notes = static_cast<std::uint32_t>(into.replaced_notes.size());
  size_t entries = 0;
  for (const Table& table : from.tables) entries += table.entries.size();
  plan.steps.reserve(entries);
  for (int s = 0; s < kSectionCount; ++s) plan_section(into, from, static_cast<Section>(s), plan);
  reserve_for(into, from, plan);
  // From here on nothing allocates: every list has room for what it takes.
  for (int s = 0; s < kSectionCount; ++s) {
    if (!plan.slots[s].empty()) into.tables[s].slots.swap(plan.slots[s]);
  }
  for (const MergePlan::Step& step : plan.steps) {
    Entry& entry =
        apply(into.tables[step.section], {static_cast<Placement::Kind>(step.kind), step.where},
              from.tables[step.section].entries[step.entry], step.hash);
    move_places(plan, entry);
    if (step.set_note) entry.replaced_note = step.note;
  }
  for (auto& text : from.texts) into.texts.push_back(std::move(text));
  for (auto& name : from.files) into.files.push_back(std::move(name));
  into.lines.append(from.lines.data(), from.lines.size());
  for (auto& note : from.replaced_notes) into.replaced_notes.push_back(std::move(note));
  for (auto& note : plan.notes) into.replaced_notes.push_back(std::move(note));
  for (auto& kept : from.kept_sections) into.kept_sections.push_back(std::move(kept));
  if (!from.nonbonded_options.empty()) into.nonbonded_options.swap(from.nonbonded_options);
  if (!from.hbond_options.empty()) into.hbond_options.swap(from.hbond_options);
}

std::string describe_set(const ParamSet& set) {
  std::vector<std::string> lines;
  for (int s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    for (size_t g = 0; g < table.size(); ++g) {
      const std::string key = entry_key(section, set.fields(section, table.term(g, 0)).types());
      table.for_each_term(g, [&](const Entry& term) {
        std::string line = std::string(kSectionNames[s]) + ' ' + key + " : ";
        line += join(set.fields(section, term).values());
        if (!set.grid(term).empty()) line += ' ' + join(set.grid(term));
        lines.push_back(std::move(line));
      });
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  out += "NONBONDED options: " + join(set.nonbonded_options) + "\n";
  out += "HBOND options: " + join(set.hbond_options) + "\n";
  for (const auto& kept : set.kept_sections) {
    for (const auto& line : kept.lines) out += "raw: " + std::string(line) + "\n";
  }
  return out;
}

}  // namespace kintor
