// kintor_merge OUTPUT INPUT1 [INPUT2 ...]: loads INPUT1, appends the others and saves the set to
// OUTPUT, the way parvex drives the library, without its messages. Exits with 1 and the
// library's error code on standard error when a step fails.
#include <cstdio>

#include "kintor/kintor.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kintor_merge OUTPUT INPUT1 [INPUT2 ...]\n");
    return 2;
  }
  _KT_Init();
  KT_ParSet set;
  int ok = _KT_ParLoad(&set, argv[2]);
  for (int i = 3; ok && i < argc; ++i) ok = _KT_ParAppend(&set, argv[i]);
  if (ok) ok = _KT_ParSave(&set, argv[1], "*\n* merged by kintor_merge\n*\n\n");
  _KT_ParFree(&set);
  int code = _KT_ErrCode();
  _KT_Close();
  if (!ok) {
    std::fprintf(stderr, "kintor_merge: failed with code %d\n", code);
    return 1;
  }
  return 0;
}
