// Reading a file ahead of its use: a thread of its own copies the next bytes out of the page
// cache while the caller encodes or decodes the bytes before them. That copy costs about as
// much as the Base64 work, and on a second processor it no longer adds to it.
#ifndef QUEVENCODE_READ_AHEAD_H_
#define QUEVENCODE_READ_AHEAD_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace quevencode {

// The bytes of one descriptor at a time, read in order into a ring of buffers: by a thread of
// its own, or by the caller's own calls where no thread can be started (or kInline asks so),
// with the same results either way.
class ReadAhead {
 public:
  static constexpr std::size_t kBuffers = 4;
  static constexpr std::size_t kDefaultBufferSize = 256 * 1024;

  enum Mode { kAhead, kInline };

  // Allocates the buffers (check allocated()); the thread starts with the first attach().
  explicit ReadAhead(std::size_t buffer_size = kDefaultBufferSize, Mode mode = kAhead);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool allocated() const { return allocated_; }

  // The most bytes read ahead of the caller.
  std::size_t capacity() const { return kBuffers * buffer_size_; }

  // Starts reading `fd` from its offset, dropping what was unread of the descriptor before.
  // The descriptor stays the caller's, open until detach(), the next attach() or the end.
  void attach(int fd);

  // Stops reading: once it returns, the descriptor is not touched any more.
  void detach();

  // The next `count` (1 and more) bytes as one run, marked as read: in a buffer when they lie in
  // one, else gathered in `spare`, which has room for `count` bytes. Valid until the next call.
  // Null when the file ends or reading fails before `count` bytes; what there was is consumed.
  const unsigned char* take(std::size_t count, unsigned char* spare);

  // All unread bytes of the current buffer, or of the next when it is used up, as one run of at
  // least one byte, marked as read and valid until the next call; false where fill() is.
  bool next_run(const unsigned char*& run, std::size_t& size);

  // Makes at least one unread byte available; false at the end of the file or after a failure
  // (failed() tells them apart). At the end, every call looks at the file once more, so that
  // bytes it gained after its end was first seen are not missed.
  bool fill();

  // Whether reading failed, rather than the file ending, where the bytes ran out.
  bool failed() const { return failed_; }

 private:
  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;  // the bytes read into it
    bool ready = false;    // filled, and not yet given back by the caller
    bool last = false;     // the file ended, or reading failed, after these bytes
    bool failed = false;   // reading failed after these bytes
  };

  // Reads into `buffer` until it is full, the file ends or reading fails.
  void read_into(Buffer& buffer) const;
  // The thread: fills free buffers in turn while there is a file to read.
  void work();
  // Gives back the buffer the caller was reading and makes the next one current; false when it
  // holds nothing.
  bool next_buffer();

  std::size_t buffer_size_;
  bool allocated_ = true;
  std::array<Buffer, kBuffers> buffers_;

  // The caller's side.
  std::size_t current_ = 0;  // the buffer being read, while holding_
  bool holding_ = false;
  std::size_t pos_ = 0;  // the first unread byte of the current buffer
  bool failed_ = false;
  bool may_start_thread_;

  // Shared with the thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;
  bool reading_ = false;       // the thread is to fill free buffers from fd_
  bool busy_ = false;          // the thread is reading, outside the lock
  bool quit_ = false;          // the thread is to end
  std::size_t next_fill_ = 0;  // the buffer the thread fills next
  std::thread thread_;
};

}  // namespace quevencode

#endif  // QUEVENCODE_READ_AHEAD_H_
