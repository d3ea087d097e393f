#include "kintor/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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
constexpr const char kNoteIndent[] = "                ";

// Column widths of a section: one width for all type columns, one per value column.
struct Columns {
  size_t type = 0;
  std::vector<size_t> values;
  std::vector<size_t> lead;  // per value column, its width with the blanks before it
  size_t data = 0;           // longest line before its comment
};

constexpr std::string_view kMassPrefix = "MASS  -1  ";

// Room that every reservation in a Sink has beyond what it asks for, so that short runs of
// blanks can be written a whole word at a time.
constexpr size_t kSlack = 32;

// Copies `text` to `out`; returns the end. Words are short, so the copy is done with a few
// fixed-size moves instead of a call, never reading past the text.
inline char* put(char* out, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) out[i] = s[i];
  } else {
    std::memcpy(out, s, n);
  }
  return out + n;
}

// Writes `count` blanks at `out`, which has kSlack bytes of room past them; returns the end.
inline char* put_spaces(char* out, size_t count) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  if (count <= 16) {
    std::memcpy(out, &kBlanks, 8);
    std::memcpy(out + 8, &kBlanks, 8);
  } else {
    std::memset(out, ' ', count);
  }
  return out + count;
}

// Where a save sends what is formatted: a buffer passed on in blocks to a file, so a large set
// never needs its whole text in memory, or gathered into one string.
class Sink {
 public:
  // The size of the buffer a Sink starts with, and of the room a caller lends it where it can:
  // the larger the block, the fewer the writes.
  static constexpr size_t kRoom = (size_t{1} << 16) + kSlack;
  static constexpr size_t kLentRoom = (size_t{1} << 18) + kSlack;

  explicit Sink(int fd) : fd_(fd) { grow(kRoom); }
  explicit Sink(std::string* whole) : whole_(whole) { grow(kRoom); }
  // Writes to `fd` through `size` bytes at `room`, which stay the caller's.
  Sink(int fd, char* room, size_t size) : fd_(fd), data_(room), capacity_(size) {}

  // Room for `size` bytes (and kSlack more) at the returned place; commit(end) takes them.
  char* reserve(size_t size) {
    if (used_ + size + kSlack > capacity_) {
      drain();
      if (size + kSlack > capacity_) grow(size + kSlack);
    }
    return data_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<size_t>(end - data_); }
  void append(std::string_view text) { commit(put(reserve(text.size()), text)); }
  void append(char c) {
    char* at = reserve(1);
    *at = c;
    commit(at + 1);
  }
  // The last byte appended, or 0 before the first.
  char last() const { return used_ > 0 ? data_[used_ - 1] : last_; }
  // Passes on what the buffer holds once it is nearly full.
  void maybe_drain() {
    if (used_ + kSlack >= capacity_) drain();
  }
  void drain() {
    if (used_ == 0) return;
    last_ = data_[used_ - 1];
    if (whole_ != nullptr) {
      whole_->append(data_, used_);
    } else if (ok_ && !common::write_all(fd_, data_, used_)) {
      ok_ = false;
      error_ = errno;
    }
    used_ = 0;
  }
  bool ok() const { return ok_; }
  int error() const { return error_; }
  void fail(int error) {
    ok_ = false;
    error_ = error;
  }

 private:
  // An empty buffer of `size` bytes in place of the old one, which holds nothing by now.
  void grow(size_t size) {
    owned_.reset(new char[size]);
    data_ = owned_.get();
    capacity_ = size;
  }

  int fd_ = -1;
  std::string* whole_ = nullptr;
  // Left unset, so that a short text takes only the pages it writes.
  std::unique_ptr<char[]> owned_;
  char* data_ = nullptr;  // owned_, or room lent by the caller
  size_t capacity_ = 0;
  size_t used_ = 0;
  char last_ = 0;
  bool ok_ = true;
  int error_ = 0;
};

// Writes the words of an entry in the columns of its section at `out`, which has room for
// c.data bytes (no entry of the section is wider); returns the end. The words are written as the
// scan finds them, which spares a Fields per line.
char* put_data(char* out, const ParamSet& set, Section section, const Entry& e, const Columns& c) {
  if (section == kAtoms) out = put(out, kMassPrefix);
  const size_t types = kTypeCount[section];
  // Most words are short and lie well inside their text: such a word is moved as 16 bytes
  // together with what follows it there, and blanks are written over what followed, with no
  // branch on the word's length. The line has kSlack bytes of room past its widest data.
  const std::string_view text = set.texts[e.source]->view();
  const char* const readable = text.data() + text.size();
  constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // The words lie in the entry's data, but for those of a line joined from several, which are
  // kept apart; 16 bytes from any of them can be read when 16 bytes past the data can.
  const std::string_view data = set.data(e);
  const EntryExtra* more = set.extra(e);
  const bool in_text = (more == nullptr || more->words.count == 0) && data.data() >= text.data() &&
                       readable - (data.data() + data.size()) >= 16;
  size_t index = 0;
  auto put_word = [&](std::string_view w) {
    const bool whole = in_text && w.size() - 1 < 16;  // not empty, at most 16 bytes
    if (index < types) {
      if (whole && c.type + 1 - w.size() <= 16) {
        std::memcpy(out, w.data(), 16);
        std::memcpy(out + w.size(), kBlanks, 16);
        out += c.type + 1;
      } else {
        out = put(out, w);
        if (w.size() < c.type) out = put_spaces(out, c.type - w.size());
        *out++ = ' ';
      }
    } else {
      const size_t v = index - types;
      const size_t before = c.lead[v] - w.size();
      if (whole && before <= 16) {
        std::memcpy(out, kBlanks, 16);
        std::memcpy(out + before, w.data(), 16);
        out += before + w.size();
      } else {
        out = put_spaces(out, v == 0 ? 1 : 2);
        if (w.size() < c.values[v]) out = put_spaces(out, c.values[v] - w.size());
        out = put(out, w);
      }
    }
    ++index;
  };
  set.for_each_field(e, [&](std::string_view w) {
    put_word(w);
    return true;
  });
  // A line short of its types still takes their columns.
  while (index < types) put_word({});
  return out;
}

// Completes columns whose widths are known: a value stands after one blank, or two after
// another value. Every line of a section has as many types; the longest line is one with the
// most values.
void finish(Columns& c, Section section, size_t type_count) {
  c.lead.resize(c.values.size());
  c.data = (section == kAtoms ? kMassPrefix.size() : 0) + type_count * (c.type + 1);
  for (size_t v = 0; v < c.values.size(); ++v) {
    c.lead[v] = (v == 0 ? 1 : 2) + c.values[v];
    c.data += c.lead[v];
  }
}

Columns measure(const ParamSet& set, Section section, const Table& table) {
  Columns c;
  const size_t type_count = kTypeCount[section];
  // Widths only need the length of each word, so the words are measured as they are found
  // rather than split into Fields first: this runs over every entry of the set.
  auto widen = [&c](size_t index, size_t types, size_t length) {
    if (index < types) {
      c.type = std::max(c.type, length);
      return;
    }
    const size_t v = index - types;
    if (c.values.size() <= v) c.values.resize(v + 1, 0);
    c.values[v] = std::max(c.values[v], length);
  };
  for (size_t g = 0; g < table.size(); ++g) {
    table.for_each_term(g, [&](const Entry& e) {
      size_t index = 0;
      set.for_each_field(e, [&](std::string_view w) {
        widen(index++, type_count, w.size());
        return true;
      });
    });
  }
  finish(c, section, type_count);
  return c;
}

// The columns of a table whose widths were kept up as its entries came in.
Columns from_widths(Section section, const Widths& widths) {
  Columns c;
  for (size_t i = 0; i < widths.type_count && i < widths.count; ++i) {
    c.type = std::max(c.type, widths.word[i]);
  }
  for (size_t i = widths.type_count; i < widths.count; ++i) c.values.push_back(widths.word[i]);
  finish(c, section, widths.type_count);
  return c;
}

void write_grid(Sink& out, const ParamSet& set, const Entry& e) {
  long resolution = 0;
  parse_integer(set.fields(kCmap, e).values()[0], &resolution);
  size_t width = 0;
  const auto grid = set.grid(e);
  for (auto v : grid) width = std::max(width, v.size());
  size_t row = static_cast<size_t>(resolution);
  for (size_t i = 0; i < grid.size(); ++i) {
    size_t column = i % row;
    char* at = out.reserve(width + 4);
    at = put_spaces(at, width + 2 - grid[i].size());
    at = put(at, grid[i]);
    if ((column + 1) % kGridValuesPerLine == 0 || column + 1 == row) *at++ = '\n';
    if (column + 1 == row) *at++ = '\n';
    out.commit(at);
  }
}

void write_entries(Sink& out, const ParamSet& set, Section section, const Table& table) {
  Columns columns =
      table.widths.exact ? from_widths(section, table.widths) : measure(set, section, table);
  auto write_entry = [&](const Entry& e) {
    const std::string_view comment = set.comment(e);
    // The line is written in place: room for the widest data, a blank, the comment and the
    // line end, cut to what was written.
    char* const begin = out.reserve(columns.data + comment.size() + 2);
    char* end = put_data(begin, set, section, e, columns);
    if (!comment.empty()) {
      // Comments line up, unless that would make the line longer than a card reader may
      // take; the comment then follows the numbers at once.
      if (columns.data + 1 + comment.size() <= kAlignedLineWidth) {
        if (end < begin + columns.data) end = put_spaces(end, begin + columns.data - end);
      } else {
        while (end > begin && end[-1] == ' ') --end;
      }
      *end++ = ' ';
      end = put(end, comment);
    } else {
      while (end > begin && end[-1] == ' ') --end;
    }
    *end++ = '\n';
    out.commit(end);
    if (e.extra != 0) {
      for (auto note : set.notes(e)) {
        out.append(note);
        out.append('\n');
      }
      const std::string_view replaced = set.replaced_note(e);
      if (!replaced.empty()) {
        out.append(kNoteIndent);
        out.append(replaced);
        out.append('\n');
      }
    }
    if (section == kCmap) {
      out.append('\n');
      write_grid(out, set, e);
    }
    out.maybe_drain();
  };
  for (size_t g = 0; g < table.size(); ++g) table.for_each_term(g, write_entry);
  out.append('\n');
}

// A keyword line with options, continued with '-' where it would grow too long.
void write_options(Sink& out, const char* keyword, const std::vector<std::string_view>& words) {
  std::string line = keyword;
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
  out.append('\n');
}

void format_into(const ParamSet& set, std::string_view header, Sink& out) {
  out.append(header);
  if (out.last() != 0 && out.last() != '\n') out.append('\n');
  static const char* const kKeywords[kSectionCount] = {
      "ATOMS", "BONDS", "ANGLES", "DIHEDRALS", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
  };
  for (int s = 0; s < kSectionCount; ++s) {
    const Section section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    if (section == kHbond) {
      for (const auto& raw : set.raw) {
        for (auto line : raw.lines) {
          out.append(line);
          out.append('\n');
        }
        out.append('\n');
      }
    }
    static const std::vector<std::string_view> kNone;
    const auto& options = section == kNonbonded ? set.nonbonded_options
                          : section == kHbond   ? set.hbond_options
                                                : kNone;
    if (table.empty() && options.empty()) continue;
    write_options(out, kKeywords[s], options);
    write_entries(out, set, section, table);
  }
  out.append("END\n");
  out.drain();
}

}  // namespace

std::string format_set(const ParamSet& set, const std::string& header) {
  std::string whole;
  Sink out(&whole);
  format_into(set, header, out);
  return whole;
}

bool save_set(const ParamSet& set, const char* path, const char* header, std::string* message) {
  // The file goes where writing to `path` would put it: through a symbolic link to its target,
  // straight into a device or FIFO, and otherwise into a temporary file that replaces the old
  // file only once it is complete.
  common::ReplaceFile file;
  if (!file.open(path)) {
    *message = std::string(errno == EACCES ? "cannot be written: " : "cannot be created: ") +
               std::strerror(errno);
    return false;
  }
  // The buffer lies in the set's huge page of texts where it has room: the fresh small pages
  // of a heap buffer cost more here than formatting into them.
  size_t room_size = Sink::kLentRoom;
  char* room = set.arena.scratch(room_size);
  if (room == nullptr) room = set.arena.scratch(room_size = Sink::kRoom);
  Sink out = room != nullptr ? Sink(file.fd(), room, room_size) : Sink(file.fd());
  format_into(set, header == nullptr ? "" : header, out);
  if (!out.ok()) {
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
