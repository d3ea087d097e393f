#include "kintor/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kintor {
namespace {

// Option lines are continued with '-' well before the length that any CHARMM reads.
constexpr size_t kOptionLineWidth = 78;
// Grid values per line of a CMAP.
constexpr size_t kGridValuesPerLine = 5;
// Indent of comment lines written below an entry; an indented comment stays with its entry when
// the file is read again.
constexpr const char kNoteIndent[] = "                ";

void pad_right(std::string& out, const std::string& text, size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void pad_left(std::string& out, const std::string& text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// Column widths of a section: one width for all type columns, one per value column.
struct Columns {
  size_t type = 0;
  std::vector<size_t> values;
  size_t data = 0;  // longest line before its comment
};

size_t values_written(Section section, const Entry& e) {
  return section == kCmap ? 1 : e.values.size();  // a CMAP line shows only its resolution
}

std::string data_part(Section section, const Entry& e, const Columns& c) {
  std::string line;
  if (section == kAtoms) line = "MASS  -1  ";
  for (const auto& t : e.types) {
    pad_right(line, t, c.type);
    line += ' ';
  }
  for (size_t v = 0; v < values_written(section, e); ++v) {
    line += v == 0 ? " " : "  ";
    pad_left(line, e.values[v], c.values[v]);
  }
  return line;
}

Columns measure(Section section, const Table& table) {
  Columns c;
  for (const auto& group : table.groups) {
    for (const auto& e : group.terms) {
      for (const auto& t : e.types) c.type = std::max(c.type, t.size());
      size_t n = values_written(section, e);
      if (c.values.size() < n) c.values.resize(n, 0);
      for (size_t v = 0; v < n; ++v) c.values[v] = std::max(c.values[v], e.values[v].size());
    }
  }
  for (const auto& group : table.groups) {
    for (const auto& e : group.terms) c.data = std::max(c.data, data_part(section, e, c).size());
  }
  return c;
}

void write_grid(std::string& out, const Entry& e) {
  long resolution = 0;
  parse_integer(e.values[0], &resolution);
  size_t width = 0;
  for (size_t i = 1; i < e.values.size(); ++i) width = std::max(width, e.values[i].size());
  size_t row = static_cast<size_t>(resolution);
  for (size_t i = 1; i < e.values.size(); ++i) {
    size_t column = (i - 1) % row;
    out += ' ';
    pad_left(out, e.values[i], width + 1);
    if ((column + 1) % kGridValuesPerLine == 0 || column + 1 == row) out += '\n';
    if (column + 1 == row) out += '\n';
  }
}

void write_entries(std::string& out, Section section, const Table& table) {
  Columns columns = measure(section, table);
  for (const auto& group : table.groups) {
    for (const auto& e : group.terms) {
      std::string line = data_part(section, e, columns);
      if (!e.comment.empty()) {
        pad_right(out, line, columns.data);
        out += ' ';
        out += e.comment;
      } else {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
      }
      out += '\n';
      for (const auto& note : e.notes) out += note + '\n';
      if (!e.replaced.empty()) out += kNoteIndent + e.replaced + '\n';
      if (section == kCmap) {
        out += '\n';
        write_grid(out, e);
      }
    }
  }
  out += '\n';
}

// A keyword line with options, continued with '-' where it would grow too long.
void write_options(std::string& out, const char* keyword, const std::vector<std::string>& words) {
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

mode_t mode_for(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string format_set(const ParamSet& set, const std::string& header) {
  std::string out = header;
  if (!out.empty() && out.back() != '\n') out += '\n';
  static const char* const kKeywords[kSectionCount] = {
      "ATOMS", "BONDS", "ANGLES", "DIHEDRALS", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
  };
  for (int s = 0; s < kSectionCount; ++s) {
    const Section section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    if (section == kHbond) {
      for (const auto& raw : set.raw) {
        for (const auto& line : raw.lines) out += line + '\n';
        out += '\n';
      }
    }
    const std::vector<std::string>* options = section == kNonbonded ? &set.nonbonded_options
                                              : section == kHbond   ? &set.hbond_options
                                                                    : nullptr;
    bool has_options = options != nullptr && !options->empty();
    if (table.groups.empty() && !has_options) continue;
    write_options(out, kKeywords[s], has_options ? *options : std::vector<std::string>());
    write_entries(out, section, table);
  }
  out += "END\n";
  return out;
}

bool save_set(const ParamSet& set, const char* path, const char* header, std::string* message) {
  std::string text = format_set(set, header == nullptr ? "" : header);
  std::string temp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *message = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode_for(path)) == 0 && write_all(fd, text) && fsync(fd) == 0;
  int saved_errno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && std::rename(temp.c_str(), path) != 0) {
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
