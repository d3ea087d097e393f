/*
 * Reads a whole file into an owned text, or returns null with a code and message that tell a
 * missing path from an unreadable or oversized one. The error is reset first, so its line stays 0
 * on failures here.
 */
#include "kintor/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/file.h"
#include "common/read_whole.h"
#include "kintor/errors.h"

namespace kintor {
namespace {

std::unique_ptr<const FileText> fail(ReadError* error, int code, const char* message) {
  error->code = code;
  error->message = message;
  return nullptr;
}

}  // namespace

std::unique_ptr<const FileText> read_file_text(const char* path, ReadError* error) {
  *error = ReadError();
  struct stat info;
  if (path == nullptr || *path == '\0' || stat(path, &info) != 0) {
    // The null and empty tests come first because errno is only meaningful once stat has failed.
    const bool missing = path == nullptr || *path == '\0' || errno == ENOENT || errno == ENOTDIR;
    return fail(error, missing ? kNotFound : kUnreadable,
                missing ? "no such file" : "cannot be read");
  }
  if (S_ISDIR(info.st_mode)) return fail(error, kUnreadable, "expected a file, found a directory");
  common::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) {
    // The file can vanish between stat and open, so ENOENT still counts as not found.
    return fail(error, errno == ENOENT ? kNotFound : kUnreadable, "cannot be opened");
  }
  // Entries keep their places in the text in 32 bits.
  std::string bytes;
  if (!common::read_whole_fd(fd.get(), bytes, UINT32_MAX)) {
    return errno == EFBIG ? fail(error, kMalformed, "expected a parameter file smaller than 4 GiB")
                          : fail(error, kUnreadable, "read error");
  }
  return std::make_unique<const FileText>(std::move(bytes));
}

}  // namespace kintor
