// parvex: merges CHARMM parameter files. parvex OUTPUT INPUT1 [INPUT2 ...]
#include <cstdio>

#include "common/file.h"
#include "parvex/merge.h"

int main(int argc, char** argv) {
  common::prepare_process();
  const parvex::Options options = parvex::parse_command_line(argc, argv);
  return parvex::run(options, {stdout, stderr});
}
