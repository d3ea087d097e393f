// quevkeygen: prints a fresh 256-bit random key. Arguments are ignored.
#include <cstdio>

#include "common/file.h"
#include "quevkeygen/keygen.h"

int main() {
  common::prepare_process();
  return quevkeygen::run(stdout, stderr);
}
