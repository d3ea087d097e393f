/*
 * Turns validated options into one run of the program and an exit status. The action picks the
 * banner, the help or version text, the encoder or the decoder; testing a stream is decoding with
 * a listing attached. Encoding and decoding both gather failures in a flag rather than returning
 * at the first one, so that the output is still finished before the status is returned.
 */
#include "quevencode/cli.h"

#include <cstring>

#include "common/maker.h"
#include "quevencode/block_format.h"
#include "quevencode/decoder.h"

namespace quevencode {
namespace {

using common::Streams;

// The version shown in the banner and by --version.
constexpr char kProgramVersion[] = "1.0";

// Writes the banner; the exit status is 1 when it could not be written.
int print_banner(std::FILE* err) {
  std::fprintf(err, "\nQuevEncode %s\n%s\n", kProgramVersion, common::kCopyrightLine);
  std::fputs(
      "\nUsage: quevencode -b[SIZE] -l[LINE_LEN] -df INPUT ...\n\n"
      " b -> block size (bytes)\n"
      " d -> decode the file(s)\n"
      " f -> flow control\n"
      " l -> line length for encoding\n\n",
      err);
  // The flush brings out a write failure that buffering had hidden, and ferror catches one from
  // the calls above, whose results are not looked at.
  return std::fflush(err) == 0 && !std::ferror(err) ? 0 : 1;
}

// Defaults and ranges are spelled out here as plain text, so a change to any of them in the code
// has to be repeated in these strings.
constexpr common::HelpText kHelp = {
    "Usage: quevencode [-f [-T SECONDS] [-w N]] [-b SIZE] [-l LINE_LEN] FILE...\n"
    "  or:  quevencode -d [-C DIR] [STREAM]\n"
    "  or:  quevencode -d -r [-T SECONDS] [-C DIR]\n"
    "  or:  quevencode -t [STREAM]\n"
    "Encode each FILE as a text stream of numbered Base64 blocks, each checked by\n"
    "its CRC-32, on standard output; or, with -d, rebuild the files of such a stream\n"
    "(read from STREAM, or standard input when it is absent or -) in the current\n"
    "directory, with their permission bits; or, with -t, check such a stream and\n"
    "list its files without writing any.\n",
    "  -b SIZE         raw bytes per block, 3 or more (default 4096)\n"
    "  -C, --directory=DIR\n"
    "                  with -d: decode into DIR instead of the current directory\n"
    "  -d              decode instead of encode\n"
    "  -f              flow control: after every block, wait for a reply line on\n"
    "                  standard input: ok, resend or abort (\"ok N\" counts only for\n"
    "                  block N); without one, send the block again\n"
    "  -l LINE_LEN     Base64 characters per body line, 1 or more (default 77)\n"
    "  -r, --reply     with -d: the receiver of -f: read the stream from standard\n"
    "                  input and answer every block on standard output with\n"
    "                  \"ok N\", \"resend N\" or \"abort\"\n"
    "  -t, --test      check a stream as -d does, but write no file: print a line\n"
    "                  \"SIZE<TAB>NAME\" for each whole file\n"
    "  -T, --timeout=SECONDS\n"
    "                  with -f or -r: how long to wait for a reply or a block\n"
    "                  before asking again (default 10); each end gives up after\n"
    "                  a bounded number of tries\n"
    "  -w, --window=N  with -f: send up to N blocks (1 to 256, default 1) before\n"
    "                  waiting for a reply; replies are taken in order\n",
    "Errors are lines \"#ERROR code message\" on standard error. The exit status is\n"
    "0 when every file was encoded or every file of the stream decoded (or found\n"
    "whole), 1 after any error.\n",
};

// Encodes the operands in order through a single Encoder, so the buffers are allocated once and
// run_stopped can carry the end of the run from one file to the loop.
int encode(const Options& options, const Streams& streams) {
  Encoder encoder;
  encoder.settings = options.settings;
  if (!allocate_buffers(encoder)) {
    report_error(kOutOfMemory);
    return 1;
  }
  bool ok = true;
  for (const char* path : options.operands) {
    // A failed file turns the exit status to 1 but does not end the run: with three operands and a
    // failure in the second, the third is still encoded unless run_stopped is set.
    if (!encode_file(encoder, streams.out, path, options.flow_control, streams.in)) ok = false;
    if (encoder.run_stopped) break;
  }
  // Reached after a stopped run too. A failure here gives status 1 even when every file was
  // encoded.
  if (!close_output(encoder, streams.out)) ok = false;
  return ok ? 0 : 1;
}

// Decodes or tests the stream of the first operand, or of standard input.
int decode(const Options& options, const Streams& streams) {
  DecodeOptions decoding;
  decoding.directory = options.directory;
  if (options.action == Action::kTest) decoding.listing = streams.out;
  if (options.reply) {
    // Standard output carries the replies alone, each written as it is made.
    std::fflush(streams.out);
    // The decoder gets the bare descriptor, which bypasses the stdio buffer. Without the flush
    // before it, text still buffered could come out after the first replies.
    decoding.replies = fileno(streams.out);
  }
  decoding.timeout_seconds = options.settings.timeout_seconds;
  // "-" names standard input, as for other tools that read a file or standard input.
  const char* stream = options.operands.empty() ? nullptr : options.operands.front();
  // From here on a null pointer stands for standard input, whether the operand was absent or "-".
  if (stream != nullptr && std::strcmp(stream, "-") == 0) stream = nullptr;
  bool ok = decode_stream(stream, decoding);
  // Only a test has its listing in streams.out, so only then is that stream finished here. This
  // happens after decode_stream whatever its result, and a listing that could not be written fails
  // a run whose stream was whole.
  if (options.action == Action::kTest &&
      common::finish_output(streams.out, streams.err, "quevencode") != 0) {
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace

// Decoding and testing share one function, which tells them apart by the action. Encoding leaves
// the switch and reaches the call at the end, so every path returns a status.
int run(const Options& options, const Streams& streams) {
  switch (options.action) {
    case Action::kBanner:
      return print_banner(streams.err);
    case Action::kHelp:
      return common::print_help(streams, "quevencode", kHelp);
    case Action::kVersion:
      return common::print_version(streams, "quevencode", kProgramVersion);
    case Action::kDecode:
    case Action::kTest:
      return decode(options, streams);
    case Action::kEncode:
      break;
  }
  return encode(options, streams);
}

}  // namespace quevencode
