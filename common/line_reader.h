// The lines of bytes in memory, one at a time: the one line reader of the suite's programs and
// libraries. A whole file read into memory is walked line by line with it, and so is what a
// stream reader holds of its input, where the last line may not have come whole yet.
#ifndef COMMON_LINE_READER_H_
#define COMMON_LINE_READER_H_

#include <cstddef>
#include <string_view>

namespace common {

class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) { find_line(); }

  bool at_end() const { return start_ >= text_.size(); }
  // Whether a line follows the current one.
  bool has_next() const { return next_ < text_.size(); }
  // The index (from 0) of the current line.
  std::size_t index() const { return index_; }
  // The current line without its end: an LF, and a CR before it (or a CR that ends the bytes).
  std::string_view text() const { return text_.substr(start_, length_); }
  // The current line with its LF, where it has one.
  std::string_view with_end() const { return text_.substr(start_, next_ - start_); }
  // Whether the current line ends in an LF: only the last line of the bytes may not, where the
  // bytes stop before its end.
  bool complete() const { return next_ <= text_.size(); }
  // Where the current line begins in the bytes.
  std::size_t offset() const { return start_; }
  // All the bytes the reader walks.
  std::string_view whole() const { return text_; }
  void next() {
    ++index_;
    start_ = next_;
    find_line();
  }

 private:
  // The readers of whole files call these for every line: they stay inline.
  void find_line() {
    if (at_end()) return;
    std::size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    std::size_t stop = end;
    if (stop > start_ && text_[stop - 1] == '\r') --stop;
    length_ = stop - start_;
    next_ = end + 1;
  }

  std::string_view text_;
  std::size_t start_ = 0;   // of the current line
  std::size_t length_ = 0;  // without its LF and a CR before it
  std::size_t next_ = 0;    // where the next line starts; past the end after a line without LF
  std::size_t index_ = 0;
};

}  // namespace common

#endif  // COMMON_LINE_READER_H_
