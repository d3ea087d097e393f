// What every program of the suite answers to --help and --version.
#ifndef COMMON_PROGRAM_INFO_H_
#define COMMON_PROGRAM_INFO_H_

#include <cstdio>

namespace common {

// Where a program writes: its product or progress to `out`, its errors to `err`.
struct Streams {
  std::FILE* out;
  std::FILE* err;
};

// The suite's name, as it appears in every program's --version answer.
inline constexpr const char kSuiteName[] = "Quev Tools";

// Writes the answer to --version: "NAME (Quev Tools) VERSION", the maker's copyright line and
// the licence, one line each.
void print_version(std::FILE* out, const char* name, const char* version);

// Flushes `out` and returns the exit status of a program whose product went there: 0, or 1 after
// a line "NAME: cannot write to standard output: REASON" on `err` when it could not be written.
int finish_output(std::FILE* out, std::FILE* err, const char* name);

}  // namespace common

#endif  // COMMON_PROGRAM_INFO_H_
