#include "quevencode/base64_avx2.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUEVENCODE_HAVE_AVX2 1
#include <immintrin.h>
#else
#define QUEVENCODE_HAVE_AVX2 0
#endif

namespace quevencode::base64_avx2 {

#if QUEVENCODE_HAVE_AVX2

namespace {

// Only these functions take AVX2 instructions; the processor is asked before they are called.
#define QUEVENCODE_AVX2 __attribute__((target("avx2")))

// The kernels work on 16 characters per 128-bit lane. A character is in the alphabet when the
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

// The same 16 bytes in both lanes.
QUEVENCODE_AVX2 __m256i broadcast(__m128i v) {
  return _mm256_broadcastsi128_si256(v);
}

// Marks the characters of the 32 at `q` that belong to the alphabet, one bit each, and those
// that are '#'.
QUEVENCODE_AVX2 void classify(const unsigned char* q, __m256i low_table, __m256i high_table,
                              std::uint32_t& alphabet, std::uint32_t& hashes) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0F));
  __m256i clash =
      _mm256_and_si256(_mm256_shuffle_epi8(low_table, low), _mm256_shuffle_epi8(high_table, high));
  alphabet = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(clash, _mm256_setzero_si256())));
  hashes =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('#'))));
}

QUEVENCODE_AVX2 void copy32(unsigned char* to, const unsigned char* from) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

}  // namespace

bool available() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

QUEVENCODE_AVX2 std::size_t encode(const unsigned char* bytes, std::size_t count, char* text) {
  std::size_t i = 0;
  const __m256i spread = broadcast(_mm_setr_epi8(QUEVENCODE_SPREAD));
  const __m256i shifts = broadcast(_mm_setr_epi8(QUEVENCODE_ENCODE_SHIFTS));
  for (; i + 28 <= count; i += 24, text += 32) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    in = _mm256_shuffle_epi8(in, spread);
    // The four 6-bit values of each group, one per byte: the shifts are done by multiplying
    // 16-bit halves.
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

// The runs of alphabet characters in a window are copied with loads of a whole window, so the
// loop stops while two windows remain.
QUEVENCODE_AVX2 const unsigned char* sift(const unsigned char* p, const unsigned char* end,
                                          unsigned char*& out) {
  const __m256i low_table = broadcast(_mm_setr_epi8(QUEVENCODE_LOW_NIBBLE_TABLE));
  const __m256i high_table = broadcast(_mm_setr_epi8(QUEVENCODE_HIGH_NIBBLE_TABLE));
  unsigned char* o = out;
  while (end - p >= 64) {
    std::uint32_t alphabet, hashes;
    classify(p, low_table, high_table, alphabet, hashes);
    std::uint32_t skipped = ~alphabet;
    if (skipped == 0) {
      copy32(o, p);
      o += 32;
      p += 32;
      continue;
    }
    unsigned limit = 32;
    if (hashes != 0) {
      limit = static_cast<unsigned>(__builtin_ctz(hashes));
      skipped &= static_cast<std::uint32_t>((std::uint64_t{1} << limit) - 1);
    }
    unsigned start = 0;
    for (; skipped != 0; skipped &= skipped - 1) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(skipped));
      copy32(o, p + start);
      o += k - start;
      start = k + 1;
    }
    copy32(o, p + start);
    o += limit - start;
    p += limit;
    if (hashes != 0) break;
  }
  out = o;
  return p;
}

QUEVENCODE_AVX2 std::size_t decode(const unsigned char* text, std::size_t groups,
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
    // Four 6-bit values per 32 bits joined into their 24 bits, the first value highest.
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i joined = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, gather), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), packed);
  }
  return done;
}

#else

bool available() {
  return false;
}

std::size_t encode(const unsigned char*, std::size_t, char*) {
  return 0;
}

const unsigned char* sift(const unsigned char* p, const unsigned char*, unsigned char*&) {
  return p;
}

std::size_t decode(const unsigned char*, std::size_t, unsigned char*, std::size_t) {
  return 0;
}

#endif

}  // namespace quevencode::base64_avx2
