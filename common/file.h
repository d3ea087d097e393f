// The file layer shared by the programs of the suite: owners for C streams and descriptors, a
// write that does not stop at a partial write, the guard every program sets up before it opens
// a file, and the replace of an output through a temporary file beside it.
#ifndef COMMON_FILE_H_
#define COMMON_FILE_H_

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

// To be called first in main. Reopens a closed standard descriptor (0, 1 or 2) read-only on
// /dev/null, so that no file the program opens takes its number and receives what was meant for
// the console, and a write to it fails as a write to a closed descriptor would;
// and ignores SIGXFSZ, so that a file-size limit shows as an ordinary write error (EFBIG), which
// the program reports and cleans up after, instead of killing it halfway.
void prepare_process();

// What a replace may find under the target's name.
enum class ExistingTarget {
  // A symbolic link is followed to its target; a file that exists and is not a regular file (a
  // device, a FIFO, /dev/stdout) is written into directly, never replaced.
  kFollow,
  // The name must be free or a regular file; a symbolic link or any other kind of file there
  // makes open() fail with EEXIST, without opening or blocking on it.
  kRegularOnly,
};

// Writes a file that appears under its name only when complete: the bytes go to a temporary
// file in the target's directory, which commit() renames onto the target. A replace that is
// neither committed nor kept is removed with its temporary file, so a failure leaves an
// existing target untouched and nothing behind. The temporary file has a short name of its own,
// so any target name that fits the directory fits.
class ReplaceFile {
 public:
  ReplaceFile() = default;
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  ~ReplaceFile() { discard(); }

  // Opens the file to write for `target`. False, with errno set, when it cannot be made: the
  // directory cannot be opened or written, an existing target may not be written, or (with
  // kRegularOnly) the name holds something other than a regular file. A new file gets the
  // permissions that creating it would give; a replaced one keeps its permission bits.
  bool open(const char* target, ExistingTarget existing = ExistingTarget::kFollow);

  int fd() const { return fd_.get(); }
  // True when the bytes go straight into an existing file that is not a regular file.
  bool direct() const { return direct_; }

  // Closes the file and renames it onto the target. False, with errno set, when a write shows
  // as failed at the close or the rename is refused; the temporary file is then removed.
  bool commit();
  // Like commit(), but only when nothing exists under the target's name yet; otherwise the
  // temporary file is removed and false returned with errno EEXIST.
  bool commit_if_absent();
  // Removes the temporary file (an open direct target is only closed).
  void discard();

 private:
  bool finish(bool replace_existing);

  UniqueFd directory_;
  UniqueFd fd_;
  std::string target_name_;  // last component of the target, relative to directory_
  std::string temp_name_;    // likewise, empty once renamed or removed
  bool direct_ = false;
};

}  // namespace common

#endif  // COMMON_FILE_H_
