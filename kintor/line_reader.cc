#include "kintor/line_reader.h"

#include <algorithm>

#include "kintor/chars.h"

namespace kintor {

bool continues_line(std::string_view line) {
  line = trim_right(line.substr(0, line.find('!')));
  return !line.empty() && line.back() == '-';
}

void CharmmLines::split(std::vector<std::string_view>* words, std::string_view* comment) const {
  const std::string_view line = text();
  const size_t stop = split_words(line, true, [words](std::string_view w) {
    words->push_back(w);
    return true;
  });
  if (comment != nullptr) *comment = trim_right(line.substr(stop));
}

void CharmmLines::join_continued(std::vector<std::string_view>* words) {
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

void CharmmLines::skip_title() {
  while (!at_end()) {
    std::string_view line = text();
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '*') return;
    next();
    if (trim_right(line) == "*") return;
  }
}

size_t CharmmLines::index_of(std::string_view at) const {
  return static_cast<size_t>(std::count(whole().data(), at.data(), '\n'));
}

std::string_view CharmmLines::rest_of_line(std::string_view word) const {
  const std::string_view text = whole();
  const size_t start = static_cast<size_t>(word.data() - text.data());
  const size_t end = std::min(text.find('\n', start), text.size());
  return trim_right(text.substr(start, end - start));
}

}  // namespace kintor
