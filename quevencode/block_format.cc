/*
 * Builds the short texts of the block format in fixed stack buffers: the decimal triple whose CRC
 * a block line carries, and the error lines. To report an error, the line is formatted in full
 * first, then the progress line is cleared, and only then do the formatted bytes go to standard
 * error.
 */
#include "quevencode/block_format.h"

#include <array>
#include <cstdio>

#include "quevencode/crc32.h"
#include "quevencode/progress.h"

namespace quevencode {

std::uint32_t block_line_check(std::uint32_t number, std::uint32_t length, std::uint32_t crc) {
  // Formatted by hand, as the encoder writes the line: this runs once per block.
  std::array<unsigned char, 33> text;
  // Three values of at most 10 digits and two blanks take at most 32 of the 33 bytes.
  std::size_t n = 0;
  for (std::uint32_t value : {number, length, crc}) {
    if (n > 0) text[n++] = ' ';
    std::array<unsigned char, 10> digits;
    std::size_t count = 0;
    // Digits come out lowest first, so 407 is stored as 7, 0, 4 and copied back in reverse.
    // Testing after the step gives zero its one digit.
    do {
      digits[count++] = static_cast<unsigned char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text[n++] = digits[--count];
  }
  return block_crc32(text.data(), n);
}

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
    // Where char is signed, bytes from 128 up are negative and would pass for values below 32
    // without the cast.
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
    // The last byte is kept for the NUL: length stops at 127 and further characters are dropped.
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
  clear_progress_line();
  std::fwrite(line.data(), 1, length, stderr);
}

}  // namespace quevencode
