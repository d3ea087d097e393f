// The keys that find an entry in a parameter set: the atom types of the entry, compared without
// regard to case, and read backwards too where CHARMM takes both directions for the same
// parameter.
#ifndef KINTOR_KEYS_H_
#define KINTOR_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kintor/sections.h"

namespace kintor {

using Types = std::span<const std::string_view>;

// The key of an entry with atom types `types`, as text: the types in upper case, in the
// orientation that sorts first where reading them backwards names the same parameter.
std::string entry_key(Section section, Types types);

// A hash of the key of `types`: entries with the same key hash alike.
std::uint32_t key_hash(Section section, Types types);

// Whether entries with atom types `a` and `b` have the same key.
bool same_key(Section section, Types a, Types b);

}  // namespace kintor

#endif  // KINTOR_KEYS_H_
