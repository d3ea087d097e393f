#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace common {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::close() {
  int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below it are open by now. Read-only,
    // so that what a program writes to a closed standard output or error fails and is reported
    // instead of vanishing as a success.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// The permission bits a file created now with mode 0666 would get.
mode_t creation_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A name for a temporary file, short enough to fit any directory that holds the target.
std::string temporary_name(unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                       static_cast<std::uint64_t>(now.tv_sec) << 30 ^
                       static_cast<std::uint64_t>(::getpid()) << 40 ^ attempt * 0x9E3779B97F4A7C15u;
  std::string name = ".quev-";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  return name;
}

}  // namespace

bool ReplaceFile::open(const char* target, ExistingTarget existing) {
  discard();
  direct_ = false;
  std::string path = target;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (existing == ExistingTarget::kFollow) {
    struct stat st;
    if (::stat(target, &st) == 0 && !S_ISREG(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
      }
      fd_.reset(::open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC));
      direct_ = fd_.is_open();
      return direct_;
    }
    if (::lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(target, resolved) == nullptr) return false;
      path = resolved;
    }
  }

  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  target_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (target_name_.empty()) {
    errno = EISDIR;
    return false;
  }
  directory_.reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.is_open()) return false;

  mode_t mode = creation_mode();
  struct stat st;
  if (::fstatat(directory_.get(), target_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) && existing == ExistingTarget::kFollow ? EISDIR : EEXIST;
      return false;
    }
    if (::faccessat(directory_.get(), target_name_.c_str(), W_OK, 0) != 0) return false;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(attempt);
    int fd = ::openat(directory_.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      temp_name_ = name;
      if (::fchmod(fd, mode) != 0) {
        int saved = errno;
        discard();
        errno = saved;
        return false;
      }
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplaceFile::finish(bool replace_existing) {
  bool ok = fd_.close();
  if (direct_ || !ok) {
    int saved = errno;
    discard();
    errno = saved;
    return ok;
  }
  if (temp_name_.empty()) {
    errno = EBADF;
    return false;
  }
  const char* from = temp_name_.c_str();
  const char* to = target_name_.c_str();
  int dir = directory_.get();
  if (replace_existing) {
    ok = ::renameat(dir, from, dir, to) == 0;
  } else {
    ok = ::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0;
    // File systems without an exclusive rename still refuse a link over an existing name.
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
      ok = ::linkat(dir, from, dir, to, 0) == 0;
      if (ok) ::unlinkat(dir, from, 0);
    }
  }
  if (ok) temp_name_.clear();
  int saved = errno;
  discard();
  errno = saved;
  return ok;
}

bool ReplaceFile::commit() {
  return finish(true);
}

bool ReplaceFile::commit_if_absent() {
  return finish(false);
}

void ReplaceFile::discard() {
  fd_.reset();
  if (!temp_name_.empty()) {
    ::unlinkat(directory_.get(), temp_name_.c_str(), 0);
    temp_name_.clear();
  }
  directory_.reset();
}

}  // namespace common
