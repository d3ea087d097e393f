// Character tests shared by the reader, the set and the writer. They run for every byte of every
// file, so they are inline and locale-free: a parameter file is ASCII whatever the user's locale.
#ifndef KINTOR_CHARS_H_
#define KINTOR_CHARS_H_

#include <array>
#include <string_view>

namespace kintor {

// The blanks that separate words on a line ('\n' ends the line instead).
inline constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> blank{};
  for (unsigned char c : {' ', '\t', '\r', '\f', '\v'}) blank[c] = true;
  return blank;
}();

inline bool is_blank(char c) {
  return kBlank[static_cast<unsigned char>(c)];
}

// What ends a word on a parameter line: a blank, or the '!' that starts a comment.
inline constexpr std::array<bool, 256> kWordEnd = [] {
  std::array<bool, 256> end = kBlank;
  end['!'] = true;
  return end;
}();

inline bool is_word_end(char c) {
  return kWordEnd[static_cast<unsigned char>(c)];
}

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

inline char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Calls take(word) for each blank-separated word of `text` in order, while it returns true.
// Returns false when take() did. The scan keeps its place in locals, so that the stores of the
// caller's words never make it read the text again.
template <typename Take>
inline bool for_each_word(std::string_view text, Take take) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    while (p != end && is_blank(*p)) ++p;
    if (p == end) return true;
    const char* const start = p;
    do {
      ++p;
    } while (p != end && !is_blank(*p));
    if (!take(std::string_view(start, static_cast<size_t>(p - start)))) return false;
  }
}

// Whether `text` is a CHARMM number: digits with at most one point, then an optional exponent
// with 'E' or Fortran's 'D'; no hex, inf or nan.
inline bool is_number(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && (*p == '+' || *p == '-')) ++p;
  bool digits = false, point = false;
  for (; p != end; ++p) {
    if (is_digit(*p)) {
      digits = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (p == end) return true;
  if (upper(*p) != 'E' && upper(*p) != 'D') return false;
  ++p;
  if (p != end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return false;
  for (; p != end; ++p) {
    if (!is_digit(*p)) return false;
  }
  return true;
}

}  // namespace kintor

#endif  // KINTOR_CHARS_H_
