// Character tests and word splitting shared by the reader, the set and the writer. They are
// locale-free: a parameter file is ASCII whatever the user's locale.
#ifndef KINTOR_CHARS_H_
#define KINTOR_CHARS_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// ended: the offset of that '!', or the size of the line. One byte at a time: split_words gives
// the same words, faster; this one is what it is tested and measured against.
template <typename Take>
size_t split_words_bytewise(std::string_view line, bool stop_at_bang, Take take) {
  // What ends a word, by byte: a blank always, a '!' with `stop_at_bang`; a table, so that each
  // byte of a word costs one test.
  static constexpr auto kEnds = [] {
    std::array<unsigned char, 256> ends{};
    for (char c : {' ', '\t', '\r', '\f', '\v'}) ends[static_cast<unsigned char>(c)] = 1;
    ends['!'] = 2;
    return ends;
  }();
  const unsigned char ends_word = stop_at_bang ? 3 : 1;
  const auto ends = [&](char c) { return (kEnds[static_cast<unsigned char>(c)] & ends_word) != 0; };
  size_t i = 0;
  while (true) {
    // Blanks come in long runs where columns line up: a loop of their own.
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return i;
    if (stop_at_bang && line[i] == '!') return i;
    const size_t start = i;
    while (i < line.size() && !ends(line[i])) ++i;
    if (!take(line.substr(start, i - start))) return i;
  }
}

// The blanks and the '!'s among 64 bytes of a line, one bit a byte (bit k for byte k).
struct ByteMasks {
  std::uint64_t blank = 0;
  std::uint64_t bang = 0;
};

// The masks of the 64 bytes at `p`, of which only the first `count` (at least 1) are read: the
// last block of a line is taken from a copy padded with zeros, whose bits mean nothing.
inline ByteMasks classify_bytes(const char* p, size_t count) {
  constexpr size_t kBytes = 64;
  alignas(16) char copy[kBytes];
  if (count < kBytes) {
    std::memset(copy, 0, kBytes);
    std::memcpy(copy, p, count);
    p = copy;
  }
  ByteMasks m;
#if defined(__SSE2__)
  // 16 bytes a step. The blanks are ' ' and '\t' to '\r' (9 to 13, which are 0 to 4 once 9 is
  // taken from them) but for '\n'.
  for (size_t at = 0; at < kBytes; at += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i shifted = _mm_sub_epi8(c, _mm_set1_epi8(9));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
    const __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                     _mm_andnot_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')), low));
    const __m128i bang = _mm_cmpeq_epi8(c, _mm_set1_epi8('!'));
    m.blank |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(blank)))
               << at;
    m.bang |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bang))) << at;
  }
#else
  for (size_t k = 0; k < kBytes; ++k) {
    m.blank |= static_cast<std::uint64_t>(is_blank(p[k])) << k;
    m.bang |= static_cast<std::uint64_t>(p[k] == '!') << k;
  }
#endif
  return m;
}

// As split_words_bytewise, 64 bytes at a time: the blanks of a block are found at once, as bits,
// and each word then costs a few steps on those bits, not one a byte. Nothing past the line is
// read.
template <typename Take>
size_t split_words(std::string_view line, bool stop_at_bang, Take take) {
  constexpr size_t kNone = SIZE_MAX;
  size_t limit = line.size();  // where the words end: the line's end or its first '!'
  size_t start = kNone;        // of the word under way, carried from block to block
  for (size_t base = 0; base < limit; base += 64) {
    const ByteMasks m = classify_bytes(line.data() + base, line.size() - base);
    if (stop_at_bang && m.bang != 0) {
      limit = std::min(limit, base + static_cast<size_t>(std::countr_zero(m.bang)));
    }
    std::uint64_t ends = m.blank;
    if (limit - base < 64) ends |= ~std::uint64_t{0} << (limit - base);
    for (size_t k = 0; k < 64;) {
      if (start == kNone) {
        const std::uint64_t word_bytes = ~ends >> k;
        if (word_bytes == 0) break;
        k += static_cast<size_t>(std::countr_zero(word_bytes));
        start = base + k;
      }
      const std::uint64_t rest = ends >> k;
      if (rest == 0) break;  // the word goes on in the next block
      k += static_cast<size_t>(std::countr_zero(rest));
      if (!take(std::string_view(line.data() + start, base + k - start))) return base + k;
      start = kNone;
    }
  }
  if (start != kNone) take(std::string_view(line.data() + start, limit - start));
  return limit;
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
