/*
 * Serves a descriptor's bytes from one buffer in which [pos_, end_) is the unread part. Consumers
 * move pos_ forward, and read_more() alone adds bytes at end_, so its callers first make room by
 * moving or dropping what lies before. An end or a failure sticks until attach(), while a passed
 * deadline leaves the stream usable.
 */
#include "quevencode/stream_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>

namespace quevencode {

std::int64_t monotonic_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

StreamReader::StreamReader(int fd, std::size_t buffer_size)
    : fd_(fd), size_(buffer_size), buffer_(new (std::nothrow) unsigned char[buffer_size]) {}

void StreamReader::attach(int fd) {
  fd_ = fd;
  pos_ = end_ = 0;
  ended_ = failed_ = false;
}

bool StreamReader::read_more() {
  timed_out_ = false;
  if (ended_) return false;
  for (;;) {
    if (deadline_ >= 0) {
      // Worked out anew on each pass, so an interrupted poll() doesn't extend the wait. With
      // nothing left, it times out without polling.
      std::int64_t left = deadline_ - monotonic_ms();
      struct pollfd wait = {fd_, POLLIN, 0};
      int ready =
          left > 0 ? ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        timed_out_ = true;
        return false;
      }
    }
    // There must be free room here: a read of zero bytes returns 0, which would pass for the end
    // of the stream.
    ssize_t n = ::read(fd_, buffer_.get() + end_, size_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    failed_ = n < 0;
    return false;
  }
}

bool StreamReader::fill() {
  if (pos_ < end_) return true;
  pos_ = end_ = 0;
  return read_more();
}

bool StreamReader::line_ready() {
  for (;;) {
    if (std::memchr(buffer_.get() + pos_, '\n', end_ - pos_) != nullptr) return true;
    // A full buffer or an ended stream counts as ready, since waiting could add nothing to the
    // line.
    if (end_ - pos_ == size_ || ended_) return true;
    if (end_ == size_) {
      // The line begun goes to the front, so that the rest of it can be read behind it.
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (!read_more()) return !timed_out_;
  }
}

const unsigned char* StreamReader::take(std::size_t count) {
  // With a buffer of 8, pos_ 6, end_ 8 and count 5, two bytes move to the front and reading goes
  // on until end_ is at least 5.
  if (end_ - pos_ < count) {
    // What is left goes to the front, so that the run can be completed behind it.
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < count && read_more()) {
    }
    if (end_ < count) {
      pos_ = end_;
      return nullptr;
    }
  }
  const unsigned char* run = buffer_.get() + pos_;
  pos_ += count;
  return run;
}

std::size_t read_block_body(StreamReader& in, Base64BodyDecoder& body, unsigned char* block,
                            std::size_t length) {
  body.start(block, length);
  while (in.fill()) {
    const unsigned char* stop = body.feed(in.begin(), in.end());
    bool body_ended = stop != in.end() || body.ended();
    in.advance_to(stop);
    if (body_ended) break;
  }
  return body.finish();
}

}  // namespace quevencode
