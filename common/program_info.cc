/*
 * Prints a program's help and version texts and helps report its option errors. The two printers
 * ignore what fprintf returns and leave it to finish_output, whose 0 or 1 they return.
 */
#include "common/program_info.h"

#include <cerrno>
#include <cstring>

#include "common/maker.h"

namespace common {

int print_help(const Streams& streams, const char* name, const HelpText& help) {
  std::fprintf(streams.out,
               "%s\n%s"
               "      --help      display this help and exit\n"
               "      --version   output version information and exit\n",
               help.usage, help.options);
  // Nothing separates the notes from the sentence after them, so notes that are not empty must
  // bring their own final newline.
  std::fprintf(streams.out, "\n%sFull documentation: man %s\n", help.notes, name);
  return finish_output(streams.out, streams.err, name);
}

int print_version(const Streams& streams, const char* name, const char* version) {
  std::fprintf(streams.out, "%s (%s) %s\n%s\nLicense MIT: <https://opensource.org/licenses/MIT>.\n",
               name, kSuiteName, version, kCopyrightLine);
  return finish_output(streams.out, streams.err, name);
}

int finish_output(std::FILE* out, std::FILE* err, const char* name) {
  // The flush can succeed while the stream still carries an earlier error; zero then selects
  // "write error" instead of a stale errno text.
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return 0;
  std::fprintf(err, "%s: cannot write to standard output: %s\n", name,
               errno != 0 ? std::strerror(errno) : "write error");
  return 1;
}

bool whole_long_option(int option, const char* program, const char* argument, std::FILE* err) {
  const char* word = option == kHelpOption ? "--help" : "--version";
  // Only the full spelling passes: "--hel" with kHelpOption is reported and refused.
  if (std::strcmp(argument, word) == 0) return true;
  std::fprintf(err, "%s: unrecognized option '%s'\n", program, argument);
  return false;
}

char faulty_option_letter(int optopt) {
  // Zero and values from kHelpOption up stand for no single letter, so they give '-'.
  return optopt > 0 && optopt < kHelpOption ? static_cast<char>(optopt) : '-';
}

}  // namespace common
