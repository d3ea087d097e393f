#include "parvex/backup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/file.h"

namespace parvex {
namespace {

// Whether the file open as `fd` begins with `header`; false also when it cannot be read.
bool begins_with(int fd, const std::string& header, bool* readable) {
  std::string start(header.size(), '\0');
  std::size_t got = 0;
  *readable = true;
  while (got < start.size()) {
    ssize_t n = ::pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *readable = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == start.size() && start == header;
}

// The folder part of `path`, with its final '/', or "" for a name in the current folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Backup::~Backup() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Backup::Need Backup::prepare(const char* output, const std::string& header) {
  name_ = std::string(output) + "~";
  // A file the save writes into instead of replacing keeps what it held before (a >> redirection)
  // or was emptied by the shell already: there is nothing to keep.
  if (common::standard_descriptor_named(output) >= 0) return Need::kNone;
  // Only a regular file is replaced; anything else is not even opened (a FIFO would wait for a
  // writer, a tape would move).
  // A name that cannot be resolved (none there, a link the kernel will not follow) cannot be
  // replaced either: the save reports it.
  struct stat st;
  if (::stat(output, &st) != 0) return Need::kNone;
  if (!S_ISREG(st.st_mode)) return Need::kNone;
  common::UniqueFd fd(::open(output, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open() || ::fstat(fd.get(), &st) != 0) return Need::kFailed;
  if (!S_ISREG(st.st_mode)) return Need::kNone;
  bool readable = true;
  if (begins_with(fd.get(), header, &readable)) return Need::kNone;
  if (!readable) return Need::kFailed;
  // Through a symbolic link, the file replaced is the one it leads to: its backup goes beside it,
  // in its own folder, where it is as private as the file was, and not beside the link (which
  // may be another user's, in a shared folder).
  if (::lstat(output, &st) == 0 && S_ISLNK(st.st_mode) && !resolve_link(fd.get())) {
    return Need::kFailed;
  }

  const std::string last = name_.substr(folder_of(name_).size());
  if (last.size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return Need::kFailed;
  }
  if (::lstat(name_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return Need::kFailed;
  }
  return keep_aside(fd.get(), st) ? Need::kReady : Need::kFailed;
}

// Makes the backup name that of the file open as `fd`, with a '~'.
bool Backup::resolve_link(int fd) {
  std::array<char, PATH_MAX> resolved;
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(source.c_str(), resolved.data(), resolved.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= resolved.size()) {
    if (length >= 0) errno = ENAMETOOLONG;
    return false;
  }
  name_.assign(resolved.data(), static_cast<std::size_t>(length));
  name_ += '~';
  return true;
}

// Names a new temporary file beside the backup name: `make` creates it under the name it is
// given, and fails with EEXIST where that name is taken.
template <typename Make>
bool Backup::make_temporary(Make make) {
  const std::string folder = folder_of(name_);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        folder + ".parvex-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + "~";
    if (make(candidate.c_str())) {
      temporary_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Links the file open as `fd`, the one that was looked at, beside the backup name: through /proc,
// so that a file put under OUTPUT's name meanwhile is not taken for it. Where the kernel refuses
// the link (another user's file under fs.protected_hardlinks, a link target on another file
// system, a file system without hard links), the bytes are copied, with the file's permissions
// but for the setuid and setgid bits.
bool Backup::keep_aside(int fd, const struct stat& st) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  if (make_temporary([&](const char* name) {
        return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
      })) {
    return true;
  }
  if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOENT &&
      errno != EOPNOTSUPP) {
    return false;
  }
  common::UniqueFd copy;
  if (!make_temporary([&](const char* name) {
        copy.reset(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return copy.is_open();
      })) {
    return false;
  }
  std::array<char, 65536> buffer;
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!common::write_all(copy.get(), buffer.data(), static_cast<std::size_t>(n))) return false;
    at += n;
  }
  return ::fchmod(copy.get(), st.st_mode & 0777) == 0 && copy.close();
}

bool Backup::keep() {
  if (temporary_.empty()) return true;
  const bool moved = ::rename(temporary_.c_str(), name_.c_str()) == 0;
  // Where the rename is refused, the temporary name is the only one left of the earlier file:
  // it must outlive this object.
  kept_as_ = moved ? name_ : temporary_;
  temporary_.clear();
  return moved;
}

}  // namespace parvex
