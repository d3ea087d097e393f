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
#include <vector>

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

void pad_left(std::string& out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// Column widths of a section: one width for all type columns, one per value column.
struct Columns {
  size_t type = 0;
  std::vector<size_t> values;
  size_t data = 0;  // longest line before its comment
};

constexpr std::string_view kMassPrefix = "MASS  -1  ";

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* put_spaces(char* out, size_t count) {
  std::memset(out, ' ', count);
  return out + count;
}

// Writes the words of an entry in the columns of its section at `out`, which has room for
// c.data bytes (no entry of the section is wider); returns the end. The words are written as the
// scan finds them, which spares a Fields per line.
char* put_data(char* out, Section section, const Entry& e, const Columns& c) {
  if (section == kAtoms) out = put(out, kMassPrefix);
  const size_t types = e.type_count;
  size_t index = 0;
  auto put_word = [&](std::string_view w) {
    if (index < types) {
      out = put(out, w);
      if (w.size() < c.type) out = put_spaces(out, c.type - w.size());
      *out++ = ' ';
    } else {
      const size_t v = index - types;
      out = put_spaces(out, v == 0 ? 1 : 2);
      if (w.size() < c.values[v]) out = put_spaces(out, c.values[v] - w.size());
      out = put(out, w);
    }
    ++index;
  };
  if (e.extra && !e.extra->words.empty()) {
    for (auto w : e.extra->words) {
      if (index == kMaxFields) break;
      put_word(w);
    }
  } else {
    for_each_word(e.data(), [&](std::string_view w) {
      if (index == kMaxFields) return false;
      put_word(w);
      return true;
    });
  }
  // A line short of its types still takes their columns.
  while (index < types) put_word({});
  return out;
}

Columns measure(Section section, const Table& table) {
  Columns c;
  size_t type_count = 0;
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
  for (const auto& group : table.groups) {
    for (size_t i = 0; i < group.size(); ++i) {
      const Entry& e = group[i];
      type_count = e.type_count;
      size_t index = 0;
      if (e.extra && !e.extra->words.empty()) {
        for (auto w : e.extra->words) {
          if (index == kMaxFields) break;
          widen(index++, type_count, w.size());
        }
        continue;
      }
      for_each_word(e.data(), [&](std::string_view w) {
        if (index == kMaxFields) return false;
        widen(index++, type_count, w.size());
        return true;
      });
    }
  }
  // Every line of a section has as many types; the longest line is one with the most values.
  c.data = (section == kAtoms ? kMassPrefix.size() : 0) + type_count * (c.type + 1);
  for (size_t v = 0; v < c.values.size(); ++v) c.data += (v == 0 ? 1 : 2) + c.values[v];
  return c;
}

// The columns of a table whose widths were kept up as its entries came in.
Columns from_widths(Section section, const Widths& widths) {
  Columns c;
  for (size_t i = 0; i < widths.type_count && i < widths.count; ++i) {
    c.type = std::max(c.type, widths.word[i]);
  }
  for (size_t i = widths.type_count; i < widths.count; ++i) c.values.push_back(widths.word[i]);
  c.data = (section == kAtoms ? kMassPrefix.size() : 0) + widths.type_count * (c.type + 1);
  for (size_t v = 0; v < c.values.size(); ++v) c.data += (v == 0 ? 1 : 2) + c.values[v];
  return c;
}

void write_grid(std::string& out, const Entry& e) {
  long resolution = 0;
  parse_integer(e.fields().values()[0], &resolution);
  size_t width = 0;
  const auto& grid = e.grid();
  for (auto v : grid) width = std::max(width, v.size());
  size_t row = static_cast<size_t>(resolution);
  for (size_t i = 0; i < grid.size(); ++i) {
    size_t column = i % row;
    out += ' ';
    pad_left(out, grid[i], width + 1);
    if ((column + 1) % kGridValuesPerLine == 0 || column + 1 == row) out += '\n';
    if (column + 1 == row) out += '\n';
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Where a save sends what is formatted: the text goes out in blocks, so a large set never needs
// its whole text in memory.
struct Spill {
  int fd;
  bool ok = true;
  int error = 0;

  void drain(std::string& out) {
    if (ok && !write_all(fd, out)) {
      ok = false;
      error = errno;
    }
    out.clear();
  }
};

constexpr size_t kSpillSize = 1 << 16;

void write_entries(std::string& out, Section section, const Table& table, Spill* spill) {
  Columns columns =
      table.widths.exact ? from_widths(section, table.widths) : measure(section, table);
  for (const auto& group : table.groups) {
    for (size_t i = 0; i < group.size(); ++i) {
      const Entry& e = group[i];
      const std::string_view comment = e.comment();
      // The line is written in place: room for the widest data, a blank, the comment and the
      // line end, cut to what was written.
      const size_t start = out.size();
      out.resize(start + columns.data + comment.size() + 2);
      char* const begin = out.data() + start;
      char* end = put_data(begin, section, e, columns);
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
      out.resize(static_cast<size_t>(end - out.data()));
      for (auto note : e.notes()) {
        out += note;
        out += '\n';
      }
      if (!e.replaced().empty()) {
        out += kNoteIndent;
        out += e.replaced();
        out += '\n';
      }
      if (section == kCmap) {
        out += '\n';
        write_grid(out, e);
      }
      if (spill != nullptr && out.size() >= kSpillSize) spill->drain(out);
    }
  }
  out += '\n';
}

// A keyword line with options, continued with '-' where it would grow too long.
void write_options(std::string& out, const char* keyword,
                   const std::vector<std::string_view>& words) {
  std::string line = keyword;
  for (const auto& w : words) {
    if (line.size() + 1 + w.size() + 2 > kOptionLineWidth) {
      out += line + " -\n";
      line.clear();
    } else {
      line += ' ';
    }
    line += w;
  }
  out += line + '\n';
}

mode_t mode_for(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void format_into(const ParamSet& set, std::string_view header, std::string& out, Spill* spill) {
  out += header;
  if (!out.empty() && out.back() != '\n') out += '\n';
  static const char* const kKeywords[kSectionCount] = {
      "ATOMS", "BONDS", "ANGLES", "DIHEDRALS", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
  };
  for (int s = 0; s < kSectionCount; ++s) {
    const Section section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    if (section == kHbond) {
      for (const auto& raw : set.raw) {
        for (auto line : raw.lines) {
          out += line;
          out += '\n';
        }
        out += '\n';
      }
    }
    static const std::vector<std::string_view> kNone;
    const auto& options = section == kNonbonded ? set.nonbonded_options
                          : section == kHbond   ? set.hbond_options
                                                : kNone;
    if (table.groups.empty() && options.empty()) continue;
    write_options(out, kKeywords[s], options);
    write_entries(out, section, table, spill);
  }
  out += "END\n";
}

}  // namespace

std::string format_set(const ParamSet& set, const std::string& header) {
  std::string out;
  format_into(set, header, out, nullptr);
  return out;
}

bool save_set(const ParamSet& set, const char* path, const char* header, std::string* message) {
  // The file goes where writing to `path` would put it: through a symbolic link to its target,
  // and not over a file that may not be written.
  std::string target = path;
  std::array<char, PATH_MAX> resolved;
  struct stat link;
  if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (realpath(path, resolved.data()) == nullptr) {
      *message = std::string("cannot follow the link: ") + std::strerror(errno);
      return false;
    }
    target = resolved.data();
  }
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    *message = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  std::string temp = target + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *message = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  Spill spill{fd};
  if (fchmod(fd, mode_for(target.c_str())) != 0) {
    spill.ok = false;
    spill.error = errno;
  }
  std::string out;
  out.reserve(kSpillSize + 4096);
  format_into(set, header == nullptr ? "" : header, out, &spill);
  spill.drain(out);
  bool ok = spill.ok;
  int saved_errno = spill.error;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    *message = std::strerror(saved_errno);
  }
  return ok;
}

}  // namespace kintor
