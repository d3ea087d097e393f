// Character tests and word splitting shared by the reader, the set and the writer. They are
// locale-free: a parameter file is ASCII whatever the user's locale.
#ifndef KINTOR_CHARS_H_
#define KINTOR_CHARS_H_

#include <cstddef>
#include <string_view>

namespace kintor {

// The blanks that separate words on a line ('\n' ends the line instead).
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `a` and `b` are the same word, read in upper case.
inline bool same_upper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Most bytes are equal as they stand; only the others are read in upper case.
    if (a[i] != b[i] && upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls take(word) for each blank-separated word of `line` in order, while it returns true; with
// `stop_at_bang`, the words end at the first '!', which starts a comment. Returns where the words
// ended: the offset of that '!', or the size of the line.
template <typename Take>
size_t split_words(std::string_view line, bool stop_at_bang, Take take) {
  size_t i = 0;
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return i;
    if (stop_at_bang && line[i] == '!') return i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && !(stop_at_bang && line[i] == '!')) ++i;
    if (!take(line.substr(start, i - start))) return i;
  }
}

// Whether `text` is a CHARMM number: digits with at most one point, then an optional exponent
// with 'E' or Fortran's 'D'; no hex, inf or nan.
inline bool is_number(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == text.size()) return true;
  if (upper(text[i]) != 'E' && upper(text[i]) != 'D') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

}  // namespace kintor

#endif  // KINTOR_CHARS_H_
