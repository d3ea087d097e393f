// The sections of a parameter set, described once: what a file calls them, what their lines
// hold, how their keys read, and how a save writes them. The parser, the merge and the writer
// take what they need from kSections.
#ifndef KINTOR_SECTIONS_H_
#define KINTOR_SECTIONS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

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

// The words of a parameter line: atom types, then a number of values that is either
// `min_values` or `max_values` (an angle with or without its Urey-Bradley pair, a nonbonded line
// with or without its 1-4 values, ...).
struct Layout {
  std::size_t types;
  std::size_t min_values;
  std::size_t max_values;
  int integer_value;     // index among the values of one that must be whole, or -1
  const char* expected;  // what a faulty line is told was expected
};

struct SectionInfo {
  std::string_view name;                     // in a listing of the set
  std::array<std::string_view, 2> keywords;  // that start it in a file, any four-letter prefix
  std::string_view saved_keyword;            // that starts it in a saved file
  // What a saved line begins with before its types: MASS lines with index -1, so that CHARMM
  // numbers the types itself.
  std::string_view saved_prefix;
  Layout layout;
  bool both_ways;   // a key reads the same with its types backwards
  int term_word;    // the word that tells the terms of one key apart, or -1
  bool options;     // its keyword line takes option words
  bool after_kept;  // a save writes it after the sections kept as text
};

inline constexpr SectionInfo kSections[kSectionCount] = {
    {"MASS",
     {"ATOMS", ""},
     "ATOMS",
     "MASS  -1  ",
     {1, 1, 2, -1, "MASS, an index, an atom type, the mass and an optional element"},
     false,
     -1,
     false,
     false},
    {"BOND",
     {"BONDS", ""},
     "BONDS",
     "",
     {2, 2, 2, -1, "2 atom types, then Kb and b0"},
     true,
     -1,
     false,
     false},
    {"ANGLE",
     {"ANGLES", "THETAS"},
     "ANGLES",
     "",
     {3, 2, 4, -1, "3 atom types, then Ktheta and Theta0, optionally Kub and S0"},
     true,
     -1,
     false,
     false},
    // Dihedral terms are told apart by their periodicity, word 5.
    {"DIHEDRAL",
     {"DIHEDRALS", "PHI"},
     "DIHEDRALS",
     "",
     {4, 3, 3, 1, "4 atom types, then Kchi, the periodicity n and delta"},
     true,
     5,
     false,
     false},
    {"IMPROPER",
     {"IMPROPERS", "IMPHI"},
     "IMPROPER",
     "",
     {4, 3, 3, 1, "4 atom types, then Kpsi, 0 and psi0"},
     true,
     -1,
     false,
     false},
    {"CMAP",
     {"CMAP", ""},
     "CMAP",
     "",
     {8, 1, 1, 0, "8 atom types and the grid resolution"},
     true,
     -1,
     false,
     false},
    {"NONBONDED",
     {"NONBONDED", "NBONDED"},
     "NONBONDED",
     "",
     {1, 3, 6, -1, "an atom type and 3 numbers, optionally 3 more for 1-4 interactions"},
     false,
     -1,
     true,
     false},
    {"NBFIX",
     {"NBFIX", ""},
     "NBFIX",
     "",
     {2, 2, 4, -1, "2 atom types, then Emin and Rmin, optionally the 1-4 Emin and Rmin"},
     true,
     -1,
     false,
     false},
    // HBOND pairs are donor then acceptor: they do not read the same backwards.
    {"HBOND",
     {"HBONDS", ""},
     "HBOND",
     "",
     {2, 2, 2, -1, "2 atom types, then Emin and Rmin"},
     false,
     -1,
     true,
     true},
};

// Most atom types a line of any section begins with: the eight of a CMAP.
inline constexpr std::size_t kMaxTypes = [] {
  std::size_t most = 0;
  for (const SectionInfo& s : kSections) most = std::max(most, s.layout.types);
  return most;
}();

}  // namespace kintor

#endif  // KINTOR_SECTIONS_H_
