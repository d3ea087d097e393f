// The file layer shared by the programs of the suite: owners for C streams and descriptors, a
// write that does not stop at a partial write, the guard every program sets up before it opens
// a file, and the replace of an output through a temporary file beside it.
#ifndef COMMON_FILE_H_
#define COMMON_FILE_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace common {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Closes its C stream on every way out.
using File = std::unique_ptr<std::FILE, FileCloser>;

// Owns a file descriptor and closes it on every way out, unless it was closed or released.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release();
  // Closes the descriptor and tells whether the system took the close as a success: on some
  // file systems a failed write shows only there. errno is set on failure.
  bool close();

 private:
  int fd_;
};

// Writes all `size` bytes, going on after partial writes and interrupted calls. False, with
// errno set, when the system refuses.
bool write_all(int fd, const void* data, std::size_t size);

// To be called first in main. Reopens a closed standard descriptor (0, 1 or 2) on the root
// folder, so that no file the program opens takes its number and receives what was meant for
// the console, and a read from or write to it, or to a name that leads to it (/dev/stdout),
// fails as it would on a closed descriptor;
// and ignores SIGXFSZ, so that a file-size limit shows as an ordinary write error (EFBIG), which
// the program reports and cleans up after, instead of killing it halfway.
void prepare_process();

// The standard descriptor (1 or 2) whose open file `name` (relative to the folder `at`) names, the
// same device and inode, such as /dev/stdout or the file the shell redirected standard output
// to; -1 when it names neither, or that descriptor is not open for writing. Standard output is
// tried first.
int standard_descriptor_named(const char* name, int at = AT_FDCWD);

// What a replace may find under the target's name.
enum class ExistingTarget {
  // The name is opened the way a shell redirection opens it, so a symbolic link is followed
  // exactly where the kernel follows it (fs.protected_symlinks and permissions apply) and the file
  // it leads to is replaced. A file that exists and is not a regular file (a device, a FIFO) is
  // written into directly, never replaced; so is the file open as standard output or standard
  // error, through that descriptor, so that a `>>` redirection appends.
  kFollow,
  // The name must be free or a regular file; a symbolic link or any other kind of file there
  // makes open() fail with EEXIST, without opening or blocking on it.
  kRegularOnly,
};

// Whether a replaced file may keep the setuid and setgid bits of the file it replaces.
enum class SpecialBits {
  // Kept where owner and group were both kept.
  kKeepWithOwner,
  // Never: for files whose bytes come from someone else.
  kNever,
};

// What writing to a name leads to, found as a shell's redirection finds it (see ExistingTarget):
// an open file to write into directly, or the folder and the name in it under which a replace
// puts a new file.
struct ResolvedTarget {
  UniqueFd direct;      // the file written into, when the name leads to one that is not replaced
  UniqueFd directory;   // otherwise the folder (O_PATH) of the file to replace or create
  std::string name;     // and its name there
  bool exists = false;  // whether that name holds a regular file now
};

// Resolves `target`, a name relative to the folder `at` (the current one by default), into
// `resolved`. False, with errno set, when it leads nowhere a file may be
// written: the directory cannot be opened, an existing target may not be written, the kernel
// refuses to follow a link there or to let this process write the file there
// (fs.protected_regular: another user's file in a sticky folder open to all), or (with
// kRegularOnly) the name holds something other than a regular file.
bool resolve_target(const char* target, ExistingTarget existing, ResolvedTarget& resolved,
                    int at = AT_FDCWD);

// A temporary file beside a target, owned from its creation until it is renamed onto the target
// or removed, whichever comes first; while it exists, remove_temporaries_on_signals can remove
// it, and its destructor removes it and gives back its place in that handler's table. It is
// named after its target, ".NAME.XXXXXX" (the name cut to fit the folder's limit), so that one
// left behind by SIGKILL, which no handler sees, tells whose it was.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { remove(); }

  // Creates it in `directory`, which stays open as long as it exists, for the target named
  // `target_name` there. False, with errno set, when it cannot be made.
  bool create(int directory, const std::string& target_name);
  int fd() const { return fd_.get(); }
  // Closes the file; false, with errno set, when the system reports a failed write there.
  bool close() { return fd_.close(); }
  // Renames it onto `target_name` of the same folder: over what is there, or (`replace` false)
  // only where nothing is, else EEXIST. It is then the target's and no longer owned.
  bool rename_onto(const std::string& target_name, bool replace);
  // Removes it, when it still exists.
  void remove();

 private:
  int directory_ = -1;
  UniqueFd fd_;
  std::string name_;  // empty once renamed or removed
  int slot_ = -1;     // its place in the signal handler's table
};

// Writes a file that appears under its name only when complete: resolve_target finds where it
// goes; a TemporaryFile beside it takes the bytes and commit() renames it onto the target. A
// replace that is neither committed nor kept is removed with its temporary file, so a failure
// leaves an existing target untouched and nothing behind. Where the name leads to a file that is
// not replaced, the bytes go straight into it.
class ReplaceFile {
 public:
  explicit ReplaceFile(SpecialBits special = SpecialBits::kKeepWithOwner) : special_(special) {}
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  ~ReplaceFile() { discard(); }

  // Opens the file to write for `target`, a name relative to the folder `at`. False, with errno
  // set, when resolve_target refuses it or the temporary file cannot be made.
  bool open(const char* target, ExistingTarget existing = ExistingTarget::kFollow,
            int at = AT_FDCWD);

  int fd() const { return direct_ ? target_.direct.get() : temporary_.fd(); }
  // True when the bytes go straight into an existing file that is not replaced.
  bool direct() const { return direct_; }

  // Closes the file and renames it onto the target. The new file gets the owner and group of the
  // file it replaces where the process may give them, then its permission bits, the setuid and
  // setgid bits only where owner and group were both kept (and never with SpecialBits::kNever),
  // and its access ACL, so that it grants whom the old file granted; where the file system takes
  // no ACL, the group bits are those the ACL gave the owning group. A new name gets the
  // permissions that creating it would give. False, with errno set, when a write shows as failed
  // at the close or the rename is refused; the temporary file is then removed.
  bool commit();
  // Like commit(), but only when nothing exists under the target's name yet; otherwise the
  // temporary file is removed and false returned with errno EEXIST.
  bool commit_if_absent();
  // Removes the temporary file (an open direct target is only closed).
  void discard();
  // The permission bits (at most 0777) that commit() gives the file, in place of those of the file
  // it replaces or those that creating it would give; the owner and group are kept as above.
  void set_mode(mode_t mode) { chosen_mode_ = mode & 0777; }

 private:
  bool finish(bool replace_existing);

  ResolvedTarget target_;
  TemporaryFile temporary_;                       // after target_, whose folder it is in
  mode_t chosen_mode_ = static_cast<mode_t>(-1);  // set_mode's bits; all ones when not set
  bool direct_ = false;
  SpecialBits special_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of every unfinished
// ReplaceFile of the program and then end the process by the same signal, so that its status
// tells which. A signal that is ignored when this is called stays ignored.
void remove_temporaries_on_signals();

// The four signals above, blocked for the life of the object and then restored, so that what
// runs meanwhile completes or never starts (a pending signal arrives at the end).
class BlockedSignals {
 public:
  BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  ~BlockedSignals();

 private:
  sigset_t saved_;
};

// A C stream for writing to `fd`, which it owns: its bytes go out through write_all and fclose
// closes `fd` through UniqueFd::close, so that a write the system defers to the close shows as a
// failed fclose. Null, with errno set, when it cannot be made.
std::FILE* open_write_stream(int fd);

namespace seams {
// The system calls through which the file layer writes and replaces, and the check that a folder
// may be searched, each the call itself
// unless a test puts a stand-in there to make it fail, or (rename_noreplace) to try the way taken
// on file systems that refuse the exclusive rename. Nothing but tests changes this table.
struct SystemCalls {
  int (*rename)(int from_dir, const char* from, int to_dir, const char* to);
  // renameat2 with RENAME_NOREPLACE, which commit_if_absent uses
  int (*rename_noreplace)(int from_dir, const char* from, int to_dir, const char* to);
  int (*close)(int fd);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*faccessat)(int dir, const char* name, int mode, int flags);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  // The access ACL: read from the old file by descriptor or by path, set on or removed from the
  // new one.
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  ssize_t (*lgetxattr)(const char* path, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
};
extern SystemCalls system_calls;
}  // namespace seams

}  // namespace common

#endif  // COMMON_FILE_H_
