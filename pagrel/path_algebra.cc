#include "pagrel/path_algebra.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/path.h"

namespace pagrel {

LinkBase link_base;

namespace {

// A letter followed by ':' at the very start of a path.
bool has_drive_prefix(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Removes `count` characters at `at`; the rest of the text, its terminating zero included,
// moves left.
void remove_chars(char* at, std::size_t count) {
  std::memmove(at, at + count, std::strlen(at + count) + 1);
}

// Folds every "." and ".." component, repeating from the start after each change.
void resolve_parent_components(char* path) {
  char* search = path;
  while (char* p = std::strstr(search, "/..")) {
    char* after = p + 3;
    if (*after != '/' && *after != '\0') {
      // A name such as "..x" is an ordinary name.
      search = p + 1;
      continue;
    }
    std::size_t after_sep = *after == '/' ? 1 : 0;
    if (p == path) {
      if (*after == '\0') {
        std::strcpy(path, "/");
        return;
      }
      remove_chars(path, 3);
    } else {
      char* q = nullptr;
      for (char* c = p - 1; c >= path; --c) {
        if (*c == '/') {
          q = c;
          break;
        }
      }
      if (q == nullptr) {
        // The first component counts as a root, as a drive prefix does.
        remove_chars(p + 1, 2 + after_sep);
      } else if (q == path || (q == path + 2 && has_drive_prefix(path))) {
        remove_chars(q + 1, static_cast<std::size_t>(after + after_sep - (q + 1)));
      } else {
        remove_chars(q, static_cast<std::size_t>(after - q));
      }
    }
    search = path;
  }
}

// Copies `count` characters of `text` to the end of the zero-terminated text in `buffer` of
// `size` bytes. Returns false, leaving the buffer as it was, when they would not fit.
bool append(char* buffer, std::size_t size, const char* text, std::size_t count) {
  std::size_t len = std::strlen(buffer);
  if (len + count + 1 > size) return false;
  std::memcpy(buffer + len, text, count);
  buffer[len + count] = '\0';
  return true;
}

bool append(char* buffer, std::size_t size, const char* text) {
  return append(buffer, size, text, std::strlen(text));
}

// The number of characters before the file name: the directory part with its last separator.
std::size_t directory_part_length(const char* name) {
  return static_cast<std::size_t>(common::last_path_component(name) - name);
}

}  // namespace

void normalize_path(char* path) {
  if (path == nullptr || *path == '\0') return;

  // Backslashes become '/', and every run of separators becomes one.
  char* out = path;
  for (const char* in = path; *in != '\0'; ++in) {
    char c = *in == '\\' ? '/' : *in;
    if (c == '/' && out > path && out[-1] == '/') continue;
    *out++ = c;
  }
  *out = '\0';

  while (char* p = std::strstr(path, "/./")) remove_chars(p, 2);

  // A path that begins with the current directory, or its parent, is taken as beginning at the
  // root.
  if (path[0] == '.' && path[1] == '/') remove_chars(path, 1);
  if (std::strncmp(path, "../", 3) == 0) remove_chars(path, 2);

  // A trailing "/." goes while it is the first "/." of the path.
  for (char* p; (p = std::strstr(path, "/.")) != nullptr && p[2] == '\0';) {
    if (p == path) {
      path[1] = '\0';
    } else if (p == path + 2 && has_drive_prefix(path)) {
      p[1] = '\0';
    } else {
      *p = '\0';
    }
  }

  resolve_parent_components(path);

  if (std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) std::strcpy(path, "/");

  std::size_t len = std::strlen(path);
  bool is_root = len == 1 || (len == 3 && has_drive_prefix(path));
  if (path[len - 1] == '/' && !is_root) path[len - 1] = '\0';
}

LinkBaseStatus init_link_base(const char* output_name) {
  std::array<char, kBaseDirSize> cwd{};
  if (getcwd(cwd.data(), cwd.size()) == nullptr) {
    link_base = LinkBase{};
    return errno == ERANGE ? LinkBaseStatus::kWorkingDirTooLong
                           : LinkBaseStatus::kWorkingDirUnavailable;
  }
  return init_link_base_in(cwd.data(), output_name);
}

LinkBaseStatus init_link_base_in(const char* working_directory, const char* output_name) {
  link_base = LinkBase{};
  LinkBase base;

  char* work = base.working_dir.data();
  if (!append(work, base.working_dir.size(), working_directory)) {
    return LinkBaseStatus::kWorkingDirTooLong;
  }
  normalize_path(work);
  if (!append(work, base.working_dir.size(), "/")) return LinkBaseStatus::kWorkingDirTooLong;

  // Only the directory part of the output name is copied: a long file name in a short
  // directory still fits.
  char* out = base.output_dir.data();
  std::size_t size = base.output_dir.size();
  bool fits = true;
  if (output_name == nullptr) {
    fits = append(out, size, working_directory);
  } else {
    if (output_name[0] != '/') {
      fits = append(out, size, working_directory) && append(out, size, "/");
    }
    fits = fits && append(out, size, output_name, directory_part_length(output_name));
  }
  if (!fits) return LinkBaseStatus::kOutputDirTooLong;
  normalize_path(out);
  std::size_t len = std::strlen(out);
  if ((len == 0 || out[len - 1] != '/') && !append(out, size, "/")) {
    return LinkBaseStatus::kOutputDirTooLong;
  }

  base.output_dir_len = static_cast<int>(std::strlen(out));
  for (const char* c = out; *c != '\0'; ++c) {
    if (*c == '/') ++base.output_dir_slashes;
  }
  link_base = base;
  return LinkBaseStatus::kOk;
}

std::size_t input_directory(const char* name, PathBuffer& dir) {
  dir[0] = '\0';
  bool fits = true;
  if (name[0] != '/') fits = append(dir.data(), dir.size(), link_base.working_dir.data());
  fits = fits && append(dir.data(), dir.size(), name, directory_part_length(name));
  if (fits) {
    normalize_path(dir.data());
    fits = append(dir.data(), dir.size(), "/");
  }
  if (!fits) {
    dir[0] = '\0';
    return 0;
  }
  return std::strlen(dir.data());
}

bool make_relative(char* path, std::size_t capacity) {
  if (*path == '\0') return true;
  const char* base = link_base.output_dir.data();
  auto base_len = static_cast<std::size_t>(link_base.output_dir_len);

  if (std::strncmp(path, base, base_len) == 0) {
    remove_chars(path, base_len);
    return true;
  }

  std::size_t i = 0;
  std::size_t cut = 0;
  int shared = 0;
  for (; path[i] != '\0' && path[i] == base[i]; ++i) {
    if (path[i] == '/') {
      ++shared;
      cut = i + 1;
    }
  }
  // The output directory without its '/', a directory above it, or a path with nothing in
  // common with it stays as it is.
  if (path[i] == '\0' || shared == 0) return true;

  auto climb = static_cast<std::size_t>(link_base.output_dir_slashes - shared);
  std::size_t rest = std::strlen(path + cut);
  // Better an unrewritten link than a truncated one that points somewhere else.
  if (climb * 3 + rest + 1 > capacity) return false;
  std::memmove(path + climb * 3, path + cut, rest + 1);
  for (std::size_t k = 0; k < climb; ++k) std::memcpy(path + k * 3, "../", 3);
  return true;
}

}  // namespace pagrel
