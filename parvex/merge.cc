#include "parvex/merge.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/maker.h"
#include "common/program_info.h"
#include "kintor/kintor.h"
#include "parvex/backup.h"
#include "parvex/check.h"
#include "parvex/psf.h"

namespace parvex {
namespace {

// The version shown on the usage screen and by --version.
constexpr char kProgramVersion[] = "1.0";

void show_usage(const Messages& messages, std::FILE* out) {
  std::fprintf(out, "Parvex %s - %s\n", kProgramVersion, common::kCopyrightLine);
  messages.print(out, MSG_TITLE);
  if (messages.translated()) messages.print(out, MSG_TRANSLATION);
  messages.print(out, MSG_USAGE);
}

constexpr common::HelpText kHelp = {
    "Usage: parvex [OPTION]... <OUTPUT> <INPUT1> <INPUT2> ...\n"
    "Merge CHARMM parameter files: load INPUT1, apply every further input over it in\n"
    "order (a later parameter replaces an earlier one with the same atom types) and\n"
    "save the merged set to OUTPUT. From OUTPUT on, every argument is a path, taken\n"
    "as it stands.\n",
    "      --conflicts=MODE\n"
    "                  what a value that replaces a different value of the same\n"
    "                  key does: note (a comment in OUTPUT; the default), warn\n"
    "                  (also a line on standard error for each, and their number\n"
    "                  after Done) or error (any refuses the merge; nothing is\n"
    "                  written)\n"
    "      --check=PSF after the merge, list every bonded term of the X-PLOR PSF\n"
    "                  (bonds, angles, dihedrals, impropers, cross-terms) whose\n"
    "                  parameter the merged set lacks, by CHARMM's matching rules;\n"
    "                  the status is 1 when any is missing, and OUTPUT is written\n"
    "                  all the same. May be given more than once\n"
    "      --          end of the options: OUTPUT may begin with \"--\"\n",
    "Options come before OUTPUT; any other argument there that begins with \"--\" is\n"
    "an error. --help and --version are options only as the one argument. Fewer\n"
    "than two paths show the usage screen. An existing OUTPUT that parvex did not\n"
    "write (it lacks the merged-file header) is kept as OUTPUT~. Messages come from\n"
    "$QELODIR/LANGUAGE/PARVEX.catalog, or from the installed catalogs without\n"
    "QELODIR, for the language of LC_ALL, LC_MESSAGES or LANG.\n"
    "The exit status is 1 after an error line, else 0.\n"
    "\n"
    "Example: the bonded terms of a structure that the merge of two files lacks:\n"
    "  parvex --check=system.psf merged.prm par_all36m_prot.prm my_ligand.str\n",
};

// What a save came to.
enum class Saved { kSaved, kBackupFailed, kSaveFailed };

// Saves the set to `output`. The progress lines go first, since the output may be the file that
// standard output is appended to. The library writes through a temporary file that no signal
// handler of this program knows of: SIGINT, SIGTERM, SIGHUP and SIGPIPE are held back for the
// length of the save, so that it completes or never starts, and arrive when it is over; the
// backup of a replaced file that parvex did not write is made in the same span. An existing
// output that is not a regular file is written into with no temporary file, and may wait for a
// reader as long as it likes: there the signals are not held back.
Saved save(KT_ParSet& set, const char* output, const common::Streams& streams, Backup& backup) {
  std::fflush(streams.out);
  struct stat st;
  if (::stat(output, &st) == 0 && !S_ISREG(st.st_mode)) {
    return _KT_ParSave(&set, output, kMergedHeader) != 0 ? Saved::kSaved : Saved::kSaveFailed;
  }
  common::BlockedSignals blocked;
  if (backup.prepare(output, kMergedHeader) == Backup::Need::kFailed) return Saved::kBackupFailed;
  if (_KT_ParSave(&set, output, kMergedHeader) == 0) return Saved::kSaveFailed;
  backup.keep();
  return Saved::kSaved;
}

// Loads the first input into `set` and appends the others, each after its progress line. Returns
// -1 when all were read, else the id of the error message, with the set released.
int load_inputs(const Options& options, const Messages& messages, KT_ParSet& set, std::FILE* out) {
  bool first = true;
  for (const char* input : options.inputs) {
    messages.print(out, MSG_LOADING, input);
    int loaded = first ? _KT_ParLoad(&set, input) : _KT_ParAppend(&set, input);
    first = false;
    if (loaded == 0) {
      // The set goes first; the library keeps the failure's code across the release.
      _KT_ParFree(&set);
      return _KT_ErrCode() == KT_ERR_NOT_FOUND ? MSG_FILE_NOT_FOUND : MSG_LOAD_FAILED;
    }
  }
  return -1;
}

// Lists every conflict of the set on standard error, after the progress lines; returns how many
// there are.
int report_conflicts(const Messages& messages, const KT_ParSet& set,
                     const common::Streams& streams) {
  std::fflush(streams.out);
  const int count = _KT_ParConflictCount(&set);
  for (int i = 0; i < count; ++i) {
    KT_Conflict c;
    if (_KT_ParConflict(&set, i, &c) == 0) continue;
    messages.print(streams.err, MSG_CONFLICT, c.section, c.types, c.old_value, c.old_path,
                   c.old_line, c.new_value, c.new_path, c.new_line);
  }
  return count < 0 ? 0 : count;
}

// Reads the PSF of every --check before anything is merged, so that a structure that cannot be
// read stops the run before a long merge. False after the line that says why on `err`.
bool read_structures(const Options& options, std::vector<Psf>& structures, std::FILE* err) {
  for (const char* path : options.structures) {
    PsfError error;
    structures.emplace_back();
    if (read_psf(path, &structures.back(), &error)) continue;
    if (error.line > 0) {
      std::fprintf(err, "parvex: %s:%d: %s\n", path, error.line, error.message.c_str());
    } else {
      std::fprintf(err, "parvex: %s: %s\n", path, error.message.c_str());
    }
    return false;
  }
  return true;
}

// Whether the set holds a parameter of `kind` for exactly the types of `key` (either direction).
bool set_holds(const KT_ParSet& set, TermKind kind, TypeList key) {
  static constexpr int kLibraryKinds[kTermKindCount] = {KT_BOND, KT_ANGLE, KT_DIHEDRAL, KT_IMPROPER,
                                                        KT_CMAP};
  std::array<std::string, kMaxTermAtoms> words;
  std::array<const char*, kMaxTermAtoms> types{};
  for (std::size_t i = 0; i < key.size() && i < kMaxTermAtoms; ++i) {
    words[i] = key[i];
    types[i] = words[i].c_str();
  }
  return _KT_ParHas(&set, kLibraryKinds[kind], types.data(), static_cast<int>(key.size())) == 1;
}

// Lists the terms of each structure that the set lacks; returns how many there are in all.
int check_structures(const Options& options, const Messages& messages,
                     const std::vector<Psf>& structures, const KT_ParSet& set, std::FILE* out) {
  const ParameterLookup lookup = [&set](TermKind kind, TypeList key) {
    return set_holds(set, kind, key);
  };
  // A PSF of at most 2 GiB holds fewer terms than an int counts.
  int missing = 0;
  for (std::size_t i = 0; i < structures.size(); ++i) {
    messages.print(out, MSG_CHECKING, options.structures[i]);
    missing += static_cast<int>(report_missing(options.structures[i], structures[i], lookup, out));
  }
  return missing;
}

int merge(const Options& options, Messages& messages, const common::Streams& streams) {
  std::vector<Psf> structures;
  if (!read_structures(options, structures, streams.err)) {
    return messages.fatal(streams, MSG_PSF_UNREADABLE);
  }
  _KT_Init();
  // The library fills the record on load; it starts empty so that a release after a load that
  // failed early never meets stray pointers.
  KT_ParSet set{};
  const int failed = load_inputs(options, messages, set, streams.out);
  if (failed >= 0) return messages.fatal(streams, failed);
  const bool counted = options.conflicts != ConflictMode::kNote;
  const int conflicts = counted ? report_conflicts(messages, set, streams) : 0;
  if (options.conflicts == ConflictMode::kError && conflicts > 0) {
    _KT_ParFree(&set);
    return messages.fatal(streams, MSG_CONFLICTS_REFUSED, conflicts);
  }
  messages.print(streams.out, MSG_SAVING, options.output);
  Backup backup;
  const Saved saved = save(set, options.output, streams, backup);
  if (saved != Saved::kSaved) {
    const int error = errno;
    _KT_ParFree(&set);
    if (saved == Saved::kSaveFailed) return messages.fatal(streams, MSG_SAVE_FAILED);
    return messages.fatal(streams, MSG_BACKUP_FAILED, options.output, backup.name().c_str(),
                          std::strerror(error));
  }
  if (!backup.kept_as().empty()) {
    messages.print(streams.out, MSG_BACKUP_KEPT, options.output, backup.kept_as().c_str());
  }
  messages.print(streams.out, MSG_DONE);
  if (counted) messages.print(streams.out, MSG_CONFLICT_COUNT, conflicts);
  const int missing = check_structures(options, messages, structures, set, streams.out);
  _KT_ParFree(&set);
  if (missing > 0) return messages.fatal(streams, MSG_TERMS_MISSING, missing);
  messages.close_libraries();
  return 0;
}

// The long options that may come before OUTPUT. An option that takes a value is written
// "--NAME=VALUE" or "--NAME VALUE"; `apply` takes the value (null for an option without one)
// and returns false when it is not one the option takes.
struct LongOption {
  const char* name;  // without its leading "--"
  bool takes_value;
  bool (*apply)(const char* value, Options& options);
};

bool apply_conflicts(const char* value, Options& options) {
  struct Mode {
    const char* name;
    ConflictMode mode;
  };
  static constexpr Mode kModes[] = {{"note", ConflictMode::kNote},
                                    {"warn", ConflictMode::kWarn},
                                    {"error", ConflictMode::kError}};
  for (const Mode& m : kModes) {
    if (std::strcmp(value, m.name) == 0) {
      options.conflicts = m.mode;
      return true;
    }
  }
  return false;
}

// --check PSF, as often as it is given; an empty path names no structure.
bool apply_check(const char* value, Options& options) {
  if (*value == '\0') return false;
  options.structures.push_back(value);
  return true;
}

constexpr LongOption kLongOptions[] = {
    {"conflicts", true, apply_conflicts},
    {"check", true, apply_check},
};

// Reads the option at argv[*at], which begins with "--" and is not "--", and its value, moving
// *at past them. False, with the refusal noted in `options`, for an argument that is no option,
// a value the option does not take, or a value missing at the end of the command line.
bool read_long_option(int argc, char** argv, int& at, Options& options) {
  const char* argument = argv[at];
  const char* name = argument + 2;
  const std::size_t length = std::strcspn(name, "=");
  options.bad_argument = argument;
  for (const LongOption& option : kLongOptions) {
    if (std::strlen(option.name) != length || std::strncmp(option.name, name, length) != 0) {
      continue;
    }
    const char* value = nullptr;
    if (name[length] == '=') {
      value = name + length + 1;
    } else if (option.takes_value && at + 1 < argc) {
      value = argv[++at];
      options.bad_argument = options.bad_argument + " " + value;
    }
    ++at;
    options.option_error = MSG_BAD_OPTION_VALUE;
    if (option.takes_value != (value != nullptr)) return false;
    return option.apply(value, options);
  }
  options.option_error = MSG_UNKNOWN_OPTION;
  return false;
}

}  // namespace

Options parse_command_line(int argc, char** argv) {
  Options options;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    options.action = Action::kHelp;
    return options;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    options.action = Action::kVersion;
    return options;
  }
  int first = 1;
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    if (argv[first][2] == '\0') {
      ++first;
      break;
    }
    if (!read_long_option(argc, argv, first, options)) {
      options.action = Action::kBadOption;
      return options;
    }
  }
  if (argc - first >= 2) {
    options.action = Action::kMerge;
    options.output = argv[first];
    options.inputs.assign(argv + first + 1, argv + argc);
  }
  return options;
}

int run(const Options& options, const common::Streams& streams) {
  switch (options.action) {
    case Action::kHelp:
      return common::print_help(streams, "parvex", kHelp);
    case Action::kVersion:
      return common::print_version(streams, "parvex", kProgramVersion);
    case Action::kUsage:
    case Action::kMerge:
    case Action::kBadOption:
      break;
  }
  Messages messages;
  messages.open_catalog(streams.err);
  if (options.action == Action::kBadOption) {
    return messages.fatal(streams, options.option_error, options.bad_argument.c_str());
  }
  if (options.action == Action::kMerge) return merge(options, messages, streams);
  show_usage(messages, streams.out);
  messages.close_libraries();
  return common::finish_output(streams.out, streams.err, "parvex");
}

}  // namespace parvex
