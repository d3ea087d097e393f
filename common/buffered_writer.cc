/*
 * Takes over from the header's inline calls when bytes do not fit or a write has failed. Output
 * leaves through write_out(), which picks the sink and records a failure; failed_ then stops later
 * calls until attach() clears it.
 */
#include "common/buffered_writer.h"

#include <cerrno>
#include <new>

#include "common/file.h"

namespace common {

// buffer_ is set from owned_, so owned_ must stay declared before it.
BufferedWriter::BufferedWriter(Allocated, std::size_t capacity)
    : capacity_(capacity), owned_(new (std::nothrow) char[capacity]), buffer_(owned_.get()) {
  // With capacity 0 no byte fits, so append_slow() hands each run to write_out().
  if (!buffer_) capacity_ = 0;
}

BufferedWriter::BufferedWriter(int fd, std::size_t capacity)
    : BufferedWriter(Allocated{}, capacity) {
  fd_ = fd;
}

BufferedWriter::BufferedWriter(std::FILE* file, std::size_t capacity)
    : BufferedWriter(Allocated{}, capacity) {
  file_ = file;
}

BufferedWriter::BufferedWriter(std::string* text, std::size_t capacity)
    : BufferedWriter(Allocated{}, capacity) {
  text_ = text;
}

BufferedWriter::BufferedWriter(std::FILE* file, std::span<char> storage)
    : file_(file), capacity_(storage.size()), buffer_(storage.data()) {}

void BufferedWriter::attach(int fd) {
  fd_ = fd;
  file_ = nullptr;
  text_ = nullptr;
  failed_ = false;
  error_ = 0;
}

void BufferedWriter::attach(std::FILE* file) {
  fd_ = -1;
  file_ = file;
  text_ = nullptr;
  failed_ = false;
  error_ = 0;
}

bool BufferedWriter::write_out(const void* bytes, std::size_t count) {
  if (failed_) return false;
  if (text_ != nullptr) {
    text_->append(static_cast<const char*>(bytes), count);
    return true;
  }
  // A short stream write may leave errno unset; clearing it keeps out a stale value, and EIO
  // stands in.
  errno = 0;
  const bool ok = file_ != nullptr ? fwrite_unlocked(bytes, 1, count, file_) == count
                                   : write_all(fd_, bytes, count);
  if (!ok) {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
  }
  return ok;
}

bool BufferedWriter::flush() {
  if (failed_) return false;
  if (held_ == 0) return true;
  const std::size_t count = held_;
  // Emptied before the write, so the bytes of a failed one are dropped, not sent again after
  // attach().
  held_ = 0;
  return write_out(buffer_, count);
}

bool BufferedWriter::append_slow(const void* bytes, std::size_t count) {
  if (failed_) return false;
  if (count > capacity_ - held_) {
    if (!flush()) return false;
    // With capacity 8 and 4 held, 8 more bytes flush the 4 and are then held; 9 would go straight
    // out.
    if (count > capacity_) return write_out(bytes, count);
  }
  std::memcpy(buffer_ + held_, bytes, count);
  held_ += count;
  return true;
}

char* BufferedWriter::reserve_slow(std::size_t count) {
  if (failed_ || count > capacity_) return nullptr;
  if (count > capacity_ - held_ && !flush()) return nullptr;
  return buffer_ + held_;
}

}  // namespace common
