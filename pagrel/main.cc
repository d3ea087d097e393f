// pagrel: joins HTML files into one document; see assemble.h.
#include "common/file.h"
#include "pagrel/assemble.h"

int main(int argc, char** argv) {
  common::prepare_process();
  return pagrel::run(argc, argv);
}
