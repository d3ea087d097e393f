// quevkeygen: prints a fresh 256-bit random key, or writes it alone into a new file (-o FILE).
// Other arguments are ignored, but for a lone --help or --version.
#include <cstdio>

#include "common/file.h"
#include "quevkeygen/keygen.h"

int main(int argc, char** argv) {
  common::prepare_process();
  const quevkeygen::Options options = quevkeygen::parse_command_line(argc, argv);
  return quevkeygen::run(options, {stdout, stderr});
}
