/*
 * Turns a path into a text held in memory: the path is examined, opened, then mapped if it is a
 * regular file with a size, and otherwise read to its end. Failures return null with a code and
 * message; the line stays 0, as they concern the whole file.
 */
#include "kintor/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/file.h"
#include "kintor/errors.h"

namespace kintor {
namespace {

std::unique_ptr<const FileText> fail(ReadError* error, int code, const char* message) {
  error->code = code;
  error->message = message;
  return nullptr;
}

// Appends what is left to read from `fd` to `bytes`; false on a read error.
bool read_rest(int fd, std::string* bytes) {
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal arrived before any data did; the read is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer.data(), static_cast<size_t>(got));
  }
}

}  // namespace

std::unique_ptr<const FileText> read_file_text(const char* path, ReadError* error) {
  *error = ReadError();
  struct stat info;
  if (path == nullptr || *path == '\0' || stat(path, &info) != 0) {
    // errno is looked at only when stat was called and failed; a null or empty path counts as
    // missing without it.
    const bool missing = path == nullptr || *path == '\0' || errno == ENOENT || errno == ENOTDIR;
    return fail(error, missing ? kNotFound : kUnreadable,
                missing ? "no such file" : "cannot be read");
  }
  if (S_ISDIR(info.st_mode)) return fail(error, kUnreadable, "expected a file, found a directory");
  common::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) {
    return fail(error, errno == ENOENT ? kNotFound : kUnreadable, "cannot be opened");
  }
  // A mapping cannot have length zero, so an empty file goes to the read loop, as does one whose
  // mapping comes back empty.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    MappedFile mapped = MappedFile::map(fd.get(), static_cast<size_t>(info.st_size));
    if (!mapped.empty()) return std::make_unique<const FileText>(std::move(mapped));
  }
  std::string bytes;
  // The size only spares reallocations; reading still goes on to the end of the file.
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  if (!read_rest(fd.get(), &bytes)) return fail(error, kUnreadable, "read error");
  return std::make_unique<const FileText>(std::move(bytes));
}

}  // namespace kintor
