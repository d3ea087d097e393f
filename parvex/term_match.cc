#include "parvex/term_match.h"

namespace parvex {
namespace {

// The wildcard forms of a four-atom term, as places that keep the term's type (true) or take X.
using Form = std::array<bool, 4>;

// A dihedral's parameter names all four types, or only the middle two.
constexpr Form kDihedralForms[] = {
    {true, true, true, true},
    {false, true, true, false},
};

// An improper's, in CHARMM's order: all four, the outer two, the last three, the middle two,
// the last two.
constexpr Form kImproperForms[] = {
    {true, true, true, true},   {true, false, false, true}, {false, true, true, true},
    {false, true, true, false}, {false, false, true, true},
};

template <std::size_t N>
void add_forms(const Form (&forms)[N], TypeList types, TermKeys* keys) {
  for (const Form& form : forms) {
    auto& key = keys->key[keys->count++];
    for (std::size_t i = 0; i < form.size(); ++i) key[i] = form[i] ? types[i] : kWildcard;
  }
}

}  // namespace

TermKeys term_keys(TermKind kind, TypeList types) {
  TermKeys keys;
  keys.width = kTermKinds[kind].atoms;
  if (types.size() != keys.width) return keys;
  switch (kind) {
    case kDihedral:
      add_forms(kDihedralForms, types, &keys);
      break;
    case kImproper:
      add_forms(kImproperForms, types, &keys);
      break;
    case kBond:
    case kAngle:
    case kCrossTerm:
    case kTermKindCount:
      for (std::size_t i = 0; i < keys.width; ++i) keys.key[0][i] = types[i];
      keys.count = 1;
      break;
  }
  return keys;
}

bool has_parameter(TermKind kind, TypeList types, const ParameterLookup& lookup) {
  const TermKeys keys = term_keys(kind, types);
  for (std::size_t i = 0; i < keys.count; ++i) {
    if (lookup(kind, keys[i])) return true;
  }
  return false;
}

}  // namespace parvex
