// pagrel: joins HTML files into one document. Reads the command line and hands the run to
// pagrel::run (assemble.h).
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "common/file.h"
#include "common/maker.h"
#include "pagrel/assemble.h"

namespace {

constexpr char kVersionLine[] = "Pagrel 1.0\n";

constexpr char kUsage[] =
    "Usage: pagrel -f[FILE_LIST] -h[HEADER_FILE] -o[OUTPUT_FILE]\n"
    "               -t[TITLE] -s INPUT ...\n"
    "\n"
    " f -> input file list\n"
    " h -> header file\n"
    " o -> output file name\n"
    " s -> strip LF and CR\n"
    " t -> document title\n";

// Shown on standard error when the command line is empty.
void write_banner() {
  std::fprintf(stderr, "\n%s%s\n\n%s\n", kVersionLine, common::kCopyrightLine, kUsage);
}

void write_help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      " --help    -> show this help and exit\n"
      " --version -> show the name and version and exit\n",
      stdout);
}

void write_version() {
  std::printf("%s%s\n", kVersionLine, common::kCopyrightLine);
}

// Values getopt_long returns for the long options; outside the range of option letters.
enum LongOption { kHelp = 256, kVersion };

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// getopt_long also takes an unambiguous abbreviation such as --he; only the whole word counts,
// and anything else is an unrecognised option, reported in getopt's own words.
bool whole_long_option(const char* program, const char* argument, const char* word) {
  if (std::strcmp(argument, word) == 0) return true;
  std::fprintf(stderr, "%s: unrecognized option '%s'\n", program, argument);
  return false;
}

// Reads the command line into `options`. Returns the exit status when the run ends here: an
// option error, --help or --version.
std::optional<int> parse_command_line(int argc, char** argv, pagrel::Options& options) {
  for (int option; (option = getopt_long(argc, argv, "f:h:o:st:", kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case 'f':
        options.list_name = optarg;
        break;
      case 'h':
        options.header_name = optarg;
        break;
      case 'o':
        options.output_name = optarg;
        break;
      case 's':
        options.strip = true;
        break;
      case 't':
        options.title = optarg;
        break;
      case kHelp:
      case kVersion: {
        const char* word = option == kHelp ? "--help" : "--version";
        if (!whole_long_option(argv[0], argv[optind - 1], word)) {
          std::fputs("Unknown option -\n", stderr);
          return 1;
        }
        if (option == kHelp) {
          write_help();
        } else {
          write_version();
        }
        return 0;
      }
      case '?':
        // A faulty long option has no letter of its own: its leading '-' stands for it.
        std::fprintf(stderr, "Unknown option %c\n", optopt > 0 && optopt < kHelp ? optopt : '-');
        return 1;
      default:
        break;
    }
  }
  options.inputs = {argv + optind, argv + argc};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  common::prepare_process();
  if (argc < 2) {
    write_banner();
    return 0;
  }
  pagrel::Options options;
  if (std::optional<int> status = parse_command_line(argc, argv, options)) return *status;
  return pagrel::run(options, pagrel::Streams{stdout, stderr});
}
