#include "liblocale/catalog_source.h"

#include <climits>
#include <string>

namespace liblocale {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_blank(std::string_view s) {
  for (char c : s) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// Hands out the lines of a text one by one, without their "\n" and without a "\r" before it, so
// that a catalog saved with CR LF line ends reads the same.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  bool next(std::string_view& line) {
    if (done_) return false;
    std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      line = rest_;
      done_ = true;
      // A final line without "\n" counts; the empty piece after a last "\n" does not.
      if (line.empty()) return false;
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return true;
  }

  int number() const { return number_; }

 private:
  std::string_view rest_;
  bool done_ = false;
  int number_ = 0;
};

// Reads the decimal number at the start of `s` into `value` and removes it from `s`. Returns
// false when `s` does not start with a digit or the number is larger than INT_MAX.
bool take_number(std::string_view& s, int& value, std::string& reason) {
  if (s.empty() || !is_digit(s.front())) {
    reason = "a number is missing";
    return false;
  }
  long long n = 0;
  while (!s.empty() && is_digit(s.front())) {
    n = n * 10 + (s.front() - '0');
    if (n > INT_MAX) {
      reason = "the number is too large";
      return false;
    }
    s.remove_prefix(1);
  }
  value = static_cast<int>(n);
  return true;
}

// The character a one-letter escape such as "\n" stands for, or '\0' when `e` is not one.
char control_escape(char e) {
  switch (e) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case 'b':
      return '\b';
    case 'r':
      return '\r';
    case 'f':
      return '\f';
    case '\\':
      return '\\';
    default:
      return '\0';
  }
}

class Parser {
 public:
  Parser(std::string_view text, CatalogSets& sets, SourceError& error)
      : lines_(text), sets_(sets), error_(error) {}

  bool run() {
    std::string_view line;
    while (next_line(line)) {
      if (all_blank(line)) continue;
      bool ok = line.front() == '$' ? directive(line.substr(1))
                : is_digit(line[0]) ? message(line)
                                    : fail("not a directive, a comment or a message");
      if (!ok) return false;
    }
    return !failed_;
  }

 private:
  bool next_line(std::string_view& line) {
    if (!lines_.next(line)) return false;
    // Texts are handed out as C strings, which a NUL would cut short.
    if (line.find('\0') != std::string_view::npos) return fail("NUL byte in the line");
    return true;
  }

  bool fail(std::string reason) {
    failed_ = true;
    error_.line = lines_.number();
    error_.reason = std::move(reason);
    return false;
  }

  // `s` is the line after its "$".
  bool directive(std::string_view s) {
    if (s.empty() || is_blank(s.front())) return true;  // a comment
    std::size_t word_end = 0;
    while (word_end < s.size() && !is_blank(s[word_end])) ++word_end;
    std::string_view word = s.substr(0, word_end);
    std::string_view rest = s.substr(word_end);
    if (word == "set" || word == "delset") return set_directive(word, rest);
    if (word == "quote") return quote_directive(rest);
    return fail("unknown directive \"$" + std::string(word) + "\"");
  }

  bool set_directive(std::string_view word, std::string_view rest) {
    std::size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) ++start;
    rest.remove_prefix(start);
    int number = 0;
    std::string reason;
    if (!take_number(rest, number, reason)) {
      return fail("\"$" + std::string(word) + "\": " + reason);
    }
    if (number < 1) return fail("\"$" + std::string(word) + "\": set numbers start at 1");
    // Whatever follows the number after a blank is a comment.
    if (!rest.empty() && !is_blank(rest.front())) {
      return fail("\"$" + std::string(word) + "\": the set number is not a number");
    }
    if (word == "set") {
      set_ = number;
    } else {
      sets_.erase(number);
    }
    return true;
  }

  bool quote_directive(std::string_view rest) {
    std::size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) ++start;
    rest.remove_prefix(start);
    if (rest.empty()) {
      quote_ = -1;
      return true;
    }
    char c = rest.front();
    if (c == '\\' || is_digit(c) || static_cast<unsigned char>(c) > 0x7e || c < 0x21) {
      return fail("\"$quote\": the quote character must be a printable ASCII sign");
    }
    if (!all_blank(rest.substr(1))) return fail("\"$quote\": more than one character");
    quote_ = static_cast<unsigned char>(c);
    return true;
  }

  bool message(std::string_view s) {
    int number = 0;
    std::string reason;
    if (!take_number(s, number, reason)) return fail("message number: " + reason);
    if (s.empty()) {
      // A number alone withdraws the message.
      sets_[set_].erase(number);
      return true;
    }
    if (!is_blank(s.front())) return fail("a blank must follow the message number");
    s.remove_prefix(1);
    std::string text;
    if (!message_text(s, text)) return false;
    sets_[set_][number] = std::move(text);
    return true;
  }

  // Reads the text of a message, `s` being the line after the blank that follows its number:
  // quoted or not, its escapes decoded, a backslash at the line's end joining the next line.
  bool message_text(std::string_view s, std::string& out) {
    std::size_t i = 0;
    bool quoted = quote_ >= 0 && !s.empty() && static_cast<unsigned char>(s[0]) == quote_;
    if (quoted) i = 1;
    for (;;) {
      if (i == s.size()) {
        if (quoted) return fail("the closing quote is missing");
        return true;
      }
      char c = s[i++];
      if (quoted && static_cast<unsigned char>(c) == quote_) {
        if (!all_blank(s.substr(i))) return fail("text after the closing quote");
        return true;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i == s.size()) {
        // A backslash at the end of the line: the text goes on with the next line, whole.
        if (!next_line(s)) return failed_ ? false : fail("the file ends after a continued line");
        i = 0;
        continue;
      }
      if (!escape(s, i, out)) return false;
    }
  }

  // Decodes the escape whose letter or digits stand at s[i], after a backslash, and moves `i`
  // past it.
  bool escape(std::string_view s, std::size_t& i, std::string& out) {
    char e = s[i++];
    if (char c = control_escape(e)) {
      out += c;
      return true;
    }
    if (e >= '0' && e <= '7') return octal_escape(e, s, i, out);
    if (quote_ >= 0 && static_cast<unsigned char>(e) == quote_) {
      out += e;
      return true;
    }
    return fail(std::string("unknown escape \"\\") + e + "\"");
  }

  // Up to three octal digits, the first of them `first`, the rest read from s[i].
  bool octal_escape(char first, std::string_view s, std::size_t& i, std::string& out) {
    int value = first - '0';
    for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n) {
      value = value * 8 + (s[i++] - '0');
    }
    if (value == 0) return fail("\\0 would end the text");
    if (value > 0xff) return fail("octal escape larger than \\377");
    out += static_cast<char>(value);
    return true;
  }

  LineReader lines_;
  CatalogSets& sets_;
  SourceError& error_;
  int set_ = 1;
  int quote_ = -1;  // the quote character, -1 while quoting is off
  bool failed_ = false;
};

}  // namespace

bool parse_catalog_source(std::string_view text, CatalogSets& sets, SourceError& error) {
  // Editors on some systems start a UTF-8 file with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return Parser(text, sets, error).run();
}

}  // namespace liblocale
