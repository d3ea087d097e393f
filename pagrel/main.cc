// pagrel: joins HTML files into one document. Reads the command line and hands the run to
// pagrel::run (assemble.h).
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "common/program_info.h"
#include "pagrel/assemble.h"

namespace {

// --check-links and --keep-styles, beside the suite's --help and --version.
constexpr int kCheckLinksOption = common::kVersionOption + 1;
constexpr int kKeepStylesOption = common::kVersionOption + 2;
constexpr char kCheckLinksWord[] = "--check-links";
constexpr char kKeepStylesWord[] = "--keep-styles";
const option kLongOptions[] = {
    {"help", no_argument, nullptr, common::kHelpOption},
    {"version", no_argument, nullptr, common::kVersionOption},
    {kCheckLinksWord + 2, no_argument, nullptr, kCheckLinksOption},
    {kKeepStylesWord + 2, no_argument, nullptr, kKeepStylesOption},
    {nullptr, 0, nullptr, 0},
};

// Only the whole word counts, as for --help and --version. False after the messages.
bool whole_word(const char* given, const char* word, const char* program) {
  if (std::strcmp(given, word) == 0) return true;
  std::fprintf(stderr, "%s: unrecognized option '%s'\n", program, given);
  std::fputs("Unknown option -\n", stderr);
  return false;
}

// Reads the command line into `options`. False after an option error, which getopt_long has
// reported in its own words before the program's line.
bool parse_command_line(int argc, char** argv, pagrel::Options& options) {
  if (argc < 2) {
    options.action = pagrel::Action::kBanner;
    return true;
  }
  int option;
  while ((option = getopt_long(argc, argv, "cf:h:o:st:", kLongOptions, nullptr)) != -1) {
    switch (option) {
      case 'c':
        options.check_links = true;
        break;
      case kCheckLinksOption:
        if (!whole_word(argv[optind - 1], kCheckLinksWord, argv[0])) return false;
        options.check_links = true;
        break;
      case kKeepStylesOption:
        if (!whole_word(argv[optind - 1], kKeepStylesWord, argv[0])) return false;
        options.keep_styles = true;
        break;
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
      case common::kHelpOption:
      case common::kVersionOption:
        if (!common::whole_long_option(option, argv[0], argv[optind - 1], stderr)) {
          std::fputs("Unknown option -\n", stderr);
          return false;
        }
        options.action =
            option == common::kHelpOption ? pagrel::Action::kHelp : pagrel::Action::kVersion;
        return true;
      case '?':
        std::fprintf(stderr, "Unknown option %c\n", common::faulty_option_letter(optopt));
        return false;
      default:
        break;
    }
  }
  options.inputs = {argv + optind, argv + argc};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  common::prepare_process();
  common::remove_temporaries_on_signals();
  pagrel::Options options;
  if (!parse_command_line(argc, argv, options)) return 1;
  return pagrel::run(options, {stdout, stderr, stdin});
}
