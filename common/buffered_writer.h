// Output gathered in one buffer and passed on in large writes: the one buffered writer of the
// suite's programs and libraries.
#ifndef COMMON_BUFFERED_WRITER_H_
#define COMMON_BUFFERED_WRITER_H_

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace common {

// Collects output and passes it on in large writes, to a descriptor, to a standard I/O stream
// (which is not flushed: that stays the caller's) or onto the end of a string. After a failed
// write every later call fails too and nothing more is written, so what reached the output is a
// prefix of what was given; error() keeps the errno of that write. Nothing is written when the
// writer goes: what it holds is passed on by flush() only.
class BufferedWriter {
 public:
  static constexpr std::size_t kDefaultSize = 1 << 20;

  // The descriptor, stream or string stays the caller's. The buffer is allocated here; check
  // allocated(): without it, every byte is written straight through.
  explicit BufferedWriter(int fd, std::size_t capacity = kDefaultSize);
  explicit BufferedWriter(std::FILE* file, std::size_t capacity = kDefaultSize);
  explicit BufferedWriter(std::string* text, std::size_t capacity = kDefaultSize);
  // Over storage that stays the caller's and outlives the writer: nothing is allocated, and the
  // capacity is the storage's size.
  BufferedWriter(std::FILE* file, std::span<char> storage);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  bool allocated() const { return buffer_ != nullptr; }

  // Sends what follows to another descriptor or stream, keeping the buffer, and forgets an
  // earlier failure. Flush what is held first: it would go to the new one.
  void attach(int fd);
  void attach(std::FILE* file);

  // Adds `count` bytes. When they do not fit, what is held is written first; a run larger than
  // the whole buffer is then written straight through. False once any write has failed.
  bool append(const void* bytes, std::size_t count) {
    if (failed_ || count > capacity_ - held_) return append_slow(bytes, count);
    std::memcpy(buffer_ + held_, bytes, count);
    held_ += count;
    return true;
  }
  bool append(std::string_view text) { return append(text.data(), text.size()); }
  bool put(char c) {
    if (failed_ || held_ == capacity_) return append_slow(&c, 1);
    buffer_[held_++] = c;
    return true;
  }

  // Room for `count` bytes after what is held, writing that out first when needed; null when
  // `count` exceeds the capacity or a write has failed. Fill what is used of it and commit().
  char* reserve(std::size_t count) {
    if (failed_ || count > capacity_ - held_) return reserve_slow(count);
    return buffer_ + held_;
  }
  void commit(std::size_t count) { held_ += count; }

  // Writes everything held; false when this or any earlier write failed.
  bool flush();

  std::size_t held() const { return held_; }
  std::size_t capacity() const { return capacity_; }
  bool failed() const { return failed_; }
  // The errno of the write that failed, or 0.
  int error() const { return error_; }

 private:
  // Allocates a buffer of `capacity` bytes for the sinks above; the public constructors name
  // the sink.
  struct Allocated {};
  BufferedWriter(Allocated, std::size_t capacity);

  bool append_slow(const void* bytes, std::size_t count);
  char* reserve_slow(std::size_t count);
  bool write_out(const void* bytes, std::size_t count);

  int fd_ = -1;
  std::FILE* file_ = nullptr;
  std::string* text_ = nullptr;
  std::size_t capacity_;
  std::unique_ptr<char[]> owned_;  // the buffer when it was allocated here
  char* buffer_;
  std::size_t held_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace common

#endif  // COMMON_BUFFERED_WRITER_H_
