// The byte classes and small comparisons of HTML text that the tokenizer, the filter and the
// passes over the inputs share. ASCII only: the program sets no locale, and HTML's own syntax
// is ASCII.
#ifndef PAGREL_ASCII_H_
#define PAGREL_ASCII_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace pagrel {

// The ASCII letter `c` in lower case; any other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

// HTML's ASCII whitespace (space, tab, form feed, CR and LF): what separates the words of a tag
// and the items of a list of ids.
constexpr bool is_tag_blank(char c) {
  return c == ' ' || c == '\t' || c == '\f' || is_line_end(c);
}

// Whether `text` begins with `lower` (in lower case), ASCII case ignored.
constexpr bool starts_with_lower(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Whether `text` is `lower` (in lower case), ASCII case ignored.
constexpr bool equals_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_lower(text, lower);
}

// A table of bytes: true for each member.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// The first `c` in [begin, end), or nullptr.
inline const char* find_byte(const char* begin, const char* end, char c) {
  return static_cast<const char*>(std::memchr(begin, c, static_cast<std::size_t>(end - begin)));
}

}  // namespace pagrel

#endif  // PAGREL_ASCII_H_
