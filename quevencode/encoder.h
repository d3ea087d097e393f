// The encoder: writes files as block text streams, optionally paced by the reader's replies.
#ifndef QUEVENCODE_ENCODER_H_
#define QUEVENCODE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "quevencode/stream_io.h"

namespace quevencode {

// The settings of a run, fixed before the first file is touched.
struct Settings {
  std::uint32_t block_size = 4096;  // raw bytes per block, 3 and more
  std::size_t line_length = 77;     // Base64 characters per body line, 1 and more
};

// The size of the encoder's reads; a block larger than this is read whole into a buffer of its
// size.
inline constexpr std::size_t kReadBufferSize = StreamReader::kDefaultSize;

// What one encoding run owns: its settings and the buffers allocated once for the run, reused
// for every block of every file.
struct Encoder {
  Settings settings;
  std::unique_ptr<StreamReader> input;   // the file being read, in large reads
  std::unique_ptr<OutputBuffer> output;  // the stream being written, in large writes
  std::unique_ptr<char[]> text;          // a block body larger than the output buffer
  bool write_error_reported = false;     // some 201 or 202 line was written in this run
  // The names of the files sent whole in this run: the reader would replace one by the other.
  std::set<std::string> sent_names;
  bool replies_ended = false;  // with flow control, standard input ended: nothing more is sent
};

// Allocates the buffers for the encoder's block size; false when memory is short.
bool allocate_buffers(Encoder& encoder);

// The first-token reply to a block, read from the reader's reply stream.
enum class Reply { kOk, kAbort, kResend, kEnded };

// Reads reply lines in pieces of at most 79 characters until one whose first token is "ok",
// "abort" or "resend" in any case; kEnded when the stream ends or fails first.
Reply read_reply(std::FILE* replies);

// Writes the stream of the file `path` to `out`: the header, then every block. With flow
// control, waits after each block for a reply on `replies`. Returns false when the file could
// not be opened or read, a file of the same name was sent whole before in this run, a write
// failed, or the replies ended (which sets `replies_ended`: the run is to stop); an "abort"
// reply is not a failure. Error lines go to standard error.
bool encode_file(Encoder& encoder, std::FILE* out, const char* path, bool flow_control,
                 std::FILE* replies = stdin);

// Flushes and closes `out` at the end of a run; a failure that buffering had hidden until now
// is reported as 201 unless a write error was reported already. False when anything of the
// run's output was lost.
bool close_output(Encoder& encoder, std::FILE* out);

}  // namespace quevencode

#endif  // QUEVENCODE_ENCODER_H_
