// quevencode: encodes files as line-oriented block text streams on standard output, or with -d
// decodes such a stream back into files in the current directory (or another, with -C), or with
// -t checks such a stream without writing any file.
#include <getopt.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file.h"
#include "common/program_info.h"
#include "quevencode/block_format.h"
#include "quevencode/cli.h"

namespace {

// --help and --version, as every program of the suite has them, and the long forms of -t, -C, -r
// -T and -w.
const option kOptions[] = {
    {"help", no_argument, nullptr, common::kHelpOption},
    {"version", no_argument, nullptr, common::kVersionOption},
    {"test", no_argument, nullptr, 't'},
    {"directory", required_argument, nullptr, 'C'},
    {"reply", no_argument, nullptr, 'r'},
    {"timeout", required_argument, nullptr, 'T'},
    {"window", required_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

// Refuses what cannot go together: a test writes no file and takes no replies, only decoding
// has a folder to decode into, and only decoding from standard input answers. False after the
// error line.
bool check_combination(quevencode::Options& options, bool test) {
  bool decode = options.action == quevencode::Action::kDecode;
  // The receiver reads standard input, and answers on standard output.
  bool stream_named = !options.operands.empty() && std::strcmp(options.operands.front(), "-") != 0;
  bool conflict = (test && (decode || options.flow_control || options.directory != nullptr)) ||
                  (options.directory != nullptr && !decode) ||
                  (options.reply && (!decode || stream_named));
  if (conflict) {
    quevencode::report_error(quevencode::kConflictingOptions);
    return false;
  }
  if (test) options.action = quevencode::Action::kTest;
  return true;
}

// The options that take a number: the leading decimal number of the value counts (strtol), and
// a value outside [min, max], or without digits (read as 0), is refused with the option's error.
struct NumberOption {
  int letter;
  long min;
  long max;
  const quevencode::ErrorLine* error;
};

constexpr NumberOption kNumberOptions[] = {
    // Block lengths travel as unsigned 32-bit numbers; a larger block could not be announced.
    {'b', 3, UINT32_MAX, &quevencode::kBlockSizeTooSmall},
    {'l', 1, LONG_MAX, &quevencode::kInvalidLineLength},
    // At most a day: a longer wait is no deadline anyone waits for.
    {'T', 1, 86400, &quevencode::kInvalidTimeout},
    {'w', 1, quevencode::kMaxWindow, &quevencode::kInvalidWindow},
};

const NumberOption* number_option(int letter) {
  for (const NumberOption& option : kNumberOptions) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// Reads the value of a number option into the settings; false after its error line.
bool read_number_option(const NumberOption& option, const char* text,
                        quevencode::Settings& settings) {
  long value = std::strtol(text, nullptr, 10);
  if (value < option.min || value > option.max) {
    quevencode::report_error(*option.error);
    return false;
  }
  switch (option.letter) {
    case 'b':
      settings.block_size = static_cast<std::uint32_t>(value);
      break;
    case 'l':
      settings.line_length = static_cast<std::size_t>(value);
      break;
    case 'T':
      settings.timeout_seconds = static_cast<unsigned>(value);
      break;
    default:
      settings.window = static_cast<unsigned>(value);
      break;
  }
  return true;
}

// Reads the command line into `options`, validating each option where it stands, so that the
// first faulty one decides the message, and then how they combine. False after an error line
// (getopt_long has written its own diagnostic before it where it found the fault).
bool parse_command_line(int argc, char** argv, quevencode::Options& options) {
  using quevencode::report_error;
  if (argc < 2) {
    options.action = quevencode::Action::kBanner;
    return true;
  }
  bool test = false;
  int option;
  while ((option = getopt_long(argc, argv, "b:C:dfl:rtT:w:", kOptions, nullptr)) != -1) {
    if (const NumberOption* number = number_option(option)) {
      if (!read_number_option(*number, optarg, options.settings)) return false;
      continue;
    }
    switch (option) {
      case 'd':
        options.action = quevencode::Action::kDecode;
        break;
      case 't':
        test = true;
        break;
      case 'C':
        options.directory = optarg;
        break;
      case 'f':
        options.flow_control = true;
        break;
      case 'r':
        options.reply = true;
        break;
      case common::kHelpOption:
      case common::kVersionOption:
        if (!common::whole_long_option(option, argv[0], argv[optind - 1], stderr)) {
          report_error(quevencode::kUnknownOption, '-');
          return false;
        }
        options.action = option == common::kHelpOption ? quevencode::Action::kHelp
                                                       : quevencode::Action::kVersion;
        return true;
      default:
        report_error(quevencode::kUnknownOption,
                     static_cast<unsigned char>(common::faulty_option_letter(optopt)));
        return false;
    }
  }
  for (int i = optind; i < argc; ++i) options.operands.push_back(argv[i]);
  return check_combination(options, test);
}

}  // namespace

int main(int argc, char** argv) {
  common::prepare_process();
  common::remove_temporaries_on_signals();
  quevencode::Options options;
  if (!parse_command_line(argc, argv, options)) return 1;
  return quevencode::run(options, {stdout, stderr, stdin});
}
