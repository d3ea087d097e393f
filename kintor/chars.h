// Character tests shared by the reader, the set and the writer. They run for every byte of every
// file, so they are inline and locale-free: a parameter file is ASCII whatever the user's locale.
#ifndef KINTOR_CHARS_H_
#define KINTOR_CHARS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What a window of 64 bytes holds: bit i of `blank` is set when byte i is a blank, bit i of
// `bang` when it is a '!'.
struct WindowBits {
  std::uint64_t blank;
  std::uint64_t bang;
};

// The bits of the 64 bytes at p, which must all be readable.
inline WindowBits window_bits(const char* p) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), vt = _mm_set1_epi8('\v'),
                two = _mm_set1_epi8(2), bang = _mm_set1_epi8('!');
  std::uint64_t blank = 0, bangs = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // \v \f \r are the three bytes from 11 up: c - 11, read unsigned, is at most 2.
    const __m128i from_vt = _mm_sub_epi8(c, vt);
    const __m128i is_blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, space), _mm_cmpeq_epi8(c, tab)),
                     _mm_cmpeq_epi8(_mm_min_epu8(from_vt, two), from_vt));
    blank |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is_blank))} << (16 * k);
    bangs |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, bang)))}
             << (16 * k);
  }
  return {blank, bangs};
#else
  WindowBits bits{0, 0};
  for (int i = 0; i < 64; ++i) {
    bits.blank |= std::uint64_t{is_blank(p[i])} << i;
    bits.bang |= std::uint64_t{p[i] == '!'} << i;
  }
  return bits;
#endif
}

// Calls take(word) for each blank-separated word of [p, end) in order, while it returns true;
// with `bang`, the words end at the first '!'. Returns where the scan stopped: that '!', or end;
// null when take() returned false. Bytes up to `readable` (at least end) may be read.
//
// Parameter lines are short and their words are separated by runs of blanks, so the text is
// looked at 64 bytes at a time: one mask of blanks per window, from which the start and end of
// every word in it come out of a few bit operations, with no branch per byte. Near `readable`
// a window is copied into a padded buffer first, so nothing past it is read.
template <typename Take>
inline const char* split_words(const char* p, const char* end, const char* readable, bool bang,
                               Take take) {
  const char* word = nullptr;  // the start of a word that runs on into the next window
  for (const char* at = p; at < end; at += 64) {
    const auto size = static_cast<size_t>(end - at);
    WindowBits bits;
    if (readable - at >= 64) {
      bits = window_bits(at);
    } else {
      char padded[64];
      std::memset(padded, ' ', sizeof padded);
      std::memcpy(padded, at, size < 64 ? size : 64);
      bits = window_bits(padded);
    }
    std::uint64_t blank = bits.blank;
    if (size < 64) blank |= ~std::uint64_t{0} << size;  // past the end: as blank
    const char* stop = nullptr;
    if (bang) {
      const std::uint64_t bangs = size < 64 ? bits.bang & ~(~std::uint64_t{0} << size) : bits.bang;
      if (bangs != 0) {
        const int first = __builtin_ctzll(bangs);
        blank |= ~std::uint64_t{0} << first;  // from the '!' on: as blank
        stop = at + first;
      }
    }
    const std::uint64_t in_word = ~blank;
    const std::uint64_t before = in_word << 1 | (word != nullptr ? 1 : 0);
    std::uint64_t starts = in_word & ~before;
    std::uint64_t ends = blank & before;  // the first blank after each word
    // Starts and ends take turns, so the k-th end closes the k-th word.
    if (word != nullptr && ends != 0) {
      const int e = __builtin_ctzll(ends);
      ends &= ends - 1;
      if (!take(std::string_view(word, static_cast<size_t>(at + e - word)))) return nullptr;
      word = nullptr;
    }
    for (; starts != 0; starts &= starts - 1) {
      const int b = __builtin_ctzll(starts);
      if (ends == 0) {
        word = at + b;  // it runs on into the next window
        break;
      }
      const int e = __builtin_ctzll(ends);
      ends &= ends - 1;
      if (!take(std::string_view(at + b, static_cast<size_t>(e - b)))) return nullptr;
    }
    if (stop != nullptr) return stop;
  }
  if (word != nullptr && !take(std::string_view(word, static_cast<size_t>(end - word)))) {
    return nullptr;
  }
  return end;
}

// Calls take(word) for each blank-separated word of `text` in order, while it returns true.
// Returns false when take() did. Bytes up to `readable` (at least the end of `text`) may be
// read.
template <typename Take>
inline bool for_each_word(std::string_view text, const char* readable, Take take) {
  return split_words(text.data(), text.data() + text.size(), readable, false, take) != nullptr;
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

// is_number(text), for a word that lies in a text readable up to `readable`. Most numbers in a
// parameter file are short and plain (a sign, digits, one point): such a word is told from its
// 16 bytes at once, by masks of its digits, points and signs; any other word, an exponent or a
// word near the end of the readable text, goes to is_number.
inline bool is_number_within(std::string_view text, const char* readable) {
#if defined(__SSE2__)
  const size_t n = text.size();
  if (n - 1 < 16 && readable - text.data() >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    const __m128i from_zero = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    const unsigned word = (1u << n) - 1;
    const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(digit)) & word;
    const unsigned points =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('.')))) & word;
    const unsigned sign =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(c, _mm_set1_epi8('+')), _mm_cmpeq_epi8(c, _mm_set1_epi8('-'))))) &
        1u;
    // Every byte a digit, a point, or a sign in front; some digit, at most one point.
    if ((digits | points | sign) == word && digits != 0 && (points & (points - 1)) == 0) {
      return true;
    }
  }
#else
  (void)readable;
#endif
  return is_number(text);
}

}  // namespace kintor

#endif  // KINTOR_CHARS_H_
