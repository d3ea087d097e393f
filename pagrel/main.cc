// pagrel: joins HTML files into one document. Reads the command line and hands the run to
// pagrel::run (assemble.h).
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "common/program_info.h"
#include "pagrel/assemble.h"

namespace {

// The program's own long options, beside the suite's --help and --version.
constexpr int kCheckLinksOption = common::kVersionOption + 1;
constexpr int kKeepLinksOption = kCheckLinksOption + 1;
constexpr int kTocOption = kKeepLinksOption + 1;
constexpr int kKeepStylesOption = kTocOption + 1;
const option kLongOptions[] = {
    {"help", no_argument, nullptr, common::kHelpOption},
    {"version", no_argument, nullptr, common::kVersionOption},
    {"check-links", no_argument, nullptr, kCheckLinksOption},
    {"keep-links", no_argument, nullptr, kKeepLinksOption},
    {"keep-styles", no_argument, nullptr, kKeepStylesOption},
    {"toc", no_argument, nullptr, kTocOption},
    {nullptr, 0, nullptr, 0},
};

// Whether the long option `option` that getopt_long took from `argument` was written whole, as
// for --help and --version; reports it otherwise.
bool whole_option(int option, const char* program, const char* argument) {
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->val != option) continue;
    if (argument[0] == '-' && argument[1] == '-' && std::strcmp(argument + 2, o->name) == 0) {
      return true;
    }
  }
  std::fprintf(stderr, "%s: unrecognized option '%s'\n", program, argument);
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
  while ((option = getopt_long(argc, argv, "cf:h:ko:st:", kLongOptions, nullptr)) != -1) {
    switch (option) {
      case kCheckLinksOption:
      case kKeepLinksOption:
      case kTocOption:
      case kKeepStylesOption:
        if (!whole_option(option, argv[0], argv[optind - 1])) return false;
        if (option == kCheckLinksOption) options.check_links = true;
        if (option == kKeepLinksOption) options.keep_links = true;
        if (option == kTocOption) options.toc = true;
        if (option == kKeepStylesOption) options.keep_styles = true;
        break;
      case 'c':
        options.check_links = true;
        break;
      case 'k':
        options.keep_links = true;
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
