#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>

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
  return fd < 0 || seams::system_calls.close(fd) == 0;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = seams::system_calls.write(fd, bytes, size);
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
    // The lowest free number is `fd` itself, since those below it are open by now. The root
    // folder can be neither read nor written as a file, also when it is opened again by a name
    // such as /dev/stdout or /dev/stdin: what a program writes to a closed standard output or
    // error, or reads from a closed standard input, fails and is reported instead of passing as
    // a success (/dev/null would take the writes and read as an empty list).
    int opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace seams {
namespace {
int exclusive_rename(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}
}  // namespace
SystemCalls system_calls = {
    ::renameat, exclusive_rename, ::close,     ::fchown,    ::fchmod,       ::faccessat,
    ::write,    ::fgetxattr,      ::lgetxattr, ::fsetxattr, ::fremovexattr,
};
}  // namespace seams

namespace {
ssize_t write_to_descriptor(void* cookie, const char* data, std::size_t size) {
  return write_all(*static_cast<int*>(cookie), data, size) ? static_cast<ssize_t>(size) : -1;
}

int close_descriptor(void* cookie) {
  UniqueFd fd(*static_cast<int*>(cookie));
  delete static_cast<int*>(cookie);
  return fd.close() ? 0 : -1;
}
}  // namespace

std::FILE* open_write_stream(int fd) {
  int* cookie = new (std::nothrow) int(fd);
  if (cookie == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::FILE* stream =
      ::fopencookie(cookie, "w", {nullptr, write_to_descriptor, nullptr, close_descriptor});
  if (stream == nullptr) delete cookie;
  return stream;
}

namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary files that a signal handler removes: each its directory's descriptor and its
// name in a fixed buffer, since the handler may call nothing that allocates. A program writes at
// most a few files at once.
struct PendingTemporary {
  volatile std::sig_atomic_t active;
  int directory;
  char name[NAME_MAX + 1];
};
PendingTemporary pending_temporaries[4];

// Claims a place in the table for the temporary file `name` of `directory`; -1 when all are
// taken (the file is then not removed on a signal). Signals must be blocked.
int claim_slot(int directory, const std::string& name) {
  if (name.size() >= sizeof pending_temporaries[0].name) return -1;
  for (std::size_t i = 0; i < std::size(pending_temporaries); ++i) {
    PendingTemporary& pending = pending_temporaries[i];
    if (pending.active != 0) continue;
    pending.directory = directory;
    std::memcpy(pending.name, name.c_str(), name.size() + 1);
    pending.active = 1;
    return static_cast<int>(i);
  }
  return -1;
}

// Gives back the place `slot` holds, if any.
void release_slot(int& slot) {
  if (slot >= 0) pending_temporaries[slot].active = 0;
  slot = -1;
}

extern "C" void remove_temporaries_and_die(int signal_number) {
  for (PendingTemporary& pending : pending_temporaries) {
    if (pending.active != 0) ::unlinkat(pending.directory, pending.name, 0);
  }
  // The handler was reset to the default action and the signal left unblocked on entry.
  ::raise(signal_number);
}

// The permission bits a file created now with mode 0666 would get.
mode_t creation_mode() {
  // The mask can only be read by setting it, so it is put back at once. With mask 022 the result
  // is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A name for a temporary file beside `target`, which tells whose it is: ".TARGET.XXXXXX", the
// target's name cut (at the start of a character) to fit the folder's `name_max`.
std::string temporary_name(const std::string& target, long name_max, unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr long kAround = 8;  // the two dots and the six letters
  std::size_t keep = target.size();
  const std::size_t room = name_max > kAround ? static_cast<std::size_t>(name_max - kAround) : 0;
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                       static_cast<std::uint64_t>(now.tv_sec) << 30 ^
                       static_cast<std::uint64_t>(::getpid()) << 40 ^ attempt * 0x9E3779B97F4A7C15u;
  std::string name = "." + target.substr(0, keep) + ".";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  return name;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing `name` of the folder `at` for writing as a shell redirection would, without
// creating it. A FIFO without a reader is first met without waiting, then waited for as the shell
// waits.
int open_for_writing(int at, const char* name) {
  int fd = ::openat(at, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) return ::openat(at, name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// The extended attribute that holds a file's access ACL, in the kernel's own format: a 4-byte
// version, then entries of a 2-byte tag, 2-byte permissions and a 4-byte id.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::uint16_t kAclGroupObject = 0x04;
constexpr std::uint16_t kAclMask = 0x10;

// The access ACL of `name` in `directory`, into `acl` (left empty when the file has none or its
// file system keeps none). False, with errno set, when it cannot be learnt.
bool read_access_acl(int directory, const char* name, std::string& acl) {
  // The file is read through a descriptor where it may be opened, else by a path through the
  // folder's descriptor in /proc.
  UniqueFd file(
      ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const std::string path = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
  const auto get = [&](void* value, std::size_t size) {
    return file.is_open() ? seams::system_calls.fgetxattr(file.get(), kAccessAcl, value, size)
                          : seams::system_calls.lgetxattr(path.c_str(), kAccessAcl, value, size);
  };
  // A buffer that holds the ACLs of most files; a longer one is asked for its size.
  acl.resize(512);
  ssize_t size = get(acl.data(), acl.size());
  if (size < 0 && errno == ERANGE) {
    size = get(nullptr, 0);
    if (size > 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = get(acl.data(), acl.size());
    }
  }
  acl.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return size >= 0 || errno == ENODATA || errno == ENOTSUP;
}

// The permission bits of `mode` with the group's narrowed to what the ACL `acl` granted the
// owning group: with an ACL the mode's group bits are the ACL's mask, which may grant the group
// more than its own entry does.
mode_t without_acl(mode_t mode, const std::string& acl) {
  mode_t group = (mode & S_IRWXG) >> 3;
  mode_t mask = 07;
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::memcpy(&tag, acl.data() + at, sizeof tag);
    std::memcpy(&permissions, acl.data() + at + 2, sizeof permissions);
    if (tag == kAclGroupObject) group = permissions & 07;
    if (tag == kAclMask) mask = permissions & 07;
  }
  return (mode & ~static_cast<mode_t>(S_IRWXG)) | (group & mask) << 3;
}

// Gives the temporary file `fd` the access ACL `acl` of the file it replaces, or takes away the
// one it inherited from its folder's default ACL when that file had none, so that the new file
// grants what the old one did. Where the file system keeps no ACL, the mode set before stands.
bool take_over_acl(int fd, const std::string& acl) {
  const seams::SystemCalls& calls = seams::system_calls;
  int result = acl.empty() ? calls.fremovexattr(fd, kAccessAcl)
                           : calls.fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0);
  return result == 0 || errno == ENOTSUP || (acl.empty() && errno == ENODATA);
}

// Gives the finished temporary file `fd` the owner, group, mode and access ACL of the regular
// file that `name` in `directory` holds now, where the process may: owner and group first, since
// a change of owner clears the setuid and setgid bits, and those bits only where both were kept
// and `special` allows them. A new name (or none given) gets the mode that creating it would
// give.
bool take_over_identity(int fd, int directory, const char* name, SpecialBits special) {
  struct stat old;
  if (name == nullptr || ::fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(old.st_mode)) {
    return seams::system_calls.fchmod(fd, creation_mode()) == 0;
  }
  std::string acl;
  if (!read_access_acl(directory, name, acl)) return false;
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    // Without the right to give the file away, a group the process belongs to may still be kept;
    // whatever could not be kept shows in the second look.
    if (seams::system_calls.fchown(fd, old.st_uid, old.st_gid) != 0) {
      seams::system_calls.fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fstat(fd, &now) != 0) return false;
  }
  mode_t mode = without_acl(old.st_mode & 07777, acl);
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || special == SpecialBits::kNever) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  return seams::system_calls.fchmod(fd, mode) == 0 && take_over_acl(fd, acl);
}

// The setting of fs.protected_regular; where it cannot be read, the kernel's rule is taken to
// apply.
int protected_regular() {
  UniqueFd setting(::open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC));
  char digit = '1';
  if (setting.is_open() && ::read(setting.get(), &digit, 1) != 1) digit = '1';
  return digit - '0';
}

// Whether the kernel would refuse a shell's `>>` the existing regular file `file` of the folder
// `directory` (fs.protected_regular): another user's file in a sticky folder that all (or, at the
// setting 2, the group) may write, unless the folder's owner owns it too.
bool refused_in_sticky_folder(int directory, const struct stat& file) {
  struct stat folder;
  if (::fstat(directory, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 ||
      file.st_uid == folder.st_uid || file.st_uid == ::geteuid()) {
    return false;
  }
  int setting = protected_regular();
  return (setting >= 1 && (folder.st_mode & S_IWOTH) != 0) ||
         (setting >= 2 && (folder.st_mode & S_IWGRP) != 0);
}

}  // namespace

int standard_descriptor_named(const char* name, int at) {
  struct stat named;
  if (name == nullptr || ::fstatat(at, name, &named, 0) != 0) return -1;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    int flags = ::fcntl(fd, F_GETFL);
    struct stat open_file;
    if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &open_file) == 0 &&
        same_file(named, open_file)) {
      return fd;
    }
  }
  return -1;
}

BlockedSignals::BlockedSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : kCleanupSignals) sigaddset(&blocked, signal_number);
  ::sigprocmask(SIG_BLOCK, &blocked, &saved_);
}

BlockedSignals::~BlockedSignals() {
  ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void remove_temporaries_on_signals() {
  for (int signal_number : kCleanupSignals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) {
      if (other != signal_number) sigaddset(&action.sa_mask, other);
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

namespace {

// For kFollow: opens an existing target as a redirection would. The file open as standard output
// or error, and anything else that is not a regular file, goes to `resolved.direct`; for a
// regular file, `path` becomes the name of the file the descriptor leads to, which is then
// replaced, and `opened` its identity. True with nothing opened when the name is free. `target`
// is relative to the folder `at`.
bool open_existing(int at, const char* target, ResolvedTarget& resolved, std::string& path,
                   struct stat& opened) {
  int standard = standard_descriptor_named(target, at);
  if (standard >= 0) {
    resolved.direct.reset(::fcntl(standard, F_DUPFD_CLOEXEC, 3));
    return resolved.direct.is_open();
  }
  UniqueFd existing(open_for_writing(at, target));
  struct stat st;
  if (!existing.is_open()) {
    if (errno != ENOENT) return false;
    // A link to nothing would make a file somewhere else; it is refused as before.
    if (::fstatat(at, target, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = ENOENT;
      return false;
    }
    return true;
  }
  if (::fstat(existing.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    resolved.direct = std::move(existing);
    return true;
  }
  opened = st;
  char found[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(existing.get());
  ssize_t length = ::readlink(link.c_str(), found, sizeof found);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof found) {
    path.assign(found, static_cast<std::size_t>(length));
  } else if (::fstatat(at, target, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
    // Without /proc the file a link leads to cannot be learnt from the kernel.
    errno = ELOOP;
    return false;
  }
  return true;
}

// Checks what the name `resolved.name` of the open folder holds now: nothing, or a regular file
// that the process may replace, the one the kernel opened where `opened` names one.
bool check_replaced_name(ResolvedTarget& resolved, ExistingTarget existing,
                         const struct stat& opened) {
  struct stat st;
  const int directory = resolved.directory.get();
  const char* name = resolved.name.c_str();
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && opened.st_ino != 0) errno = ESTALE;
    return errno == ENOENT;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) && existing == ExistingTarget::kFollow ? EISDIR : EEXIST;
    return false;
  }
  // The name the kernel gave must still hold the file it opened.
  if (opened.st_ino != 0 && !same_file(st, opened)) {
    errno = ESTALE;
    return false;
  }
  if (::faccessat(directory, name, W_OK, 0) != 0) return false;
  if (refused_in_sticky_folder(directory, st)) {
    errno = EACCES;
    return false;
  }
  resolved.exists = true;
  return true;
}

}  // namespace

bool resolve_target(const char* target, ExistingTarget existing, ResolvedTarget& resolved, int at) {
  resolved = ResolvedTarget();
  if (target == nullptr || *target == '\0') {
    errno = ENOENT;
    return false;
  }
  std::string path = target;
  struct stat opened {};
  if (existing == ExistingTarget::kFollow) {
    if (!open_existing(at, target, resolved, path, opened)) return false;
    if (resolved.direct.is_open()) return true;
  }
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  resolved.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (resolved.name.empty()) {
    errno = EISDIR;
    return false;
  }
  resolved.directory.reset(::openat(at, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return resolved.directory.is_open() && check_replaced_name(resolved, existing, opened);
}

bool TemporaryFile::create(int directory, const std::string& target_name) {
  remove();
  long name_max = ::fpathconf(directory, _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(target_name, name_max, attempt);
    // The signal handler finds the file from the moment it exists.
    BlockedSignals blocked;
    int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd >= 0) {
      fd_.reset(fd);
      directory_ = directory;
      name_ = std::move(name);
      slot_ = claim_slot(directory, name_);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TemporaryFile::rename_onto(const std::string& target_name, bool replace) {
  if (name_.empty()) {
    errno = EBADF;
    return false;
  }
  const seams::SystemCalls& calls = seams::system_calls;
  const char* from = name_.c_str();
  const char* to = target_name.c_str();
  BlockedSignals blocked;
  bool ok = false;
  if (replace) {
    ok = calls.rename(directory_, from, directory_, to) == 0;
  } else {
    ok = calls.rename_noreplace(directory_, from, directory_, to) == 0;
    // File systems without an exclusive rename still refuse a link over an existing name.
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
      ok = ::linkat(directory_, from, directory_, to, 0) == 0;
      if (ok) ::unlinkat(directory_, from, 0);
    }
  }
  if (ok) {
    name_.clear();
    release_slot(slot_);
  }
  return ok;
}

void TemporaryFile::remove() {
  fd_.reset();
  if (name_.empty()) return;
  BlockedSignals blocked;
  ::unlinkat(directory_, name_.c_str(), 0);
  name_.clear();
  release_slot(slot_);
}

bool ReplaceFile::open(const char* target, ExistingTarget existing, int at) {
  discard();
  direct_ = false;
  chosen_mode_ = static_cast<mode_t>(-1);
  if (!resolve_target(target, existing, target_, at)) return false;
  direct_ = target_.direct.is_open();
  return direct_ || temporary_.create(target_.directory.get(), target_.name);
}

bool ReplaceFile::finish(bool replace_existing) {
  bool ok = true;
  if (direct_) {
    ok = target_.direct.close();
  } else if (temporary_.fd() < 0) {
    errno = EBADF;
    ok = false;
  } else {
    // Owner, mode and ACL of what the name holds at the commit, which may have changed since
    // the open.
    ok = take_over_identity(temporary_.fd(), target_.directory.get(),
                            replace_existing ? target_.name.c_str() : nullptr, special_);
    if (ok && chosen_mode_ != static_cast<mode_t>(-1)) {
      ok = seams::system_calls.fchmod(temporary_.fd(), chosen_mode_) == 0;
    }
    ok = temporary_.close() && ok;
    ok = ok && temporary_.rename_onto(target_.name, replace_existing);
  }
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
  temporary_.remove();
  target_ = ResolvedTarget();
}

}  // namespace common
