#include "kintor/paramset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "kintor/chars.h"

namespace kintor {

size_t Table::group_size(size_t g) const {
  size_t count = 0;
  for_each_term(g, [&count](const Entry&) { ++count; });
  return count;
}

size_t Table::term_index(size_t g, size_t i) const {
  size_t e = groups[g];
  // `i` must be below group_size(g): past the last term, next_term is 0 and the index wraps
  // around.
  for (; i > 0; --i) e = entries[e].next_term - 1;
  return e;
}

long Table::find(Section section, Types types, std::uint32_t hash) const {
  if (slots.empty()) return -1;
  const size_t mask = slots.size() - 1;
  // The mask needs a power-of-two slot count, and the loop a free slot to end an unsuccessful
  // search.
  for (size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
    const size_t g = slots[i] - 1;
    // Comparing hashes first spares taking the words of most other entries; equal hashes still
    // need same_key, as different types can share one.
    if (group_hashes[g] != hash) continue;
    const Fields known = entry_fields(section, entries[groups[g]]);
    if (same_key(section, known.types(), types)) return static_cast<long>(g);
  }
  return -1;
}

namespace {

// The power of ten of a CHARMM number's first significant digit, roughly: enough to tell a value
// too large for a double from one too small.
long decimal_magnitude(std::string_view text) {
  long digits_before_point = 0, zeros_after_point = 0;
  bool point = false, significant = false;
  size_t i = 0;
  for (; i < text.size() && (is_digit(text[i]) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      point = true;
    } else if (text[i] != '0' || significant) {
      significant = true;
      if (!point) ++digits_before_point;
    } else if (point) {
      ++zeros_after_point;
    }
  }
  // The exponent, its digits read up to a size that no double reaches by far.
  long exponent = 0;
  const bool negative = i + 1 < text.size() && text[i + 1] == '-';
  for (++i; i < text.size(); ++i) {
    if (is_digit(text[i]) && exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
  }
  if (negative) exponent = -exponent;
  return exponent + (digits_before_point > 0 ? digits_before_point : -zeros_after_point);
}

}  // namespace

bool parse_number(std::string_view text, double* value) {
  if (!is_number(text)) return false;
  if (value == nullptr) return true;
  // std::from_chars reads the same under every locale, where strtod would take the decimal
  // point of the user's; it knows neither a leading '+' nor Fortran's 'D' exponent.
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  std::string plain(text);
  for (char& c : plain) {
    if (c == 'd' || c == 'D') c = 'e';
  }
  double magnitude = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), magnitude);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Past the range of a double, as strtod gives it: infinity, or zero.
    magnitude = decimal_magnitude(plain) > 0 ? HUGE_VAL : 0.0;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

bool parse_integer(std::string_view text, long* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Nine digits give at most 999999999, which fits even a 32-bit long, so the sum below cannot
  // overflow.
  if (i == text.size() || text.size() - i > 9) return false;
  long n = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    n = n * 10 + (text[i] - '0');
  }
  if (value != nullptr) *value = negative ? -n : n;
  return true;
}

}  // namespace kintor
