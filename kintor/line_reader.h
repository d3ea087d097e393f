// The lines of a parameter or stream file, one at a time: their words, their comment, and the
// lines that continue them.
#ifndef KINTOR_LINE_READER_H_
#define KINTOR_LINE_READER_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace kintor {

// Whether the next line continues `line`, CHARMM's rule for its command lines, which every
// reader of a parameter or stream file follows: once the comment (from the first '!') and
// trailing blanks are removed, the line ends in '-', alone or at the end of a word.
bool continues_line(std::string_view line);

class LineReader {
 public:
  explicit LineReader(std::string_view text);

  bool at_end() const { return start_ >= text_.size(); }
  bool has_next() const { return next_ < text_.size(); }
  // The index (from 0) of the current line, and its text without the line end.
  size_t index() const { return index_; }
  std::string_view text() const { return text_.substr(start_, length_); }
  // Where the current line begins in the text.
  size_t offset() const { return start_; }
  void next();

  // The words of the current line, which end at a blank or at a '!', appended to `words`; and
  // its comment: from the first '!' on, without trailing blanks.
  void split(std::vector<std::string_view>* words, std::string_view* comment = nullptr) const;
  // While the current line continues (continues_line), drops its '-' from the end of `words`,
  // moves to the next line and appends its words: a command, parameter or option line
  // continued. The current line is then the last one joined.
  void join_continued(std::vector<std::string_view>* words);
  // Skips a title: lines that begin with '*' (after any blanks), up to one that holds only '*'.
  void skip_title();

  // The index of the line that holds `at`, which lies in the text.
  size_t index_of(std::string_view at) const;
  // The text from `word` to the end of its line, without trailing blanks.
  std::string_view rest_of_line(std::string_view word) const;

 private:
  void find_line();

  std::string_view text_;
  size_t start_ = 0;   // of the current line
  size_t length_ = 0;  // without '\n' and a '\r' before it
  size_t next_ = 0;    // where the next line starts
  size_t index_ = 0;
};

}  // namespace kintor

#endif  // KINTOR_LINE_READER_H_
