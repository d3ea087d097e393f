// Reading what a descriptor holds into memory in one go: the loop every program that takes an
// input whole shares.
#ifndef COMMON_READ_WHOLE_H_
#define COMMON_READ_WHOLE_H_

#include <cstddef>
#include <string>

namespace common {

// Reads from `fd` up to its end into `out`, which it replaces. The bytes are those the reads
// returned: a file that grows or shrinks meanwhile gives what was read, never bytes of its
// own. More than `limit` bytes fail with EFBIG; a regular file whose size is already larger is
// refused from its size, without being read. False, with errno set, on any failure; `out` is
// then empty.
bool read_whole_fd(int fd, std::string& out, std::size_t limit);

}  // namespace common

#endif  // COMMON_READ_WHOLE_H_
