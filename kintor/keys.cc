#include "kintor/keys.h"

#include <algorithm>
#include <array>

#include "kintor/chars.h"

namespace kintor {
namespace {

bool reversible(Section section) {
  return kSections[section].both_ways;
}

// -1, 0 or 1 as `a` sorts before, with or after `b`, both read in upper case.
int compare_upper(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Whether the key takes the types backwards: they read the same parameter that way, and the
// backward reading sorts first.
bool reads_backwards(Section section, Types types) {
  if (!reversible(section) || types.empty()) return false;
  for (size_t i = 0, j = types.size() - 1; i < j; ++i, --j) {
    const int order = compare_upper(types[j], types[i]);
    if (order != 0) return order < 0;
  }
  return false;
}

bool same_types(Types a, Types b, bool backwards) {
  const size_t n = a.size();
  for (size_t k = 0; k < n; ++k) {
    if (!same_upper(a[k], b[backwards ? n - 1 - k : k])) return false;
  }
  return true;
}

// A hash of one type, read in upper case (FNV-1a).
std::uint32_t type_hash(std::string_view type) {
  std::uint32_t hash = 2166136261u;
  for (char c : type) hash = (hash ^ static_cast<unsigned char>(upper(c))) * 16777619u;
  return hash;
}

}  // namespace

std::string entry_key(Section section, Types types) {
  const bool backwards = reads_backwards(section, types);
  std::string key;
  for (size_t k = 0; k < types.size(); ++k) {
    if (k > 0) key += ' ';
    for (char c : types[backwards ? types.size() - 1 - k : k]) key += upper(c);
  }
  return key;
}

std::uint32_t key_hash(Section section, Types types) {
  // Each type is hashed alone, then the types' hashes are combined forward and, where the key
  // reads the same backwards, backward too; the smaller is the key's. No type is compared with
  // another, and no byte tested for its case.
  std::array<std::uint32_t, kMaxTypes> hashes{};
  const size_t n = std::min(types.size(), kMaxTypes);
  for (size_t k = 0; k < n; ++k) hashes[k] = type_hash(types[k]);
  std::uint32_t forward = 0, backward = 0;
  for (size_t k = 0; k < n; ++k) {
    forward = (forward ^ hashes[k]) * 0x9E3779B1u + 1;
    backward = (backward ^ hashes[n - 1 - k]) * 0x9E3779B1u + 1;
  }
  return reversible(section) ? std::min(forward, backward) : forward;
}

bool same_key(Section section, Types a, Types b) {
  if (a.size() != b.size()) return false;
  return same_types(a, b, false) || (reversible(section) && same_types(a, b, true));
}

}  // namespace kintor
