// The parameter set behind the C interface: CHARMM parameters kept as the text they were read
// from, keyed the way CHARMM looks them up, so that a merged set writes back every number exactly.
#ifndef KINTOR_PARAMSET_H_
#define KINTOR_PARAMSET_H_

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace kintor {

// The modelled sections, in the order a saved file lists them.
enum Section {
  kAtoms,
  kBonds,
  kAngles,
  kDihedrals,
  kImpropers,
  kCmap,
  kNonbonded,
  kNbfix,
  kHbond,
  kSectionCount
};

// One parameter line (for CMAP the header line with its grid).
struct Entry {
  std::vector<std::string> types;   // atom types as written
  std::vector<std::string> values;  // numbers as written; CMAP: the resolution, then the grid
  std::string comment;              // the line's trailing comment with its '!', or empty
  std::vector<std::string> notes;   // indented comment lines that followed the line, as written
  std::string replaced;             // what this entry replaced, for a note in the saved file
  int source = 0;                   // index into ParamSet::files
};

// All entries of one key: a dihedral's terms (one per periodicity); exactly one entry otherwise.
struct Group {
  std::string key;
  std::vector<Entry> terms;
};

struct Table {
  std::vector<Group> groups;                       // in the order their keys first appeared
  std::unordered_map<std::string, size_t> by_key;  // key -> index into groups
};

// A section the set does not model (THOLE, for instance), kept line for line.
struct RawSection {
  std::vector<std::string> lines;  // the keyword line first
};

struct ParamSet {
  std::vector<std::string> files;  // names of the files read, for notes on replaced values
  std::array<Table, kSectionCount> tables;
  std::vector<std::string> nonbonded_options;  // option words of the NONBONDED line, as written
  std::vector<std::string> hbond_options;      // option words of the HBOND line, as written
  std::vector<RawSection> raw;
};

// The lookup key of an entry: its types in upper case (CHARMM reads types case-blind), in the
// orientation that sorts first wherever reading them backwards names the same parameter.
std::string entry_key(Section section, const std::vector<std::string>& types);

// Puts `entry` into `set`: it replaces an entry with the same key (for dihedrals, the same key
// and periodicity) or is added after the others.
void add_entry(ParamSet& set, Section section, Entry&& entry);

// Applies `from` over `into`, as if the files of `from` were read after those of `into`.
void merge_sets(ParamSet& into, ParamSet&& from);

// Reads a CHARMM number (Fortran forms such as 1.5D-3 included). False for anything else.
bool parse_number(const std::string& text, double* value);

// Reads a whole number. False for anything else.
bool parse_integer(const std::string& text, long* value);

// A canonical listing of every parameter (keys and values, no comments), one per line: two sets
// hold the same parameters exactly when their listings are equal.
std::string describe_set(const ParamSet& set);

}  // namespace kintor

#endif  // KINTOR_PARAMSET_H_
