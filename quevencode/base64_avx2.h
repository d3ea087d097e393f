// The AVX2 kernels of the Base64 work, for base64.cc to choose at run time. Each does the bulk
// of what it is given 32 characters at a time and leaves the rest, short of a vector's width,
// to the portable form.
#ifndef QUEVENCODE_BASE64_AVX2_H_
#define QUEVENCODE_BASE64_AVX2_H_

#include <cstddef>

namespace quevencode::base64_avx2 {

// Whether this build and this processor can run these kernels.
bool available();

// Encodes whole groups of three bytes while 28 bytes can be loaded, 24 bytes into 32 characters
// at a time; returns the bytes encoded, a multiple of 3.
std::size_t encode(const unsigned char* bytes, std::size_t count, char* text);

// Copies the alphabet characters of [p, end) to `out` until a '#', 32 characters at a time
// while 64 remain, and returns where it stopped: at the '#', or with fewer than 64 characters
// left. `out` may be written up to 32 bytes past what is kept.
const unsigned char* sift(const unsigned char* p, const unsigned char* end, unsigned char*& out);

// Decodes groups of four alphabet characters, eight at a time while 32 bytes can be stored
// within `room`; returns the groups decoded.
std::size_t decode(const unsigned char* text, std::size_t groups, unsigned char* bytes,
                   std::size_t room);

}  // namespace quevencode::base64_avx2

#endif  // QUEVENCODE_BASE64_AVX2_H_
