// The whole program behind its command line: what the options ask for, and the run that does it.
#ifndef QUEVENCODE_CLI_H_
#define QUEVENCODE_CLI_H_

#include <cstdio>
#include <vector>

#include "common/program_info.h"
#include "quevencode/encoder.h"

namespace quevencode {

enum class Action {
  kBanner,   // no arguments at all
  kHelp,     // --help
  kVersion,  // --version
  kEncode,
  kDecode,  // -d
  kTest,    // -t
};

// The command line, read and validated.
struct Options {
  Action action = Action::kEncode;
  Settings settings;
  bool flow_control = false;
  bool reply = false;               // -r: decode as the receiver, answering every block
  const char* directory = nullptr;  // -C: decode into this folder
  // The files to encode, in order; when decoding or testing, the first is the stream and the
  // rest are ignored.
  std::vector<const char*> operands;
};

// Carries out what the options ask for and returns the exit status: 0 when everything was done,
// 1 after any error line. The encoded stream, the list of the files a test finds and the --help
// and --version texts go to `streams.out`, the banner to `streams.err`, and flow control reads
// its replies from `streams.in`. Error lines always go to standard error (report_error), and the
// decoder reads a stream without operand from standard input.
int run(const Options& options, const common::Streams& streams);

}  // namespace quevencode

#endif  // QUEVENCODE_CLI_H_
