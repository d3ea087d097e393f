#include "quevencode/base64.h"

#include <algorithm>
#include <cstring>

#include "quevencode/base64_avx2.h"

namespace quevencode {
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

// The three pieces of work that have a vector form, each done by the path's kernel as far as
// it goes and finished by the portable form. This is the one place where a path is taken.

// Encodes `count` bytes into base64_length(count) characters, padded.
void encode_text(Base64Path path, const unsigned char* bytes, std::size_t count, char* text) {
  std::size_t done = path == Base64Path::kAvx2 ? base64_avx2::encode(bytes, count, text) : 0;
  base64_encode(bytes + done, count - done, text + done / 3 * 4);
}

const unsigned char* sift(Base64Path path, const unsigned char* p, const unsigned char* end,
                          unsigned char*& out) {
  if (path == Base64Path::kAvx2) p = base64_avx2::sift(p, end, out);
  return sift_portable(p, end, out);
}

// Decodes `groups` whole groups into `bytes`, which has room for exactly their bytes.
void decode_groups(Base64Path path, const unsigned char* text, std::size_t groups,
                   unsigned char* bytes) {
  std::size_t done =
      path == Base64Path::kAvx2 ? base64_avx2::decode(text, groups, bytes, groups * 3) : 0;
  decode_groups_portable(text + done * 4, groups - done, bytes + done * 3);
}

}  // namespace

const char* base64_path_name(Base64Path path) {
  switch (path) {
    case Base64Path::kPortable:
      return "portable";
    case Base64Path::kAvx2:
      return "avx2";
  }
  return "?";
}

bool base64_path_available(Base64Path path) {
  return path == Base64Path::kPortable || base64_avx2::available();
}

Base64Path fastest_base64_path() {
  static const Base64Path fastest =
      base64_avx2::available() ? Base64Path::kAvx2 : Base64Path::kPortable;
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
  // Four characters for every whole group, and one more than the bytes of a last short one.
  needed_ = length / 3 * 4 + (length % 3 != 0 ? length % 3 + 1 : 0);
  ended_ = false;
}

bool Base64BodyDecoder::complete() const {
  return stored_ / 3 * 4 + pending_ >= needed_;
}

const unsigned char* Base64BodyDecoder::feed(const unsigned char* begin, const unsigned char* end) {
  while (begin < end && !complete()) {
    // A piece never holds more characters than the block still needs, so that the character
    // that completes it is the last one sifted and the end of its line can be found after it.
    std::size_t needed = needed_ - (stored_ / 3 * 4 + pending_);
    const unsigned char* piece_end =
        begin + std::min({kPiece, needed, static_cast<std::size_t>(end - begin)});
    unsigned char* out = sifted_.data() + pending_;
    const unsigned char* stop = sift(path_, begin, piece_end, out);
    decode_sifted(static_cast<std::size_t>(out - sifted_.data()));
    if (stop != piece_end) return stop;
    begin = piece_end;
  }
  // Once the block is complete, the rest of its line ('=' and the line end) closes the body.
  for (; begin < end; ++begin) {
    if (*begin == '#') return begin;
    if (*begin == '\n') {
      ended_ = true;
      return begin + 1;
    }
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
