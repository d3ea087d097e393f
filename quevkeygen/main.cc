// quevkeygen: prints a fresh 256-bit random key. Arguments are ignored.
#include <cstdio>

#include "quevkeygen/keygen.h"

int main() {
  return quevkeygen::run(stdout, stderr);
}
