#include "kintor/writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/buffered_writer.h"
#include "common/file.h"
#include "kintor/chars.h"

namespace kintor {
namespace {

// Option lines are continued with '-' well before the length that any CHARMM reads.
constexpr size_t kOptionLineWidth = 78;
// Longest line that comment alignment may produce.
constexpr size_t kAlignedLineWidth = 132;
// Grid values per line of a CMAP.
constexpr size_t kGridValuesPerLine = 5;
// Indent of comment lines written below an entry; an indented comment stays with its entry when
// the file is read again.
constexpr std::string_view kNoteIndent = "                ";

// What a save formats goes through a buffer of this size, passed on whenever it is full to a file
// or to the end of the whole text of a format, so that a large set never needs its whole text in
// memory twice.
constexpr size_t kBlock = size_t{1} << 16;

using Output = common::BufferedWriter;

void spaces(Output& out, size_t count) {
  char* room = out.reserve(count);
  if (room == nullptr) {
    out.append(std::string(count, ' '));
    return;
  }
  std::memset(room, ' ', count);
  out.commit(count);
}

// Column widths of a section: one width for all type columns, one per value column; a value
// stands after one blank, or two after another value.
struct Columns {
  size_t type = 0;
  std::array<size_t, kMaxFields> values{};
  size_t value_count = 0;
  size_t data = 0;  // the width of the widest line before its comment
};

// Widens `c` for a line of `count` words, the first `type_count` of them types, whose word `i`
// is size_of(i) bytes long.
template <typename SizeOf>
void widen(Columns& c, size_t type_count, size_t count, SizeOf size_of) {
  for (size_t i = 0; i < type_count && i < count; ++i) c.type = std::max(c.type, size_of(i));
  for (size_t i = type_count; i < count; ++i) {
    c.values[i - type_count] = std::max(c.values[i - type_count], size_of(i));
  }
  if (count > type_count) c.value_count = std::max(c.value_count, count - type_count);
}

Columns measure(const ParamSet& set, Section section) {
  Columns c;
  const Table& table = set.tables[section];
  for (const Entry& e : table.entries) {
    // Only the sizes of the words count: they are kept with their places.
    widen(c, kSections[section].layout.types, e.words.count,
          [&e](size_t i) { return size_t{e.words.length[i]}; });
  }
  const SectionInfo& info = kSections[section];
  c.data = info.saved_prefix.size() + info.layout.types * (c.type + 1);
  for (size_t v = 0; v < c.value_count; ++v) c.data += (v == 0 ? 1 : 2) + c.values[v];
  return c;
}

// The words of a line in the columns of its section, over the blanks of a line `c.data` wide
// that begins at `line`: each word is copied to its place, the blanks between stay. The line has
// `count` words, the first `type_count` of them types; word(i) is word `i`.
template <typename Word>
void place_data(char* line, size_t type_count, size_t count, Word word, Section section,
                const Columns& c) {
  const std::string_view prefix = kSections[section].saved_prefix;
  std::memcpy(line, prefix.data(), prefix.size());
  size_t at = prefix.size();
  for (size_t i = 0; i < type_count; ++i) {
    if (i < count) {
      const std::string_view w = word(i);
      std::memcpy(line + at, w.data(), w.size());
    }
    at += c.type + 1;
  }
  for (size_t v = 0; v + type_count < count; ++v) {
    const std::string_view w = word(type_count + v);
    at += (v == 0 ? 1 : 2) + c.values[v];
    std::memcpy(line + at - w.size(), w.data(), w.size());
  }
}

// The words of entry `e` in the columns of its section, as place_data lays them out.
void place_entry(char* line, const ParamSet& set, Section section, const Entry& e,
                 const Columns& c) {
  const Fields f = set.fields(section, e);
  place_data(
      line, f.type_count, f.count, [&f](size_t i) { return f.word[i]; }, section, c);
}

// Where the text from `begin` to `end` ends without its trailing blanks.
char* trim_blanks(char* begin, char* end) {
  while (end > begin && end[-1] == ' ') --end;
  return end;
}

void write_line(Output& out, const ParamSet& set, Section section, const Entry& e,
                const Columns& c) {
  // The line is laid out in place in blanks a column's width: one fill of blanks a line, and
  // the words copied, where one append a word and one a gap cost most of a save. It is laid out
  // in the writer's buffer, or on its own where it is longer than that.
  const size_t size = c.data + 2 + 1 + e.comment.size() + 2;
  std::string spill;
  char* line = out.reserve(size);
  if (line == nullptr) {
    spill.resize(size);
    line = spill.data();
  }
  std::memset(line, ' ', c.data);
  place_entry(line, set, section, e, c);
  char* end = line + c.data;
  // A last word that ends in '-' would make the line continue into the next when read back: a
  // lone mark and an empty line end it there instead.
  char* words_end = trim_blanks(line, end);
  const bool needs_mark = words_end > line && words_end[-1] == '-';
  if (needs_mark) {
    end = words_end;
    *end++ = ' ';
    *end++ = '-';
  }
  if (!e.comment.empty()) {
    // Comments line up, unless that would make the line longer than a card reader may take;
    // the comment then follows the numbers at once.
    if (c.data + 1 + e.comment.size() > kAlignedLineWidth) end = trim_blanks(line, end);
    *end++ = ' ';
    std::memcpy(end, e.comment.data(), e.comment.size());
    end += e.comment.size();
  } else {
    end = trim_blanks(line, end);
  }
  *end++ = '\n';
  if (needs_mark) *end++ = '\n';
  const auto length = static_cast<size_t>(end - line);
  if (spill.empty()) {
    out.commit(length);
  } else {
    out.append(line, length);
  }
}

void write_grid(Output& out, const ParamSet& set, const Entry& e) {
  long resolution = 0;
  parse_integer(set.fields(kCmap, e).values()[0], &resolution);
  const auto grid = set.grid(e);
  size_t width = 0;
  for (auto v : grid) width = std::max(width, v.size());
  const auto row = static_cast<size_t>(resolution);
  for (size_t i = 0; i < grid.size(); ++i) {
    const size_t column = i % row;
    spaces(out, width + 2 - grid[i].size());
    out.append(grid[i]);
    if ((column + 1) % kGridValuesPerLine == 0 || column + 1 == row) out.put('\n');
    if (column + 1 == row) out.put('\n');
  }
}

void write_entry(Output& out, const ParamSet& set, Section section, const Entry& e,
                 const Columns& c) {
  write_line(out, set, section, e, c);
  for (auto note : set.notes(e)) {
    out.append(note);
    out.put('\n');
  }
  const std::string_view replaced = set.replaced_note(e);
  if (!replaced.empty()) {
    out.append(kNoteIndent);
    out.append(replaced);
    out.put('\n');
  }
  if (section == kCmap) {
    out.put('\n');
    write_grid(out, set, e);
  }
}

// A keyword line with options, continued with '-' where it would grow too long.
void write_options(Output& out, std::string_view keyword,
                   const std::vector<std::string_view>& words) {
  std::string line(keyword);
  for (const auto& w : words) {
    if (line.size() + 1 + w.size() + 2 > kOptionLineWidth) {
      out.append(line);
      out.append(" -\n");
      line.clear();
    } else {
      line += ' ';
    }
    line += w;
  }
  out.append(line);
  // A line whose last word ends in '-' would continue into the next when read back: a lone mark
  // and an empty line end it there instead.
  if (!words.empty() && words.back().back() == '-') out.append(" -\n");
  out.put('\n');
}

void write_kept_sections(Output& out, const ParamSet& set) {
  for (const auto& kept : set.kept_sections) {
    for (auto line : kept.lines) {
      out.append(line);
      out.put('\n');
    }
    out.put('\n');
  }
}

void write_set(Output& out, const ParamSet& set, std::string_view header) {
  out.append(header);
  if (!header.empty() && header.back() != '\n') out.put('\n');
  for (int s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    if (kSections[s].after_kept) write_kept_sections(out, set);
    const auto& options = set.options[s];
    if (table.empty() && options.empty()) continue;
    write_options(out, kSections[s].saved_keyword, options);
    const Columns columns = measure(set, section);
    for (size_t g = 0; g < table.size(); ++g) {
      table.for_each_term(g, [&](const Entry& e) { write_entry(out, set, section, e, columns); });
    }
    out.put('\n');
  }
  out.append("END\n");
  out.flush();
}

}  // namespace

std::string format_set(const ParamSet& set, const std::string& header) {
  std::string whole;
  Output out(&whole, kBlock);
  if (!out.allocated()) throw std::bad_alloc();
  write_set(out, set, header);
  return whole;
}

bool save_set(const ParamSet& set, const char* path, const char* header, std::string* message) {
  // The file goes where writing to `path` would put it: through a symbolic link to its target,
  // straight into a device or FIFO, and otherwise into a temporary file that replaces the old
  // file only once it is complete; a failure on the way removes the temporary file.
  common::ReplaceFile file;
  if (!file.open(path)) {
    *message = std::string(errno == EACCES ? "cannot be written: " : "cannot be created: ") +
               std::strerror(errno);
    return false;
  }
  Output out(file.fd(), kBlock);
  if (!out.allocated()) throw std::bad_alloc();
  write_set(out, set, header == nullptr ? "" : header);
  if (out.failed()) {
    *message = std::strerror(out.error());
    return false;
  }
  if (!file.commit()) {
    *message = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kintor
