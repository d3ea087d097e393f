#include "quevencode/base64.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "quevencode/block_format.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUEVENCODE_HAVE_X86_VECTORS 1
#include <immintrin.h>
#else
#define QUEVENCODE_HAVE_X86_VECTORS 0
#endif

namespace quevencode {
namespace {

// Characters of text encoded at a time before they are cut into lines: small enough to stay in
// the first-level cache, and a whole number of groups so that only a block's last piece is
// padded.
constexpr std::size_t kTextPiece = 16 * 1024;
constexpr std::size_t kBytesPiece = kTextPiece / 4 * 3;

// Copies alphabet characters of [p, end) to `out` until a '#' and returns where it stopped:
// `end` or the '#'. `out` may be written one byte past what is kept.
const unsigned char* sift_portable(const unsigned char* p, const unsigned char* end,
                                   unsigned char*& out) {
  unsigned char* o = out;
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (c == '#') break;
    *o = c;
    o += kBase64Values[c] != kBase64Skip;
  }
  out = o;
  return p;
}

// Decodes `groups` groups of four alphabet characters into three bytes each.
void decode_groups_portable(const unsigned char* text, std::size_t groups, unsigned char* bytes) {
  for (; groups > 0; --groups, text += 4, bytes += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(kBase64Values[text[0]]) << 18 |
                      static_cast<std::uint32_t>(kBase64Values[text[1]]) << 12 |
                      static_cast<std::uint32_t>(kBase64Values[text[2]]) << 6 |
                      kBase64Values[text[3]];
    bytes[0] = static_cast<unsigned char>(v >> 16);
    bytes[1] = static_cast<unsigned char>(v >> 8);
    bytes[2] = static_cast<unsigned char>(v);
  }
}

// Copies a run of a line's length without a call into the C library: fixed-size copies compile
// to plain moves, the last one overlapping the one before instead of writing past the run.
inline void copy_run(char* to, const char* from, std::size_t count) {
  if (count >= 16) {
    for (std::size_t i = 0; i + 16 <= count; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

// Copies `count` characters of `text` into lines of `line_length`, `column` of them already on
// the current one, and returns the position after them.
char* lay_out_lines(const char* text, std::size_t count, std::size_t line_length,
                    std::size_t& column, char* o) {
  while (count > 0) {
    std::size_t part = std::min(line_length - column, count);
    copy_run(o, text, part);
    o += part;
    text += part;
    count -= part;
    column += part;
    if (column == line_length) {
      *o++ = '\n';
      column = 0;
    }
  }
  return o;
}

#if QUEVENCODE_HAVE_X86_VECTORS

#define QUEVENCODE_SSSE3 __attribute__((target("ssse3")))
#define QUEVENCODE_AVX2 __attribute__((target("avx2")))

// The vector forms work on 16 characters per lane. A character is in the alphabet when the
// entries of its low and its high nibble in these two tables share no bit: each bit stands for
// the low nibbles one range of high nibbles leaves out, and bit 4 for the high nibbles that
// hold no alphabet character at all.
#define QUEVENCODE_LOW_NIBBLE_TABLE \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define QUEVENCODE_HIGH_NIBBLE_TABLE \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
// What to add to a character to get its value, by its high nibble; '/' takes entry 1.
#define QUEVENCODE_DECODE_SHIFTS 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
// What to add to a value to get its character, by the class the encoder computes for it: 0 for
// 26 to 51, 1 to 10 for the digits, 11 for '+', 12 for '/', 13 for 0 to 25.
#define QUEVENCODE_ENCODE_SHIFTS                                                            \
  'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, \
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0
// Spreads three bytes over four: s1 s0 s2 s1, so that each 16-bit half holds two of them in
// the order the 6-bit values are cut from.
#define QUEVENCODE_SPREAD 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10
// Gathers the three bytes of each 32-bit group, most significant first.
#define QUEVENCODE_GATHER 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

// The four 6-bit values of each group of three bytes spread by QUEVENCODE_SPREAD, one per byte:
// the shifts are done by multiplying 16-bit halves.
QUEVENCODE_SSSE3 __m128i split_values(__m128i spread) {
  __m128i a_c = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)),
                                _mm_set1_epi32(0x04000040));
  __m128i b_d = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)),
                                _mm_set1_epi32(0x01000010));
  return _mm_or_si128(a_c, b_d);
}

QUEVENCODE_SSSE3 __m128i values_to_text(__m128i values) {
  __m128i cls = _mm_subs_epu8(values, _mm_set1_epi8(51));
  __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  cls = _mm_or_si128(cls, _mm_and_si128(upper, _mm_set1_epi8(13)));
  return _mm_add_epi8(values, _mm_shuffle_epi8(_mm_setr_epi8(QUEVENCODE_ENCODE_SHIFTS), cls));
}

// Encodes whole groups while 16 bytes can be loaded; returns the bytes encoded.
QUEVENCODE_SSSE3 std::size_t encode_ssse3(const unsigned char* bytes, std::size_t count,
                                          char* text) {
  std::size_t i = 0;
  const __m128i spread = _mm_setr_epi8(QUEVENCODE_SPREAD);
  for (; i + 16 <= count; i += 12, text += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i values = split_values(_mm_shuffle_epi8(in, spread));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), values_to_text(values));
  }
  return i;
}

// Marks the characters of `v` that belong to the alphabet, one bit each, and those that are '#'.
QUEVENCODE_SSSE3 void classify(__m128i v, unsigned& alphabet, unsigned& hashes) {
  __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  __m128i high = _mm_and_si128(_mm_srli_epi32(v, 4), _mm_set1_epi8(0x0F));
  __m128i clash =
      _mm_and_si128(_mm_shuffle_epi8(_mm_setr_epi8(QUEVENCODE_LOW_NIBBLE_TABLE), low),
                    _mm_shuffle_epi8(_mm_setr_epi8(QUEVENCODE_HIGH_NIBBLE_TABLE), high));
  alphabet = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())));
  hashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
}

// The sifting loop shared by both vector widths. `Window` characters are looked at a time; the
// runs of alphabet characters among them are copied with loads of a whole window, so the loop
// stops while two windows remain and leaves them to the portable loop.
template <std::size_t Window, typename Classify, typename Copy>
__attribute__((always_inline)) inline const unsigned char* sift_windows(const unsigned char* p,
                                                                        const unsigned char* end,
                                                                        unsigned char*& out,
                                                                        Classify classify_window,
                                                                        Copy copy) {
  using Mask = std::conditional_t<Window == 32, std::uint32_t, std::uint16_t>;
  unsigned char* o = out;
  while (static_cast<std::size_t>(end - p) >= 2 * Window) {
    Mask alphabet, hashes;
    classify_window(p, alphabet, hashes);
    Mask skipped = static_cast<Mask>(~alphabet);
    if (skipped == 0) {
      copy(o, p);
      o += Window;
      p += Window;
      continue;
    }
    unsigned limit = Window;
    if (hashes != 0) {
      limit = static_cast<unsigned>(__builtin_ctz(hashes));
      skipped = static_cast<Mask>(skipped & ((Mask{1} << limit) - 1));
    }
    unsigned start = 0;
    for (; skipped != 0; skipped = static_cast<Mask>(skipped & (skipped - 1))) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(skipped));
      copy(o, p + start);
      o += k - start;
      start = k + 1;
    }
    copy(o, p + start);
    o += limit - start;
    p += limit;
    if (hashes != 0) break;
  }
  out = o;
  return p;
}

QUEVENCODE_SSSE3 const unsigned char* sift_ssse3(const unsigned char* p, const unsigned char* end,
                                                 unsigned char*& out) {
  auto classify_window = [](const unsigned char* q, std::uint16_t& alphabet, std::uint16_t& hashes)
                             QUEVENCODE_SSSE3 {
                               unsigned a, h;
                               classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), a, h);
                               alphabet = static_cast<std::uint16_t>(a);
                               hashes = static_cast<std::uint16_t>(h);
                             };
  auto copy = [](unsigned char* to, const unsigned char* from) QUEVENCODE_SSSE3 {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  };
  p = sift_windows<16>(p, end, out, classify_window, copy);
  return sift_portable(p, end, out);
}

QUEVENCODE_SSSE3 __m128i text_to_values(__m128i v) {
  __m128i high = _mm_and_si128(_mm_srli_epi32(v, 4), _mm_set1_epi8(0x0F));
  __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
  __m128i shift =
      _mm_shuffle_epi8(_mm_setr_epi8(QUEVENCODE_DECODE_SHIFTS), _mm_add_epi8(slash, high));
  return _mm_add_epi8(v, shift);
}

// Joins four 6-bit values per 32 bits into their 24 bits, the first value highest.
QUEVENCODE_SSSE3 __m128i join_values(__m128i values) {
  __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
}

// Decodes groups while 16 bytes can be stored within `room`; returns the groups decoded.
QUEVENCODE_SSSE3 std::size_t decode_ssse3(const unsigned char* text, std::size_t groups,
                                          unsigned char* bytes, std::size_t room) {
  std::size_t done = 0;
  const __m128i gather = _mm_setr_epi8(QUEVENCODE_GATHER);
  for (; groups - done >= 4 && room >= 16; done += 4, text += 16, bytes += 12, room -= 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    __m128i joined = join_values(text_to_values(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(joined, gather));
  }
  return done;
}

// The AVX2 forms do the same in both 128-bit lanes.
QUEVENCODE_AVX2 __m256i broadcast(__m128i v) {
  return _mm256_broadcastsi128_si256(v);
}

QUEVENCODE_AVX2 std::size_t encode_avx2(const unsigned char* bytes, std::size_t count, char* text) {
  std::size_t i = 0;
  const __m256i spread = broadcast(_mm_setr_epi8(QUEVENCODE_SPREAD));
  const __m256i shifts = broadcast(_mm_setr_epi8(QUEVENCODE_ENCODE_SHIFTS));
  for (; i + 28 <= count; i += 24, text += 32) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    in = _mm256_shuffle_epi8(in, spread);
    __m256i a_c = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                     _mm256_set1_epi32(0x04000040));
    __m256i b_d = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                     _mm256_set1_epi32(0x01000010));
    __m256i values = _mm256_or_si256(a_c, b_d);
    __m256i cls = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    cls = _mm256_or_si256(cls, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    __m256i out = _mm256_add_epi8(values, _mm256_shuffle_epi8(shifts, cls));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), out);
  }
  return i;
}

QUEVENCODE_AVX2 const unsigned char* sift_avx2(const unsigned char* p, const unsigned char* end,
                                               unsigned char*& out) {
  const __m256i low_table = broadcast(_mm_setr_epi8(QUEVENCODE_LOW_NIBBLE_TABLE));
  const __m256i high_table = broadcast(_mm_setr_epi8(QUEVENCODE_HIGH_NIBBLE_TABLE));
  auto classify_window = [&](const unsigned char* q, std::uint32_t& alphabet,
                             std::uint32_t& hashes) QUEVENCODE_AVX2 {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0F));
    __m256i clash = _mm256_and_si256(_mm256_shuffle_epi8(low_table, low),
                                     _mm256_shuffle_epi8(high_table, high));
    alphabet = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(clash, _mm256_setzero_si256())));
    hashes = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('#'))));
  };
  auto copy = [](unsigned char* to, const unsigned char* from) QUEVENCODE_AVX2 {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  };
  p = sift_windows<32>(p, end, out, classify_window, copy);
  return sift_portable(p, end, out);
}

QUEVENCODE_AVX2 std::size_t decode_avx2(const unsigned char* text, std::size_t groups,
                                        unsigned char* bytes, std::size_t room) {
  std::size_t done = 0;
  const __m256i shifts = broadcast(_mm_setr_epi8(QUEVENCODE_DECODE_SHIFTS));
  const __m256i gather = broadcast(_mm_setr_epi8(QUEVENCODE_GATHER));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  for (; groups - done >= 8 && room >= 32; done += 8, text += 32, bytes += 24, room -= 24) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0F));
    __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    __m256i values = _mm256_add_epi8(v, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(slash, high)));
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i joined = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, gather), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), packed);
  }
  return done;
}

// GCC 12's AVX-512 intrinsics start from a vector it calls uninitialised on purpose, and then
// warn about it where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The AVX-512 forms work on 64 characters at a time, with tables of 64 and 128 bytes indexed by
// the byte permutes of VBMI and runs of characters gathered by the byte compress of VBMI2.
#define QUEVENCODE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))

// Spreads 48 bytes over 64 as QUEVENCODE_SPREAD does 12 over 16.
constexpr std::array<std::uint8_t, 64> kWideSpread = [] {
  std::array<std::uint8_t, 64> spread{};
  for (std::size_t g = 0; g < 16; ++g) {
    spread[4 * g] = static_cast<std::uint8_t>(3 * g + 1);
    spread[4 * g + 1] = static_cast<std::uint8_t>(3 * g);
    spread[4 * g + 2] = static_cast<std::uint8_t>(3 * g + 2);
    spread[4 * g + 3] = static_cast<std::uint8_t>(3 * g + 1);
  }
  return spread;
}();

// Gathers the three bytes of each of 16 groups joined by join_values, as QUEVENCODE_GATHER does
// for four; the last 16 bytes are not used.
constexpr std::array<std::uint8_t, 64> kWideGather = [] {
  std::array<std::uint8_t, 64> gather{};
  for (std::size_t j = 0; j < 48; ++j)
    gather[j] = static_cast<std::uint8_t>(4 * (j / 3) + 2 - j % 3);
  return gather;
}();

// The bytes [first, last) of a 64-byte vector, as a mask; first <= last <= 64.
inline __mmask64 lanes_between(unsigned first, unsigned last) {
  if (first == last) return 0;
  std::uint64_t all = ~std::uint64_t{0};
  return (all >> (64 - (last - first))) << first;
}

// The 64 characters of 48 bytes. Each spread group of four bytes holds its four 6-bit values at
// bits 10, 4, 22 and 16; the multishift takes the eight bits from there, and the alphabet
// permute looks only at the low six.
QUEVENCODE_AVX512 __m512i encode_window_avx512(const unsigned char* bytes, __m512i spread,
                                               __m512i alphabet) {
  __m512i in = _mm512_maskz_loadu_epi8(lanes_between(0, 48), bytes);
  __m512i values = _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x3036242a1016040a),
                                                _mm512_permutexvar_epi8(spread, in));
  return _mm512_permutexvar_epi8(values, alphabet);
}

// The whole body, laid out in lines as it is encoded: each window's characters go straight to
// their place with masked stores, one for each line they fall on, and each line's LF after them.
QUEVENCODE_AVX512 std::size_t encode_body_avx512(const unsigned char* bytes, std::size_t count,
                                                 std::size_t line_length, char* out) {
  const __m512i spread = _mm512_loadu_si512(kWideSpread.data());
  const __m512i alphabet = _mm512_loadu_si512(kBase64Alphabet);
  char* o = out;
  std::size_t column = 0;
  for (; count >= 48; bytes += 48, count -= 48) {
    __m512i text = encode_window_avx512(bytes, spread, alphabet);
    // Characters [start, 64) of the window are still to be written, the first of them at o;
    // a store at o - start puts every character at its place. o - start is never before out.
    unsigned start = 0;
    while (line_length - column <= 64 - start) {
      unsigned stop = start + static_cast<unsigned>(line_length - column);
      _mm512_mask_storeu_epi8(o - start, lanes_between(start, stop), text);
      o += stop - start;
      *o++ = '\n';
      column = 0;
      start = stop;
    }
    _mm512_mask_storeu_epi8(o - start, lanes_between(start, 64), text);
    o += 64 - start;
    column += 64 - start;
  }
  // Fewer than 48 bytes are left: they end the text, padded.
  std::array<char, 64> tail;
  base64_encode(bytes, count, tail.data());
  o = lay_out_lines(tail.data(), base64_length(count), line_length, column, o);
  if (column > 0) *o++ = '\n';
  return static_cast<std::size_t>(o - out);
}

// Copies the alphabet characters of [p, end) to `out` until a '#', and returns where it stopped.
// Characters from 128 up index the table by their low seven bits, and their own top bit marks
// them skipped. `out` may be written up to 64 bytes past what is kept.
QUEVENCODE_AVX512 const unsigned char* sift_avx512(const unsigned char* p, const unsigned char* end,
                                                   unsigned char*& out) {
  const __m512i low_values = _mm512_loadu_si512(kBase64Values.data());
  const __m512i high_values = _mm512_loadu_si512(kBase64Values.data() + 64);
  unsigned char* o = out;
  while (end - p >= 64) {
    __m512i v = _mm512_loadu_si512(p);
    __m512i values = _mm512_permutex2var_epi8(low_values, v, high_values);
    __mmask64 keep = ~_mm512_movepi8_mask(_mm512_or_si512(v, values));
    __mmask64 hashes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#'));
    unsigned taken = 64;
    if (hashes != 0) {
      taken = static_cast<unsigned>(__builtin_ctzll(hashes));
      keep &= lanes_between(0, taken);
    }
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
    o += __builtin_popcountll(keep);
    p += taken;
    if (hashes != 0) break;
  }
  out = o;
  return sift_portable(p, end, out);
}

// Decodes groups while 64 bytes can be stored within `room`; returns the groups decoded.
QUEVENCODE_AVX512 std::size_t decode_avx512(const unsigned char* text, std::size_t groups,
                                            unsigned char* bytes, std::size_t room) {
  const __m512i low_values = _mm512_loadu_si512(kBase64Values.data());
  const __m512i high_values = _mm512_loadu_si512(kBase64Values.data() + 64);
  const __m512i gather = _mm512_loadu_si512(kWideGather.data());
  std::size_t done = 0;
  for (; groups - done >= 16 && room >= 64; done += 16, text += 64, bytes += 48, room -= 48) {
    __m512i v = _mm512_loadu_si512(text);
    __m512i values = _mm512_permutex2var_epi8(low_values, v, high_values);
    __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    __m512i joined = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    _mm512_storeu_si512(bytes, _mm512_permutexvar_epi8(gather, joined));
  }
  return done;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool cpu_has(Base64Path path) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  switch (path) {
    case Base64Path::kPortable:
      return true;
    case Base64Path::kSsse3:
      return ssse3;
    case Base64Path::kAvx2:
      return avx2;
    case Base64Path::kAvx512:
      return avx512;
  }
  return false;
}

#else

bool cpu_has(Base64Path path) {
  return path == Base64Path::kPortable;
}

#endif

// Encodes `count` bytes into base64_length(count) characters, padded.
void encode_text(Base64Path path, const unsigned char* bytes, std::size_t count, char* text) {
  std::size_t done = 0;
#if QUEVENCODE_HAVE_X86_VECTORS
  if (path == Base64Path::kAvx512 || path == Base64Path::kAvx2) {
    done = encode_avx2(bytes, count, text);
  }
  if (path != Base64Path::kPortable) {
    done += encode_ssse3(bytes + done, count - done, text + done / 3 * 4);
  }
#else
  (void)path;
#endif
  base64_encode(bytes + done, count - done, text + done / 3 * 4);
}

const unsigned char* sift(Base64Path path, const unsigned char* p, const unsigned char* end,
                          unsigned char*& out) {
#if QUEVENCODE_HAVE_X86_VECTORS
  if (path == Base64Path::kAvx512) return sift_avx512(p, end, out);
  if (path == Base64Path::kAvx2) return sift_avx2(p, end, out);
  if (path == Base64Path::kSsse3) return sift_ssse3(p, end, out);
#else
  (void)path;
#endif
  return sift_portable(p, end, out);
}

// Decodes `groups` whole groups into `bytes`, which has room for exactly their bytes.
void decode_groups(Base64Path path, const unsigned char* text, std::size_t groups,
                   unsigned char* bytes) {
  std::size_t done = 0;
#if QUEVENCODE_HAVE_X86_VECTORS
  std::size_t room = groups * 3;
  if (path == Base64Path::kAvx512) done = decode_avx512(text, groups, bytes, room);
  if (path == Base64Path::kAvx512 || path == Base64Path::kAvx2) {
    done += decode_avx2(text + done * 4, groups - done, bytes + done * 3, room - done * 3);
  }
  if (path != Base64Path::kPortable) {
    done += decode_ssse3(text + done * 4, groups - done, bytes + done * 3, room - done * 3);
  }
#else
  (void)path;
#endif
  decode_groups_portable(text + done * 4, groups - done, bytes + done * 3);
}

}  // namespace

const char* base64_path_name(Base64Path path) {
  switch (path) {
    case Base64Path::kPortable:
      return "portable";
    case Base64Path::kSsse3:
      return "ssse3";
    case Base64Path::kAvx2:
      return "avx2";
    case Base64Path::kAvx512:
      return "avx512";
  }
  return "?";
}

bool base64_path_available(Base64Path path) {
  return cpu_has(path);
}

Base64Path fastest_base64_path() {
  static const Base64Path fastest = cpu_has(Base64Path::kAvx512)  ? Base64Path::kAvx512
                                    : cpu_has(Base64Path::kAvx2)  ? Base64Path::kAvx2
                                    : cpu_has(Base64Path::kSsse3) ? Base64Path::kSsse3
                                                                  : Base64Path::kPortable;
  return fastest;
}

std::size_t base64_body_length(std::size_t count, std::size_t line_length) {
  std::size_t text = base64_length(count);
  return text + (text + line_length - 1) / line_length;
}

std::size_t encode_base64_body(Base64Path path, const unsigned char* bytes, std::size_t count,
                               std::size_t line_length, char* out) {
#if QUEVENCODE_HAVE_X86_VECTORS
  if (path == Base64Path::kAvx512) return encode_body_avx512(bytes, count, line_length, out);
#endif
  std::array<char, kTextPiece> text;
  char* o = out;
  std::size_t column = 0;  // characters on the current line so far
  while (count > 0) {
    std::size_t take = std::min(count, kBytesPiece);
    encode_text(path, bytes, take, text.data());
    bytes += take;
    count -= take;
    o = lay_out_lines(text.data(), base64_length(take), line_length, column, o);
  }
  if (column > 0) *o++ = '\n';
  return static_cast<std::size_t>(o - out);
}

void Base64BodyDecoder::start(unsigned char* block, std::size_t length) {
  block_ = block;
  length_ = length;
  stored_ = 0;
  pending_ = 0;
}

const unsigned char* Base64BodyDecoder::feed(const unsigned char* begin, const unsigned char* end) {
  while (begin < end && stored_ < length_) {
    const unsigned char* piece_end =
        begin + std::min(kPiece, static_cast<std::size_t>(end - begin));
    unsigned char* out = sifted_.data() + pending_;
    const unsigned char* stop = sift(path_, begin, piece_end, out);
    decode_sifted(static_cast<std::size_t>(out - sifted_.data()));
    if (stop != piece_end) return stop;
    begin = piece_end;
  }
  // Once the block is full the rest of the body can only be dropped: only its end matters.
  if (begin < end) {
    const void* hash = std::memchr(begin, '#', static_cast<std::size_t>(end - begin));
    return hash != nullptr ? static_cast<const unsigned char*>(hash) : end;
  }
  return end;
}

void Base64BodyDecoder::decode_sifted(std::size_t count) {
  std::size_t groups = count / 4;
  std::size_t room = length_ - stored_;
  std::size_t whole = std::min(groups, room / 3);
  decode_groups(path_, sifted_.data(), whole, block_ + stored_);
  stored_ += whole * 3;
  if (whole < groups) {
    // The block ends inside this group: keep its first bytes, drop the rest of the body.
    std::array<unsigned char, 3> last;
    decode_groups_portable(sifted_.data() + whole * 4, 1, last.data());
    std::memcpy(block_ + stored_, last.data(), length_ - stored_);
    stored_ = length_;
    pending_ = 0;
    return;
  }
  pending_ = count - groups * 4;
  std::memmove(sifted_.data(), sifted_.data() + groups * 4, pending_);
}

std::size_t Base64BodyDecoder::finish() {
  if (stored_ < length_ && pending_ >= 2) {
    // The missing characters of a last short group count as zero bits.
    std::array<unsigned char, 4> group = {'A', 'A', 'A', 'A'};
    std::memcpy(group.data(), sifted_.data(), pending_);
    std::array<unsigned char, 3> bytes;
    decode_groups_portable(group.data(), 1, bytes.data());
    std::size_t count = std::min(pending_ - 1, length_ - stored_);
    std::memcpy(block_ + stored_, bytes.data(), count);
    stored_ += count;
  }
  pending_ = 0;
  return stored_;
}

}  // namespace quevencode
