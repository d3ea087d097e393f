#include "common/read_whole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace common {
namespace {

// The bytes a regular file holds past the descriptor's offset; 0 for anything else, which
// tells nothing of its size.
std::size_t expected_size(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const off_t left = info.st_size - std::max<off_t>(offset, 0);
  return left > 0 ? static_cast<std::size_t>(left) : 0;
}

bool fail(std::string& out, int error) {
  out.clear();
  errno = error;
  return false;
}

}  // namespace

bool read_whole_fd(int fd, std::string& out, std::size_t limit) {
  out.clear();
  const std::size_t expected = expected_size(fd);
  if (expected > limit) return fail(out, EFBIG);
  // Room for one byte more than the file holds, so that a file that keeps its size ends in the
  // first buffer; one past the limit is the most that is ever needed to see it exceeded.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::size_t used = 0;
  out.resize(std::min(most, std::max(expected + 1, std::size_t{1} << 16)));
  for (;;) {
    if (used == out.size()) out.resize(std::min(most, 2 * out.size()));
    const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(out, errno);
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (used > limit) return fail(out, EFBIG);
  }
  out.resize(used);
  return true;
}

}  // namespace common
