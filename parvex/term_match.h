// CHARMM's rules for the parameter of a bonded term: which atom types, with which wildcards,
// stand for it, in the order CHARMM tries them. Whether a set holds one is asked of a lookup,
// which reads each key in both directions (a-b-c-d is d-c-b-a), as CHARMM and a merged set do.
#ifndef PARVEX_TERM_MATCH_H_
#define PARVEX_TERM_MATCH_H_

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "parvex/psf.h"

namespace parvex {

using TypeList = std::span<const std::string_view>;

// The wildcard type of dihedrals and impropers.
inline constexpr std::string_view kWildcard = "X";

// Most keys that stand for one term: the five forms of an improper.
inline constexpr std::size_t kMaxKeys = 5;

// The keys that stand for a term, best first, each of the term's number of types.
struct TermKeys {
  std::array<std::array<std::string_view, kMaxTermAtoms>, kMaxKeys> key{};
  std::size_t count = 0;
  std::size_t width = 0;

  TypeList operator[](std::size_t i) const { return {key[i].data(), width}; }
};

// The keys of a term of `kind` whose atoms have the types `types`, as CHARMM tries them:
// - bonds, angles and cross-terms: the types themselves;
// - dihedrals a-b-c-d: a-b-c-d, then X-b-c-X;
// - impropers a-b-c-d: a-b-c-d, then a-X-X-d, X-b-c-d, X-b-c-X, X-X-c-d.
TermKeys term_keys(TermKind kind, TypeList types);

// Whether the set holds a parameter of `kind` for exactly the types of `key`, in either
// direction, 'X' an ordinary type.
using ParameterLookup = std::function<bool(TermKind kind, TypeList key)>;

// Whether a parameter stands for the term: whether the lookup holds any of its keys.
bool has_parameter(TermKind kind, TypeList types, const ParameterLookup& lookup);

}  // namespace parvex

#endif  // PARVEX_TERM_MATCH_H_
