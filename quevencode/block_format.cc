#include "quevencode/block_format.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUEVENCODE_HAVE_CLMUL 1
#include <immintrin.h>
#else
#define QUEVENCODE_HAVE_CLMUL 0
#endif

namespace quevencode {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool holds_control_character(std::string_view name) {
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

std::size_t format_error_line(std::array<char, 128>& line, int code, const char* message,
                              std::uint32_t value) {
  int n = std::snprintf(line.data(), line.size(), "#ERROR %d ", code);
  std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
  auto put = [&](char c) {
    if (length + 1 < line.size()) line[length++] = c;
  };
  for (const char* p = message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'u') {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
      for (const char* d = digits; *d != '\0'; ++d) put(*d);
      ++p;
    } else if (p[0] == '%' && p[1] == 'c') {
      put(static_cast<char>(value));
      ++p;
    } else {
      put(*p);
    }
  }
  put('\n');
  line[length] = '\0';
  return length;
}

void report_error(int code, const char* message, std::uint32_t value) {
  std::array<char, 128> line;
  std::size_t length = format_error_line(line, code, message, value);
  std::fwrite(line.data(), 1, length, stderr);
}

namespace {

// Table k holds the CRC of a byte followed by k zero bytes, so eight bytes can be folded into
// the register with eight independent look-ups. Table 0 is the classic 256-entry table.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr CrcTables kCrcTables = make_crc_tables();

std::uint32_t load_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Feeds `count` bytes into the register eight at a time, then byte by byte.
std::uint32_t sliced_update(std::uint32_t crc, const unsigned char* p, std::size_t count) {
  const auto& t = kCrcTables;
  for (; count >= 8; count -= 8, p += 8) {
    std::uint32_t lo = load_le32(p) ^ crc;
    std::uint32_t hi = load_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; count > 0; --count, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

}  // namespace

std::uint32_t block_crc32_bytewise(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kCrcTables[0][(crc ^ p[i]) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

#if QUEVENCODE_HAVE_CLMUL

namespace {

#define QUEVENCODE_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

QUEVENCODE_CLMUL_TARGET __m128i load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Folds the 128-bit lane `x` forward over 128 bits by the constants in `k` and adds `next`.
QUEVENCODE_CLMUL_TARGET __m128i fold128(__m128i x, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), low);
}

// Folds the register through `count` bytes, a multiple of 16 and at least 64, with carry-less
// multiplication: four 128-bit lanes are folded 64 bytes at a time, then into one lane, then
// reduced to 32 bits by Barrett reduction. The constants are powers of x modulo the reflected
// polynomial, and the polynomial with its Barrett quotient.
alignas(16) constexpr std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};

// Goes on from four lanes x1 to x4 that hold the 64 bytes before `p`, folded with the register,
// through the `count` bytes at `p`, a multiple of 16.
QUEVENCODE_CLMUL_TARGET std::uint32_t clmul_fold_lanes(__m128i x1, __m128i x2, __m128i x3,
                                                       __m128i x4, const unsigned char* p,
                                                       std::size_t count) {
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; count >= 64; p += 64, count -= 64) {
    x1 = fold128(x1, k, load128(p));
    x2 = fold128(x2, k, load128(p + 16));
    x3 = fold128(x3, k, load128(p + 32));
    x4 = fold128(x4, k, load128(p + 48));
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold128(x1, k, x2);
  x1 = fold128(x1, k, x3);
  x1 = fold128(x1, k, x4);
  for (; count >= 16; p += 16, count -= 16) x1 = fold128(x1, k, load128(p));

  // 128 bits to 64.
  __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

QUEVENCODE_CLMUL_TARGET std::uint32_t clmul_update(std::uint32_t crc, const unsigned char* p,
                                                   std::size_t count) {
  __m128i x1 = load128(p), x2 = load128(p + 16), x3 = load128(p + 32), x4 = load128(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  return clmul_fold_lanes(x1, x2, x3, x4, p + 64, count - 64);
}

bool cpu_has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#define QUEVENCODE_WIDE_CLMUL_TARGET \
  __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

// Four 128-bit folds at once: each 128-bit lane of `x` folded by the constants in the same lane
// of `k`, plus `next`.
QUEVENCODE_WIDE_CLMUL_TARGET __m512i fold512(__m512i x, __m512i k, __m512i next) {
  __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

// The same fold on processors with 512-bit carry-less multiplication, for `count` bytes, a
// multiple of 16 and at least 256: sixteen lanes in four registers are folded 256 bytes at a
// time, then into one register of four lanes, which go on as x1 to x4 above.
QUEVENCODE_WIDE_CLMUL_TARGET std::uint32_t wide_clmul_update(std::uint32_t crc,
                                                             const unsigned char* p,
                                                             std::size_t count) {
  // x^(2048 + 32) and x^(2048 - 32) modulo the polynomial, reflected: a fold over 256 bytes.
  // (Set element by element: the broadcast and cast intrinsics trip a false uninitialised-use
  // warning in GCC 12.)
  const __m512i k256 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a,
                                        0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a);
  const auto k1 = static_cast<long long>(k1k2[0]), k2 = static_cast<long long>(k1k2[1]);
  const __m512i k64 = _mm512_set_epi64(k2, k1, k2, k1, k2, k1, k2, k1);
  __m512i z0 = _mm512_loadu_si512(p), z1 = _mm512_loadu_si512(p + 64),
          z2 = _mm512_loadu_si512(p + 128), z3 = _mm512_loadu_si512(p + 192);
  z0 = _mm512_xor_si512(z0, _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
  p += 256;
  count -= 256;
  for (; count >= 256; p += 256, count -= 256) {
    z0 = fold512(z0, k256, _mm512_loadu_si512(p));
    z1 = fold512(z1, k256, _mm512_loadu_si512(p + 64));
    z2 = fold512(z2, k256, _mm512_loadu_si512(p + 128));
    z3 = fold512(z3, k256, _mm512_loadu_si512(p + 192));
  }
  z0 = fold512(z0, k64, z1);
  z0 = fold512(z0, k64, z2);
  z0 = fold512(z0, k64, z3);
  alignas(64) std::array<unsigned char, 64> lanes;
  _mm512_store_si512(lanes.data(), z0);
  return clmul_fold_lanes(load128(lanes.data()), load128(lanes.data() + 16),
                          load128(lanes.data() + 32), load128(lanes.data() + 48), p, count);
}

bool cpu_has_wide_clmul() {
  static const bool has = cpu_has_clmul() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return has;
}

}  // namespace

#endif

const char* crc_path_name(CrcPath path) {
  switch (path) {
    case CrcPath::kSliced:
      return "sliced";
    case CrcPath::kClmul:
      return "clmul";
    case CrcPath::kWideClmul:
      return "wide-clmul";
  }
  return "?";
}

bool crc_path_available(CrcPath path) {
#if QUEVENCODE_HAVE_CLMUL
  if (path == CrcPath::kClmul) return cpu_has_clmul();
  if (path == CrcPath::kWideClmul) return cpu_has_wide_clmul();
#endif
  return path == CrcPath::kSliced;
}

std::uint32_t block_crc32(CrcPath path, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t crc = 0xFFFFFFFFu;
#if QUEVENCODE_HAVE_CLMUL
  // The folds take whole 16-byte steps, from 64 bytes (256 for the wide one) on; the bytes past
  // the last step go through the tables.
  if (path != CrcPath::kSliced && count >= 64) {
    std::size_t folded = count & ~std::size_t{15};
    crc = path == CrcPath::kWideClmul && folded >= 256 ? wide_clmul_update(crc, p, folded)
                                                       : clmul_update(crc, p, folded);
    p += folded;
    count -= folded;
  }
#else
  (void)path;
#endif
  return sliced_update(crc, p, count) ^ 0xFFFFFFFFu;
}

std::uint32_t block_crc32(const void* bytes, std::size_t count) {
  static const CrcPath fastest = crc_path_available(CrcPath::kWideClmul) ? CrcPath::kWideClmul
                                 : crc_path_available(CrcPath::kClmul)   ? CrcPath::kClmul
                                                                         : CrcPath::kSliced;
  return block_crc32(fastest, bytes, count);
}

namespace {

// Two Base64 characters for every 12-bit value, so a group of three bytes takes two look-ups.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable make_pair_table() {
  PairTable t{};
  for (std::size_t i = 0; i < 4096; ++i) {
    t[i][0] = kBase64Alphabet[i >> 6];
    t[i][1] = kBase64Alphabet[i & 63];
  }
  return t;
}

constexpr PairTable kPairs = make_pair_table();

constexpr std::array<std::uint8_t, 256> make_value_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBase64Skip;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return t;
}

}  // namespace

const std::array<std::uint8_t, 256> kBase64Values = make_value_table();

void base64_encode(const unsigned char* bytes, std::size_t count, char* text) {
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3, text += 4) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 |
                      static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    std::memcpy(text, kPairs[v >> 12].data(), 2);
    std::memcpy(text + 2, kPairs[v & 0xFFF].data(), 2);
  }
  std::size_t rest = count - i;
  if (rest == 0) return;
  // The missing bytes of a last short group count as zero bits.
  std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
  if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
  text[0] = kBase64Alphabet[v >> 18];
  text[1] = kBase64Alphabet[(v >> 12) & 63];
  text[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
  text[3] = '=';
}

}  // namespace quevencode
