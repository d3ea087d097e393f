// The decoder: rebuilds the files of a block text stream, verifying every block.
#ifndef QUEVENCODE_DECODER_H_
#define QUEVENCODE_DECODER_H_

#include <cstdio>

namespace quevencode {

// How a stream is decoded, beyond where it is read from.
struct DecodeOptions {
  // The folder the files are decoded into; null for the current one. Its files are opened
  // relative to its descriptor: the process's own folder does not change, and a relative stream
  // path names a file of that one.
  const char* directory = nullptr;
  // When set, the stream is only tested: every check is made, no file is created or looked at,
  // and each whole file gives a line "SIZE<TAB>NAME" here.
  std::FILE* listing = nullptr;
  // When not -1, the receiver: a reply line for each block goes to this descriptor ("ok N",
  // "resend N", "abort"), a block due is asked for again after `timeout_seconds` without it, and
  // a file that fails is given up with "abort" while decoding goes on with the next.
  int replies = -1;
  unsigned timeout_seconds = 10;
};

// The receiver asks for one block this many times at most ("resend N") before it gives the file
// up: enough for a channel that damages every other copy of a block, and fewer than the
// encoder's sends of one block (kMaxSends), so that the receiver's "abort" comes first.
inline constexpr unsigned kMaxResends = 16;

// Decodes the stream in the file `path`, or on standard input when `path` is null, into files
// named by the stream's "#FILENAME" lines ("newfile.txt" for a file that names none). Verified
// blocks are appended in stream order. A file that a new header cuts short fails with an error
// line and decoding goes on with the next; any other problem stops decoding with one error line
// on standard error. The input is closed before returning. Returns true when every file of the
// stream decoded whole, false when an error line was written.
bool decode_stream(const char* path, const DecodeOptions& options = {});

}  // namespace quevencode

#endif  // QUEVENCODE_DECODER_H_
