// Reading the stream and the files in large pieces: a reader that hands out the bytes of a
// descriptor as lines or as raw runs. What is written goes through common::BufferedWriter.
#ifndef QUEVENCODE_STREAM_IO_H_
#define QUEVENCODE_STREAM_IO_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/line_reader.h"
#include "quevencode/base64.h"

namespace quevencode {

// The time of a monotonic clock in milliseconds, for deadlines.
std::int64_t monotonic_ms();

// The bytes of a descriptor, read in order through one large buffer. Lines and the unread bytes
// can be taken in any order: what one leaves unread is where the other begins.
class StreamReader {
 public:
  static constexpr std::size_t kDefaultSize = 1 << 20;

  // The descriptor stays the caller's. The buffer is allocated here; check allocated().
  explicit StreamReader(int fd, std::size_t buffer_size = kDefaultSize);

  bool allocated() const { return buffer_ != nullptr; }
  std::size_t buffer_size() const { return size_; }

  // Starts over on another descriptor, keeping the buffer: what was unread of the last one is
  // forgotten.
  void attach(int fd);

  // Makes at least one unread byte available; false at the end of the stream or when reading
  // fails, which both end it for good (failed() tells them apart), or when the deadline passes
  // first (timed_out(); the stream goes on).
  bool fill();

  // A monotonic_ms() time after which no read waits any longer; -1 (the default) for none. The
  // wait is a poll() on the descriptor, on the one thread.
  void set_deadline(std::int64_t deadline_ms) { deadline_ = deadline_ms; }
  // Whether the last read that found nothing gave up at the deadline.
  bool timed_out() const { return timed_out_; }

  // Reads until the unread bytes hold a whole line (up to an LF), fill the buffer, or end the
  // stream; false, with nothing consumed, when the deadline passes first. So a line that comes
  // in pieces is never taken before its end.
  bool line_ready();

  // Reads one line piece: up to and including the next LF, at most N - 1 characters, then a
  // NUL. Returns the number of characters read (a line may hold NUL bytes of its own); 0 when
  // the stream had ended before any character.
  template <std::size_t N>
  std::size_t read_line(std::array<char, N>& line) {
    static_assert(N >= 2);
    std::size_t length = 0;
    while (length + 1 < N && fill()) {
      // The first line of what fits: up to and with its LF, or all of it when it holds none.
      const common::LineReader piece({reinterpret_cast<const char*>(buffer_.get() + pos_),
                                      std::min(N - 1 - length, end_ - pos_)});
      const std::string_view taken = piece.with_end();
      std::memcpy(line.data() + length, taken.data(), taken.size());
      length += taken.size();
      pos_ += taken.size();
      if (piece.complete()) break;
    }
    line[length] = '\0';
    return length;
  }

  // The next `count` bytes (1 to buffer_size()) as one run in the buffer, marked as read and
  // valid until the next call. Null when the stream ends or fails before `count` bytes; what
  // there was is then consumed.
  const unsigned char* take(std::size_t count);

  // The unread bytes in the buffer, after fill(): [begin(), end()). advance_to marks those before
  // `p` as read.
  const unsigned char* begin() const { return buffer_.get() + pos_; }
  const unsigned char* end() const { return buffer_.get() + end_; }
  void advance_to(const unsigned char* p) { pos_ = static_cast<std::size_t>(p - buffer_.get()); }

  // Whether the stream ended because reading failed rather than at its end.
  bool failed() const { return failed_; }

 private:
  // Reads once into the free end of the buffer, going on after an interruption; false at the
  // end of the stream or on a failure, which end the stream.
  bool read_more();

  int fd_ = -1;
  std::size_t size_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::int64_t deadline_ = -1;
  bool timed_out_ = false;
};

// Decodes the block body that comes next in `in` into `block`, which has room for `length`
// bytes, with `body`, and returns the number of bytes it yielded (see Base64BodyDecoder). The
// '#' that ends the body stays unread, to begin the next line.
std::size_t read_block_body(StreamReader& in, Base64BodyDecoder& body, unsigned char* block,
                            std::size_t length);

}  // namespace quevencode

#endif  // QUEVENCODE_STREAM_IO_H_
