// The block CRC: CRC-32 of ISO HDLC / IEEE 802.3 / zlib, computed one byte at a time with the
// 256-entry table, or on x86-64 by folding with carry-less multiplication (PCLMULQDQ), chosen
// once at run time. Both give the same CRC.
#ifndef QUEVENCODE_CRC32_H_
#define QUEVENCODE_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace quevencode {

enum class CrcPath { kTable, kClmul };
inline constexpr CrcPath kCrcPaths[] = {CrcPath::kTable, CrcPath::kClmul};

// "table" or "clmul".
const char* crc_path_name(CrcPath path);

// Whether this build and this processor can take `path`; the table always.
bool crc_path_available(CrcPath path);

// The CRC of `count` bytes, starting from the preset value every time; 0 for no bytes. `path`
// must be available.
std::uint32_t block_crc32(CrcPath path, const void* bytes, std::size_t count);

// The same with the fastest path this processor has.
std::uint32_t block_crc32(const void* bytes, std::size_t count);

// The same one byte at a time with the 256-entry table alone. It defines the CRC; the folding
// must agree with it.
std::uint32_t block_crc32_bytewise(const void* bytes, std::size_t count);

}  // namespace quevencode

#endif  // QUEVENCODE_CRC32_H_
