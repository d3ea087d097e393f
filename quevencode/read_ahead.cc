/*
 * Passes the bytes of one descriptor through a ring of buffers, filled in order by a worker thread
 * or, without one, by the caller. attach() starts both sides at buffer 0, and next_buffer() gives
 * a used buffer back and waits for the next one in the ring. The lock guards the ready flags and
 * the reading state but is released during read(), so a slow read does not block the caller.
 */
#include "quevencode/read_ahead.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace quevencode {

ReadAhead::ReadAhead(std::size_t buffer_size, Mode mode)
    : buffer_size_(buffer_size), may_start_thread_(mode == kAhead) {
  for (Buffer& buffer : buffers_) {
    buffer.bytes.reset(new (std::nothrow) unsigned char[buffer_size]);
    if (!buffer.bytes) allocated_ = false;
  }
}

ReadAhead::~ReadAhead() {
  detach();
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

void ReadAhead::attach(int fd) {
  detach();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    next_fill_ = 0;
    reading_ = true;
  }
  current_ = 0;
  holding_ = false;
  pos_ = 0;
  failed_ = false;
  if (may_start_thread_ && !thread_.joinable()) {
    try {
      thread_ = std::thread(&ReadAhead::work, this);
    } catch (const std::system_error&) {
      // No thread: every buffer is read by the caller's own calls.
    }
    may_start_thread_ = false;
  }
  // Without a thread nobody would ever mark a buffer ready, so reading_ must be false here or
  // next_buffer() would wait forever instead of reading itself.
  if (!thread_.joinable()) {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
  }
  changed_.notify_all();
}

void ReadAhead::detach() {
  std::unique_lock<std::mutex> lock(mutex_);
  reading_ = false;
  // The thread may be inside read() without the lock; the caller may close the descriptor only
  // after that call has ended.
  changed_.wait(lock, [&] { return !busy_; });
  for (Buffer& buffer : buffers_) buffer.ready = false;
  fd_ = -1;
  holding_ = false;
}

void ReadAhead::read_into(Buffer& buffer) const {
  buffer.size = 0;
  buffer.last = buffer.failed = false;
  // A short read does not end the loop, so a buffer without `last` is always full.
  while (buffer.size < buffer_size_) {
    ssize_t n = ::read(fd_, buffer.bytes.get() + buffer.size, buffer_size_ - buffer.size);
    if (n > 0) {
      buffer.size += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      buffer.last = true;
      buffer.failed = n < 0;
      return;
    }
  }
}

void ReadAhead::work() {
  // Signals are the main thread's to take.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // When the next buffer in the ring is still ready, all of them are full, and the thread sleeps
    // until the caller gives one back.
    changed_.wait(lock, [&] { return quit_ || (reading_ && !buffers_[next_fill_].ready); });
    if (quit_) return;
    Buffer& buffer = buffers_[next_fill_];
    busy_ = true;
    lock.unlock();
    read_into(buffer);
    lock.lock();
    busy_ = false;
    // A detach() while reading drops what was read.
    if (reading_) {
      buffer.ready = true;
      next_fill_ = (next_fill_ + 1) % kBuffers;
      // Cleared under the same lock that set ready, so the caller sees either a filled buffer or a
      // thread still reading.
      if (buffer.last) reading_ = false;
    }
    changed_.notify_all();
  }
}

bool ReadAhead::next_buffer() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding_) {
    buffers_[current_].ready = false;
    current_ = (current_ + 1) % kBuffers;
    holding_ = false;
    changed_.notify_all();
  }
  Buffer& buffer = buffers_[current_];
  if (!buffer.ready && !reading_) {
    // Nothing reads ahead: there is no thread, or it saw the end of the file. Read here, and
    // after a file that grew, let the thread go on behind this buffer.
    if (failed_ || fd_ < 0) return false;
    lock.unlock();
    read_into(buffer);
    lock.lock();
    buffer.ready = true;
    if (thread_.joinable() && !buffer.last) {
      next_fill_ = (current_ + 1) % kBuffers;
      reading_ = true;
      changed_.notify_all();
    }
  } else {
    changed_.wait(lock, [&] { return buffer.ready; });
  }
  holding_ = true;
  pos_ = 0;
  // Bytes read before the failure are still handed out; the next call then returns false.
  if (buffer.failed) failed_ = true;
  return buffer.size > 0;
}

bool ReadAhead::fill() {
  if (holding_ && pos_ < buffers_[current_].size) return true;
  return next_buffer();
}

bool ReadAhead::next_run(const unsigned char*& run, std::size_t& size) {
  if (!fill()) return false;
  const Buffer& buffer = buffers_[current_];
  run = buffer.bytes.get() + pos_;
  size = buffer.size - pos_;
  pos_ = buffer.size;
  return true;
}

const unsigned char* ReadAhead::take(std::size_t count, unsigned char* spare) {
  if (!fill()) return nullptr;
  const Buffer* buffer = &buffers_[current_];
  if (buffer->size - pos_ >= count) {
    const unsigned char* run = buffer->bytes.get() + pos_;
    pos_ += count;
    return run;
  }
  // The run crosses buffers: with count 100 and 30 bytes left, 30 are copied here and 70 from the
  // next buffer, leaving pos_ at 70. Copying is needed because fill() gives the used buffer back
  // to be overwritten.
  std::size_t done = 0;
  while (done < count) {
    if (!fill()) return nullptr;
    buffer = &buffers_[current_];
    std::size_t part = std::min(count - done, buffer->size - pos_);
    std::memcpy(spare + done, buffer->bytes.get() + pos_, part);
    pos_ += part;
    done += part;
  }
  return spare;
}

}  // namespace quevencode
