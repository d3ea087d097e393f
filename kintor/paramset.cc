#include "kintor/paramset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kintor {
namespace {

const char* const kSectionNames[kSectionCount] = {
    "MASS", "BOND", "ANGLE", "DIHEDRAL", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
};

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Same numbers, read as numbers: 1.0 and 1.00 are the same value, so no note is due.
bool same_values(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    double x = 0, y = 0;
    if (!parse_number(a[i], &x) || !parse_number(b[i], &y)) {
      if (a[i] != b[i]) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

long periodicity(const Entry& term) {
  long n = 0;
  if (term.values.size() > 1) parse_integer(term.values[1], &n);
  return n;
}

// Replaces `old` by `entry`, remembering the earlier value when it differs. A CMAP grid is too
// long for a note, so the note only names where the earlier grid came from.
void replace_entry(const ParamSet& set, Section section, Entry& old, Entry&& entry) {
  if (!same_values(old.values, entry.values)) {
    std::string from = old.source < static_cast<int>(set.files.size()) ? set.files[old.source] : "";
    std::string was = section == kCmap ? "an earlier grid" : join(old.values);
    entry.replaced = "! value from " +
                     (entry.source < static_cast<int>(set.files.size()) ? set.files[entry.source]
                                                                        : std::string()) +
                     ", replacing " + was + " from " + from;
  }
  old = std::move(entry);
}

}  // namespace

bool parse_number(const std::string& text, double* value) {
  // Digits with at most one point, then an optional exponent; no hex, inf or nan.
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  std::string plain = text.substr(0, i);
  if (i < n) {
    char e = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (e != 'E' && e != 'D') return false;
    size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++exp_digits;
    if (exp_digits == 0 || j != n) return false;
    plain += 'e';
    plain += text.substr(i + 1);
  }
  errno = 0;
  *value = std::strtod(plain.c_str(), nullptr);
  return true;
}

bool parse_integer(const std::string& text, long* value) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size() || i + 9 < text.size()) return false;
  for (size_t j = i; j < text.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
  }
  *value = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

std::string entry_key(Section section, const std::vector<std::string>& types) {
  std::vector<std::string> forward;
  forward.reserve(types.size());
  for (const auto& t : types) forward.push_back(upper(t));
  // HBOND pairs are donor then acceptor, and an atom's own parameters have one type: neither
  // reads the same backwards.
  if (section != kHbond && section != kAtoms && section != kNonbonded) {
    std::vector<std::string> backward(forward.rbegin(), forward.rend());
    if (backward < forward) forward.swap(backward);
  }
  return join(forward);
}

void add_entry(ParamSet& set, Section section, Entry&& entry) {
  Table& table = set.tables[section];
  std::string key = entry_key(section, entry.types);
  auto found = table.by_key.find(key);
  if (found == table.by_key.end()) {
    table.by_key.emplace(key, table.groups.size());
    Group group;
    group.key = std::move(key);
    group.terms.push_back(std::move(entry));
    table.groups.push_back(std::move(group));
    return;
  }
  Group& group = table.groups[found->second];
  if (section == kDihedrals) {
    // Terms of one dihedral stand side by side; one with a new periodicity joins them, one with
    // a known periodicity replaces that term only.
    long n = periodicity(entry);
    for (auto& term : group.terms) {
      if (periodicity(term) == n) {
        replace_entry(set, section, term, std::move(entry));
        return;
      }
    }
    group.terms.push_back(std::move(entry));
    return;
  }
  replace_entry(set, section, group.terms.front(), std::move(entry));
}

void merge_sets(ParamSet& into, ParamSet&& from) {
  const int offset = static_cast<int>(into.files.size());
  for (auto& name : from.files) into.files.push_back(std::move(name));
  for (int s = 0; s < kSectionCount; ++s) {
    for (auto& group : from.tables[s].groups) {
      for (auto& term : group.terms) {
        term.source += offset;
        add_entry(into, static_cast<Section>(s), std::move(term));
      }
    }
  }
  if (!from.nonbonded_options.empty()) into.nonbonded_options = std::move(from.nonbonded_options);
  if (!from.hbond_options.empty()) into.hbond_options = std::move(from.hbond_options);
  for (auto& raw : from.raw) into.raw.push_back(std::move(raw));
}

std::string describe_set(const ParamSet& set) {
  std::vector<std::string> lines;
  for (int s = 0; s < kSectionCount; ++s) {
    for (const auto& group : set.tables[s].groups) {
      for (const auto& term : group.terms) {
        lines.push_back(std::string(kSectionNames[s]) + " " + group.key + " : " +
                        join(term.values));
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  out += "NONBONDED options: " + join(set.nonbonded_options) + "\n";
  out += "HBOND options: " + join(set.hbond_options) + "\n";
  for (const auto& raw : set.raw) {
    for (const auto& line : raw.lines) out += "raw: " + line + "\n";
  }
  return out;
}

}  // namespace kintor
