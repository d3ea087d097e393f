#include "quevencode/crc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUEVENCODE_HAVE_CLMUL 1
#include <immintrin.h>
#else
#define QUEVENCODE_HAVE_CLMUL 0
#endif

namespace quevencode {
namespace {

// The CRC of every byte value, for the reflected polynomial 0xEDB88320.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

// Feeds `count` bytes into the register one at a time.
std::uint32_t table_update(std::uint32_t crc, const unsigned char* p, std::size_t count) {
  for (; count > 0; --count, ++p) crc = (crc >> 8) ^ kCrcTable[(crc ^ *p) & 0xFF];
  return crc;
}

}  // namespace

std::uint32_t block_crc32_bytewise(const void* bytes, std::size_t count) {
  return table_update(0xFFFFFFFFu, static_cast<const unsigned char*>(bytes), count) ^ 0xFFFFFFFFu;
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
QUEVENCODE_CLMUL_TARGET std::uint32_t clmul_update(std::uint32_t crc, const unsigned char* p,
                                                   std::size_t count) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = load128(p), x2 = load128(p + 16), x3 = load128(p + 32), x4 = load128(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 64;
  count -= 64;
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

bool cpu_has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

}  // namespace

#endif

const char* crc_path_name(CrcPath path) {
  switch (path) {
    case CrcPath::kTable:
      return "table";
    case CrcPath::kClmul:
      return "clmul";
  }
  return "?";
}

bool crc_path_available(CrcPath path) {
#if QUEVENCODE_HAVE_CLMUL
  if (path == CrcPath::kClmul) return cpu_has_clmul();
#endif
  return path == CrcPath::kTable;
}

std::uint32_t block_crc32(CrcPath path, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t crc = 0xFFFFFFFFu;
#if QUEVENCODE_HAVE_CLMUL
  // The fold takes whole 16-byte steps, from 64 bytes on; the bytes past the last step go
  // through the table.
  if (path == CrcPath::kClmul && count >= 64) {
    std::size_t folded = count & ~std::size_t{15};
    crc = clmul_update(crc, p, folded);
    p += folded;
    count -= folded;
  }
#else
  (void)path;
#endif
  return table_update(crc, p, count) ^ 0xFFFFFFFFu;
}

std::uint32_t block_crc32(const void* bytes, std::size_t count) {
  static const CrcPath fastest =
      crc_path_available(CrcPath::kClmul) ? CrcPath::kClmul : CrcPath::kTable;
  return block_crc32(fastest, bytes, count);
}

}  // namespace quevencode
