#include "parvex/merge.h"

#include <cstdio>
#include <cstring>

#include "common/maker.h"
#include "common/program_info.h"
#include "kintor/kintor.h"

namespace parvex {
namespace {

void show_usage(std::FILE* out) {
  std::fprintf(out, "Parvex 1.0 - %s\n", common::kCopyrightLine);
  print_message(out, MSG_TITLE);
  if (catalog_handle != nullptr) print_message(out, MSG_TRANSLATION);
  print_message(out, MSG_USAGE);
}

// The usage screen, then what the arguments are.
void show_help(std::FILE* out) {
  show_usage(out);
  std::fputs(
      "\n"
      "Loads INPUT1, applies every further input over it in order (a later parameter replaces\n"
      "an earlier one with the same atom types) and saves the merged set to OUTPUT.\n"
      "Every argument is a path, taken as it stands.\n"
      "\n"
      "  --help     show this help and exit (as the only argument)\n"
      "  --version  show the version and exit (as the only argument)\n"
      "\n"
      "Messages are taken from $QELODIR/LANGUAGE/PARVEX.catalog, or from the installed\n"
      "catalogs without QELODIR, for the language of LC_ALL, LC_MESSAGES or LANG.\n",
      out);
}

int merge(const Options& options, const Streams& streams) {
  _KT_Init();
  // The library fills the record on load; it starts empty so that a release after a load that
  // failed early never meets stray pointers.
  KT_ParSet set{};
  bool first = true;
  for (const char* input : options.inputs) {
    print_message(streams.out, MSG_LOADING, input);
    int loaded = first ? _KT_ParLoad(&set, input) : _KT_ParAppend(&set, input);
    first = false;
    if (loaded == 0) {
      // The set goes first; the library keeps the failure's code across the release.
      _KT_ParFree(&set);
      return fatal_message(
          streams, _KT_ErrCode() == KT_ERR_NOT_FOUND ? MSG_FILE_NOT_FOUND : MSG_LOAD_FAILED);
    }
  }
  print_message(streams.out, MSG_SAVING, options.output);
  if (_KT_ParSave(&set, options.output, kMergedHeader) == 0) {
    _KT_ParFree(&set);
    return fatal_message(streams, MSG_SAVE_FAILED);
  }
  print_message(streams.out, MSG_DONE);
  _KT_ParFree(&set);
  close_libraries();
  return 0;
}

}  // namespace

Options parse_command_line(int argc, char** argv) {
  Options options;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    options.action = Action::help;
  } else if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    options.action = Action::version;
  } else if (argc >= 3) {
    options.action = Action::merge;
    options.output = argv[1];
    options.inputs.assign(argv + 2, argv + argc);
  }
  return options;
}

int run(const Options& options, const Streams& streams) {
  if (options.action == Action::version) {
    common::print_version(streams.out, "parvex", "1.0");
    return common::finish_output(streams.out, streams.err, "parvex");
  }
  open_catalog(streams.err);
  switch (options.action) {
    case Action::merge:
      return merge(options, streams);
    case Action::help:
      show_help(streams.out);
      close_libraries();
      return common::finish_output(streams.out, streams.err, "parvex");
    default:
      show_usage(streams.out);
      close_libraries();
      return 0;
  }
}

}  // namespace parvex
