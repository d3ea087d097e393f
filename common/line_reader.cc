/*
 * Splits text_ at each LF by moving offsets, without copying bytes.
 */
#include "common/line_reader.h"

namespace common {

LineReader::LineReader(std::string_view text) : text_(text) {
  find_line();
}

void LineReader::find_line() {
  if (at_end()) return;
  std::size_t end = text_.find('\n', start_);
  if (end == std::string_view::npos) end = text_.size();
  std::size_t stop = end;
  // Without stop > start_, an empty first line would index text_ at 0 - 1, outside the bytes.
  if (stop > start_ && text_[stop - 1] == '\r') --stop;
  length_ = stop - start_;
  next_ = end + 1;
}

void LineReader::next() {
  ++index_;
  start_ = next_;
  find_line();
}

}  // namespace common
