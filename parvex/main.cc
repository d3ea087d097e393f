// parvex: merges CHARMM parameter files. parvex OUTPUT INPUT1 [INPUT2 ...]
#include "common/file.h"
#include "parvex/merge.h"

int main(int argc, char** argv) {
  common::prepare_process();
  return parvex::parvex_main(argc, argv);
}
