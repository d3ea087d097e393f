// The decoder: rebuilds one file from a block text stream, verifying every block.
#ifndef QUEVENCODE_DECODER_H_
#define QUEVENCODE_DECODER_H_

namespace quevencode {

// Decodes the stream in the file `path`, or on standard input when `path` is null, into a file
// in the current directory named by the stream's "#FILENAME" line ("newfile.txt" when it names
// none). Verified blocks are appended in stream order; decoding stops at the first problem with
// one error line on standard error. The input is closed before returning. Returns true when the
// whole stream decoded and its size matched, false when an error line was written.
bool decode_stream(const char* path);

}  // namespace quevencode

#endif  // QUEVENCODE_DECODER_H_
