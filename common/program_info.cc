#include "common/program_info.h"

#include <cerrno>
#include <cstring>

#include "common/maker.h"

namespace common {

void print_version(std::FILE* out, const char* name, const char* version) {
  std::fprintf(out, "%s (%s) %s\n%s\nLicense MIT: <https://opensource.org/licenses/MIT>.\n", name,
               kSuiteName, version, kCopyrightLine);
}

int finish_output(std::FILE* out, std::FILE* err, const char* name) {
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return 0;
  std::fprintf(err, "%s: cannot write to standard output: %s\n", name,
               errno != 0 ? std::strerror(errno) : "write error");
  return 1;
}

}  // namespace common
