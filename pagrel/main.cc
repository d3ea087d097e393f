// pagrel: joins HTML files into one document; see assemble.h.
#include "pagrel/assemble.h"

int main(int argc, char** argv) {
  return pagrel::run(argc, argv);
}
