// parvex: merges CHARMM parameter files. parvex OUTPUT INPUT1 [INPUT2 ...]
#include <cstdio>

#include "parvex/merge.h"

int main(int argc, char** argv) {
  const parvex::Options options = parvex::parse_command_line(argc, argv);
  return parvex::run(options, {stdout, stderr});
}
