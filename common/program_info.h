// What every program of the suite answers to --help and --version, and the streams it writes to.
#ifndef COMMON_PROGRAM_INFO_H_
#define COMMON_PROGRAM_INFO_H_

#include <cstdio>

namespace common {

// Where a program writes: its product or progress to `out`, its errors to `err`. `in` is read
// only by a program that takes replies while it writes (quevencode -f).
struct Streams {
  std::FILE* out;
  std::FILE* err;
  std::FILE* in = stdin;
};

// The suite's name, as it appears in every program's --version answer.
inline constexpr const char kSuiteName[] = "Quev Tools";

// The parts of a program's --help answer that differ from program to program.
struct HelpText {
  const char* usage;    // the usage line(s), then what the program does, in a few lines
  const char* options;  // one line per option of the program's own, in the columns of --help
  const char* notes;    // what a user should also know (status, environment); may be ""
};

// Writes the answer to --help: the usage, an empty line, the options with --help and --version
// after them, an empty line, the notes and the name of the manual page. Returns the exit status,
// as finish_output does.
int print_help(const Streams& streams, const char* name, const HelpText& help);

// Writes the answer to --version: "NAME (Quev Tools) VERSION", the maker's copyright line and
// the licence, one line each. Returns the exit status, as finish_output does.
int print_version(const Streams& streams, const char* name, const char* version);

// Flushes `out` and returns the exit status of a program whose product went there: 0, or 1 after
// a line "NAME: cannot write to standard output: REASON" on `err` when it could not be written.
int finish_output(std::FILE* out, std::FILE* err, const char* name);

// The values by which the programs that read their options with getopt_long know --help and
// --version: they lie outside the range of option letters.
enum LongOption { kHelpOption = 256, kVersionOption };

// getopt_long also takes an unambiguous abbreviation of a long option ("--he"), but a long option
// counts only as the whole word. Tells whether `argument`, the argument getopt_long returned
// `option` for, is that word; when it is not, writes getopt's own diagnostic for an unrecognised
// option to `err`, as for any other unknown option.
bool whole_long_option(int option, const char* program, const char* argument, std::FILE* err);

// The letter by which a program names the faulty option that getopt reported in `optopt`: the
// option's letter, or '-' for a long option, which has none.
char faulty_option_letter(int optopt);

}  // namespace common

#endif  // COMMON_PROGRAM_INFO_H_
