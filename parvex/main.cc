// parvex: merges CHARMM parameter files. parvex OUTPUT INPUT1 [INPUT2 ...]
#include "parvex/merge.h"

int main(int argc, char** argv) {
  return parvex::parvex_main(argc, argv);
}
