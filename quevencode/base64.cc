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

bool cpu_has(Base64Path path) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  switch (path) {
    case Base64Path::kPortable:
      return true;
    case Base64Path::kSsse3:
      return ssse3;
    case Base64Path::kAvx2:
      return avx2;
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
  if (path == Base64Path::kAvx2) done = encode_avx2(bytes, count, text);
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
  if (path == Base64Path::kAvx2) done = decode_avx2(text, groups, bytes, room);
  if (path != Base64Path::kPortable) {
    done += decode_ssse3(text + done * 4, groups - done, bytes + done * 3, room - done * 3);
  }
#else
  (void)path;
#endif
  decode_groups_portable(text + done * 4, groups - done, bytes + done * 3);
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

}  // namespace

const char* base64_path_name(Base64Path path) {
  switch (path) {
    case Base64Path::kPortable:
      return "portable";
    case Base64Path::kSsse3:
      return "ssse3";
    case Base64Path::kAvx2:
      return "avx2";
  }
  return "?";
}

bool base64_path_available(Base64Path path) {
  return cpu_has(path);
}

Base64Path fastest_base64_path() {
  static const Base64Path fastest = cpu_has(Base64Path::kAvx2)    ? Base64Path::kAvx2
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
  std::array<char, kTextPiece> text;
  char* o = out;
  std::size_t column = 0;  // characters on the current line so far
  while (count > 0) {
    std::size_t take = std::min(count, kBytesPiece);
    encode_text(path, bytes, take, text.data());
    bytes += take;
    count -= take;
    const char* t = text.data();
    std::size_t left = base64_length(take);
    while (left > 0) {
      std::size_t part = std::min(line_length - column, left);
      copy_run(o, t, part);
      o += part;
      t += part;
      left -= part;
      column += part;
      if (column == line_length) {
        *o++ = '\n';
        column = 0;
      }
    }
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
