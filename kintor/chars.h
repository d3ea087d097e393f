// Character tests shared by the reader, the set and the writer. They run for every byte of every
// file, so they are inline and locale-free: a parameter file is ASCII whatever the user's locale.
#ifndef KINTOR_CHARS_H_
#define KINTOR_CHARS_H_

#include <array>
#include <cstdint>
#include <cstring>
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

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

inline char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first byte of [p, end) that is not a blank, or end. Parameter files align their columns
// with runs of spaces, so eight bytes are looked at a time while that many are left: the
// first that is not a space is found at once, with no branch per space.
inline const char* skip_blanks(const char* p, const char* end) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t other = word ^ kSpaces;
      if (other == 0) {
        p += 8;
        continue;
      }
      p += __builtin_ctzll(other) / 8;
    }
    if (!is_blank(*p)) return p;
    ++p;
  }
  return p;
}

// The end of the word at p: the first byte of [p, end) that is a blank (with `bang`, a blank or
// '!'), or end. Blanks and '!' are the only bytes below 0x22 that a checked line holds, so
// eight bytes are looked at a time for the first byte below that; what is found is tested
// again, which keeps the result exact for any text.
inline const char* word_end(const char* p, const char* end, bool bang) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const std::uint64_t limit = kOnes * (bang ? 0x22 : 0x21);
  for (;;) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // The lowest byte below the limit gets its high bit set; bytes from 0x80 up never do.
      const std::uint64_t low = (word - limit) & ~word & kHighs;
      if (low == 0) {
        p += 8;
        continue;
      }
      p += __builtin_ctzll(low) / 8;
    } else {
      while (p != end && !(is_blank(*p) || (bang && *p == '!'))) ++p;
      return p;
    }
    if (is_blank(*p) || (bang && *p == '!')) return p;
    ++p;
  }
}

// Calls take(word) for each blank-separated word of `text` in order, while it returns true.
// Returns false when take() did. The scan keeps its place in locals, so that the stores of the
// caller's words never make it read the text again.
template <typename Take>
inline bool for_each_word(std::string_view text, Take take) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    p = skip_blanks(p, end);
    if (p == end) return true;
    const char* const start = p;
    p = word_end(p + 1, end, false);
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
