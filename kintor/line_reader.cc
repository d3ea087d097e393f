/*
 * Walks a text through views alone, so the caller must keep that text alive. The constructor and
 * next() both use find_line() to measure the line at start_ and set next_, where the following
 * move goes. Test at_end() before reading a line.
 */
#include "kintor/line_reader.h"

#include <algorithm>

#include "kintor/chars.h"

namespace kintor {

bool continues_line(std::string_view line) {
  line = trim_right(line.substr(0, line.find('!')));
  return !line.empty() && line.back() == '-';
}

LineReader::LineReader(std::string_view text) : text_(text) {
  find_line();
}

void LineReader::find_line() {
  if (at_end()) return;
  size_t end = text_.find('\n', start_);
  if (end == std::string_view::npos) end = text_.size();
  size_t stop = end;
  if (stop > start_ && text_[stop - 1] == '\r') --stop;
  length_ = stop - start_;
  // For "ab" with no '\n' this is 3, past the size of 2, hence the >= in at_end().
  next_ = end + 1;
}

void LineReader::next() {
  ++index_;
  start_ = next_;
  find_line();
}

void LineReader::split(std::vector<std::string_view>* words, std::string_view* comment) const {
  const std::string_view line = text();
  const size_t stop = split_words(line, true, [words](std::string_view w) {
    words->push_back(w);
    return true;
  });
  if (comment != nullptr) *comment = trim_right(line.substr(stop));
}

// `words` must already hold the current line's words, since back() is read at once.
void LineReader::join_continued(std::vector<std::string_view>* words) {
  while (continues_line(text())) {
    // The mark is the last word, or the end of it.
    if (words->back() == "-") {
      words->pop_back();
    } else {
      words->back().remove_suffix(1);
    }
    if (!has_next()) return;
    next();
    split(words);
  }
}

void LineReader::skip_title() {
  while (!at_end()) {
    std::string_view line = text();
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '*') return;
    next();
    // `line` still views the line just passed, so a closing '*' is consumed before returning.
    if (trim_right(line) == "*") return;
  }
}

size_t LineReader::index_of(std::string_view at) const {
  return static_cast<size_t>(std::count(text_.data(), at.data(), '\n'));
}

std::string_view LineReader::rest_of_line(std::string_view word) const {
  const size_t start = static_cast<size_t>(word.data() - text_.data());
  // On a last line without '\n', npos is cut to the text's size.
  const size_t end = std::min(text_.find('\n', start), text_.size());
  return trim_right(text_.substr(start, end - start));
}

}  // namespace kintor
