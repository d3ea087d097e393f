// The encoder: writes files as block text streams, optionally paced by the reader's replies.
#ifndef QUEVENCODE_ENCODER_H_
#define QUEVENCODE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "common/buffered_writer.h"
#include "quevencode/progress.h"
#include "quevencode/stream_io.h"

namespace quevencode {

// The settings of a run, fixed before the first file is touched.
struct Settings {
  std::uint32_t block_size = 4096;  // raw bytes per block, 3 and more
  std::size_t line_length = 77;     // Base64 characters per body line, 1 and more
  unsigned timeout_seconds = 10;    // with flow control: the wait for a reply before a resend
  unsigned window = 1;              // with flow control: blocks sent before a reply is awaited
};

// The largest window: the replies to a whole window must fit a terminal's buffer, which holds
// 4096 characters, so that the receiver never waits to write a reply while the encoder waits to
// write a block.
inline constexpr unsigned kMaxWindow = 256;

// With flow control, the times one block is sent at most, the first time included, whether
// again on "resend" or after a wait without a reply. When nothing gets through, the receiver's
// "resend" after its timeout and the encoder's own timeout may each send the block once per
// timeout: more than twice the receiver's requests (kMaxResends), so that its "abort" comes
// first.
inline constexpr unsigned kMaxSends = 40;

// A reply line of the reader: its first word, and the block it names when its second word is a
// number.
struct Reply {
  enum Kind { kOk, kAbort, kResend, kEnded, kTimedOut } kind = kEnded;
  bool named = false;
  std::uint32_t number = 0;
};

// Reads the reader's reply lines in pieces of at most 79 characters, and waits for them with a
// deadline: from the descriptor of `file`, or, for a stream without one (as tests make them),
// through the stream itself without a deadline.
class ReplyReader {
 public:
  explicit ReplyReader(std::FILE* file) : file_(file), in_(fileno(file), 4096) {}
  bool allocated() const { return in_.allocated(); }
  std::FILE* file() const { return file_; }
  // The next line whose first word is "ok", "abort" or "resend" in any case; kTimedOut when none
  // has come by `deadline_ms` (monotonic_ms(); -1: no deadline), kEnded when the input ends or
  // fails first. Other lines are passed over.
  Reply next(std::int64_t deadline_ms);

 private:
  std::FILE* file_;
  StreamReader in_;
};

// The size of the encoder's reads; a block larger than this is read whole into a buffer of its
// size.
inline constexpr std::size_t kReadBufferSize = StreamReader::kDefaultSize;

// What one encoding run owns: its settings and the buffers allocated once for the run, reused
// for every block of every file.
struct Encoder {
  Settings settings;
  std::unique_ptr<StreamReader> input;             // the file being read, in large reads
  std::unique_ptr<common::BufferedWriter> output;  // the stream being written, in large writes
  std::unique_ptr<char[]> text;                    // a block body larger than the output buffer
  std::unique_ptr<ReplyReader> replies;            // with flow control, the reader's replies
  std::unique_ptr<Progress> progress;              // with flow control, the line on standard error
  // Some 201 or 202 line was written in this run; set by report_write_error alone.
  bool write_error_reported = false;
  // The names of the files sent whole in this run: the reader would replace one by the other.
  std::set<std::string> sent_names;
  // With flow control, the replies ended or a block was never acknowledged: nothing more is
  // sent.
  bool run_stopped = false;
};

// Allocates the buffers for the encoder's block size; false when memory is short.
bool allocate_buffers(Encoder& encoder);

// Writes the stream of the file `path` to `out`: the header, then every block. With flow
// control, waits after each block for a reply read from `replies`: a reply that
// names a block counts only for the block waited for; no reply within the timeout sends the
// block again, at most kMaxSends times. Returns false when the file could not be opened or read,
// a file of the same name was sent whole before in this run, a write failed, the replies ended
// or a block was never acknowledged (both set `run_stopped`: the run is to stop), or an "abort"
// reply gave the file up (211; the run goes on). Error lines go to standard error.
bool encode_file(Encoder& encoder, std::FILE* out, const char* path, bool flow_control,
                 std::FILE* replies = stdin);

// Flushes and closes `out` at the end of a run; a failure that buffering had hidden until now
// is reported as 201 unless a write error was reported already. False when anything of the
// run's output was lost.
bool close_output(Encoder& encoder, std::FILE* out);

}  // namespace quevencode

#endif  // QUEVENCODE_ENCODER_H_
