// The check of a structure against a parameter set: every bonded term of a PSF whose parameter
// the set lacks, one line each.
#ifndef PARVEX_CHECK_H_
#define PARVEX_CHECK_H_

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "parvex/psf.h"
#include "parvex/term_match.h"

namespace parvex {

// Writes to `out` one line for each term of `psf` (read from `psf_name`) for which `lookup`
// holds no parameter by CHARMM's rules, in the order of the PSF's sections and of the terms in
// each, and returns how many there are. A line names the PSF and the line the term begins on,
// the kind of term, its atoms by number and name, and the keys looked for:
//   sys.psf:7340: bond 5 CA - 11 C: no parameter for CT1-C
//   sys.psf:9652: dihedral 1 N - 5 CA - 11 C - 12 O: no parameter for NH3-CT1-C-O or X-CT1-C-X
std::size_t report_missing(std::string_view psf_name, const Psf& psf, const ParameterLookup& lookup,
                           std::FILE* out);

}  // namespace parvex

#endif  // PARVEX_CHECK_H_
