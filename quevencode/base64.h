// Base64 of whole block bodies: the encoder's text cut into lines, and the decoder's body reader
// fed with pieces of the stream. Each has a portable form and, on x86-64, an AVX2 form
// (base64_avx2.cc) chosen at run time; both give the same bytes.
#ifndef QUEVENCODE_BASE64_H_
#define QUEVENCODE_BASE64_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quevencode {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The number of Base64 characters for `count` bytes: 4 for every started group of 3.
constexpr std::size_t base64_length(std::size_t count) {
  return (count + 2) / 3 * 4;
}

// Encodes `count` bytes into exactly base64_length(count) characters at `text`, padded with '='.
// Writes no terminating NUL.
void base64_encode(const unsigned char* bytes, std::size_t count, char* text);

// The value (0 to 63) of every character of the alphabet; kBase64Skip for every other character.
inline constexpr std::uint8_t kBase64Skip = 0xFF;
extern const std::array<std::uint8_t, 256> kBase64Values;

// The ways the Base64 work can be done on this machine.
enum class Base64Path { kPortable, kAvx2 };

inline constexpr Base64Path kBase64Paths[] = {Base64Path::kPortable, Base64Path::kAvx2};

// "portable" or "avx2".
const char* base64_path_name(Base64Path path);

// Whether the processor running the program can take this path; the portable one always.
bool base64_path_available(Base64Path path);

// The fastest available path, found once.
Base64Path fastest_base64_path();

// The number of characters of a block body for `count` bytes in lines of `line_length` (at least
// 1) characters: the Base64 text, padded with '=', plus one LF after each line, the last line
// holding the remaining 1 to line_length characters. 0 for no bytes.
std::size_t base64_body_length(std::size_t count, std::size_t line_length);

// Writes the body of the `count` bytes at `bytes` to `out`, exactly
// base64_body_length(count, line_length) characters, and returns that number.
std::size_t encode_base64_body(Base64Path path, const unsigned char* bytes, std::size_t count,
                               std::size_t line_length, char* out);
inline std::size_t encode_base64_body(const unsigned char* bytes, std::size_t count,
                                      std::size_t line_length, char* out) {
  return encode_base64_body(fastest_base64_path(), bytes, count, line_length, out);
}

// Decodes one block body from the stream text given to it piece by piece. The body ends at the
// first '#', which is not consumed, where the stream ends, or at the end of the line on which
// the block's bytes are complete: so a block is known whole as soon as its last line has come,
// without waiting for what follows it. Within it every character outside
// the Base64 alphabet ('=', line ends, blanks, anything else) is skipped; every four alphabet
// characters yield three bytes; a last group of two or three characters yields one or two bytes,
// its missing characters taken as zero bits, and a single one yields nothing. Bytes are stored
// only while fewer than the block length have been stored; later ones are dropped.
//
//   Base64BodyDecoder body;
//   body.start(block, length);
//   while (the stream has text) {
//     const unsigned char* stop = body.feed(text, text_end);
//     consume up to stop;
//     if (stop != text_end || body.ended()) break;  // at a '#', or after the last line
//   }
//   std::size_t yielded = body.finish();  // short of `length`: the body was incomplete
class Base64BodyDecoder {
 public:
  explicit Base64BodyDecoder(Base64Path path = fastest_base64_path()) : path_(path) {}

  // Begins a body that fills `block`, which has room for `length` bytes.
  void start(unsigned char* block, std::size_t length);

  // Decodes the text from `begin` up to `end`, up to the first '#' in it, or up to the end of
  // the line that completes the block, whichever comes first, and returns where it stopped:
  // `end`, the position of that '#', or the position after that line end (then ended()).
  const unsigned char* feed(const unsigned char* begin, const unsigned char* end);

  // Ends the body: stores what a last incomplete group yields and returns the number of bytes
  // stored, at most the block length.
  std::size_t finish();

  // The number of bytes stored so far.
  std::size_t stored() const { return stored_; }

  // Whether the body ended at the end of the line that completed the block.
  bool ended() const { return ended_; }

 private:
  // Input is sifted in pieces of this many characters at most: the alphabet characters of one
  // piece, after the 0 to 3 left over from the piece before, fit in `sifted_`, which has room
  // beyond them for the widest vector store.
  static constexpr std::size_t kPiece = 4096;
  static constexpr std::size_t kSlack = 64;

  void decode_sifted(std::size_t count);

  Base64Path path_;
  unsigned char* block_ = nullptr;
  std::size_t length_ = 0;
  std::size_t stored_ = 0;
  std::size_t pending_ = 0;  // alphabet characters at the start of sifted_ not yet decoded
  std::size_t needed_ = 0;   // alphabet characters that yield the whole block
  bool ended_ = false;

  // Whether the characters sifted so far yield every byte of the block.
  bool complete() const;
  std::array<unsigned char, 3 + kPiece + kSlack> sifted_;
};

}  // namespace quevencode

#endif  // QUEVENCODE_BASE64_H_
