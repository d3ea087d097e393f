// A molecular structure as an X-PLOR PSF describes it (psfgen, CHARMM-GUI, CHARMM's WRITE PSF
// XPLOR): its atoms with their names and atom types, and the bonded terms between them (bonds,
// angles, dihedrals, impropers, cross-terms), which `parvex --check` looks up in a merged set.
#ifndef PARVEX_PSF_H_
#define PARVEX_PSF_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// The bonded terms of a structure.
enum TermKind { kBond, kAngle, kDihedral, kImproper, kCrossTerm, kTermKindCount };

struct TermKindInfo {
  std::string_view keyword;  // of the PSF section that lists them, after its '!'
  const char* name;          // in a report
  std::size_t atoms;         // atom numbers per term
  bool required;             // a PSF without the section is refused
};

// Most atoms a term joins: the eight of a cross-term (two dihedrals).
inline constexpr std::size_t kMaxTermAtoms = 8;

inline constexpr TermKindInfo kTermKinds[kTermKindCount] = {
    {"NBOND", "bond", 2, true},
    {"NTHETA", "angle", 3, true},
    {"NPHI", "dihedral", 4, true},
    {"NIMPHI", "improper", 4, true},
    // Older PSFs end before the cross-term section: they have none.
    {"NCRTERM", "cross-term", 8, false},
};

struct PsfAtom {
  std::string name;
  std::string type;
};

// The terms of one kind: kTermKinds[kind].atoms atom numbers each, one after the other, and the
// PSF line on which each term begins.
struct PsfTerms {
  std::vector<std::uint32_t> atoms;
  std::vector<std::uint32_t> lines;

  std::size_t size() const { return lines.size(); }
};

struct Psf {
  std::vector<PsfAtom> atoms;  // atom number n is atoms[n - 1]
  std::array<PsfTerms, kTermKindCount> terms;
};

// Why a PSF was refused: the 1-based line of the fault (0 when it concerns the whole file) and
// what was expected there.
struct PsfError {
  int line = 0;
  std::string message;
};

// Reads the text of a PSF into `psf`. False, with `error` filled in, for anything that is not a
// whole X-PLOR PSF: a first line that does not begin with "PSF", a section cut short or holding
// more than its count, an atom number out of range, a missing section, or atom types written as
// numbers (CHARMM's own format, whose numbers only the topology's MASS lines can name).
bool parse_psf(std::string_view text, Psf* psf, PsfError* error);

// Reads the PSF file at `path`; a file that cannot be read is an error of line 0.
bool read_psf(const char* path, Psf* psf, PsfError* error);

}  // namespace parvex

#endif  // PARVEX_PSF_H_
