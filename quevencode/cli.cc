/*
 * Carries out one validated command line and turns the result into an exit status. run handles the
 * banner, help, version and decode actions inside its switch and leaves encoding to encode. There
 * one Encoder serves all operands in turn: it gets its settings, then its buffers, then the files
 * in order, and the output is closed last.
 */
#include "quevencode/cli.h"

#include "common/maker.h"
#include "quevencode/block_format.h"
#include "quevencode/decoder.h"

namespace quevencode {
namespace {

using common::Streams;

// The version shown in the banner and by --version.
constexpr char kProgramVersion[] = "1.0";

void print_banner(std::FILE* err) {
  std::fprintf(err, "\nQuevEncode %s\n%s\n", kProgramVersion, common::kCopyrightLine);
  std::fputs(
      "\nUsage: quevencode -b[SIZE] -l[LINE_LEN] -df INPUT ...\n\n"
      " b -> block size (bytes)\n"
      " d -> decode the file(s)\n"
      " f -> flow control\n"
      " l -> line length for encoding\n\n",
      err);
}

constexpr common::HelpText kHelp = {
    "Usage: quevencode [-f] [-b SIZE] [-l LINE_LEN] FILE...\n"
    "  or:  quevencode -d [STREAM]\n"
    "Encode each FILE as a text stream of numbered Base64 blocks, each checked by\n"
    "its CRC-32, on standard output; or, with -d, rebuild the files of such a stream\n"
    "(read from STREAM, or standard input) in the current directory.\n",
    "  -b SIZE         raw bytes per block, 3 or more (default 4096)\n"
    "  -d              decode instead of encode\n"
    "  -f              flow control: after every block, wait for a reply line on\n"
    "                  standard input: ok, resend or abort\n"
    "  -l LINE_LEN     Base64 characters per body line, 1 or more (default 77)\n",
    "Errors are lines \"#ERROR code message\" on standard error. The exit status is\n"
    "0 when every file was encoded or the whole stream decoded, 1 after any error.\n",
};

int encode(const Options& options, const Streams& streams) {
  Encoder encoder;
  encoder.settings = options.settings;
  // Without buffers no file is tried, so this one error line stands for the whole run.
  if (!allocate_buffers(encoder)) {
    report_error(kOutOfMemory);
    return 1;
  }
  bool ok = true;
  for (const char* path : options.operands) {
    // A failure only clears ok: if the second of three files fails, the third is still encoded and
    // the status is 1.
    if (!encode_file(encoder, streams.out, path, options.flow_control, streams.in)) ok = false;
  }
  // Runs even after a failed file, and a failure here alone also makes the status 1.
  if (!close_output(encoder, streams.out)) ok = false;
  return ok ? 0 : 1;
}

}  // namespace

int run(const Options& options, const Streams& streams) {
  switch (options.action) {
    case Action::kBanner:
      print_banner(streams.err);
      return 0;
    case Action::kHelp:
      return common::print_help(streams, "quevencode", kHelp);
    case Action::kVersion:
      return common::print_version(streams, "quevencode", kProgramVersion);
    case Action::kDecode:
      // No operand becomes a null path, which decode_stream takes as standard input.
      return decode_stream(options.operands.empty() ? nullptr : options.operands.front()) ? 0 : 1;
    case Action::kEncode:
      break;
  }
  return encode(options, streams);
}

}  // namespace quevencode
