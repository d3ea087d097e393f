/*
 * Walks the terms of a structure kind by kind, asks has_parameter about the atom types of each,
 * and writes a line for those without one. The atoms of a kind lie in one flat array, cut into
 * terms by the kind's width. Atom numbers count from 1, so each lookup in psf.atoms takes one off.
 */
#include "parvex/check.h"

#include <array>
#include <string>

namespace parvex {
namespace {

void write_term(std::string& line, const Psf& psf, TermKind kind, const std::uint32_t* atoms) {
  line += kTermKinds[kind].name;
  for (std::size_t i = 0; i < kTermKinds[kind].atoms; ++i) {
    line += i == 0 ? " " : " - ";
    line += std::to_string(atoms[i]);
    line += ' ';
    line += psf.atoms[atoms[i] - 1].name;
  }
}

// Keeps the order of the keys as given, such as "H-NH1-CT1-C or X-NH1-CT1-X" for a dihedral.
void write_keys(std::string& line, const TermKeys& keys) {
  for (std::size_t k = 0; k < keys.count; ++k) {
    if (k > 0) line += " or ";
    for (std::size_t i = 0; i < keys.width; ++i) {
      if (i > 0) line += '-';
      line += keys.key[k][i];
    }
  }
}

}  // namespace

std::size_t report_missing(std::string_view psf_name, const Psf& psf, const ParameterLookup& lookup,
                           std::FILE* out) {
  std::size_t missing = 0;
  std::string line;
  for (int k = 0; k < kTermKindCount; ++k) {
    const TermKind kind = static_cast<TermKind>(k);
    const std::size_t width = kTermKinds[kind].atoms;
    const PsfTerms& terms = psf.terms[kind];
    std::array<std::string_view, kMaxTermAtoms> types;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      // Angles are three atoms wide, so their term 1 starts at index 3.
      const std::uint32_t* atoms = terms.atoms.data() + t * width;
      for (std::size_t i = 0; i < width; ++i) types[i] = psf.atoms[atoms[i] - 1].type;
      // The array has room for the widest kind; only its first `width` entries belong to this
      // term.
      const TypeList term_types(types.data(), width);
      if (has_parameter(kind, term_types, lookup)) continue;
      ++missing;
      line.assign(psf_name);
      line += ':';
      line += std::to_string(terms.lines[t]);
      line += ": ";
      write_term(line, psf, kind, atoms);
      line += ": no parameter for ";
      write_keys(line, term_keys(kind, term_types));
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), out);
    }
  }
  return missing;
}

}  // namespace parvex
