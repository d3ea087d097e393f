#include "parvex/merge.h"

#include <cstdio>

#include "common/maker.h"
#include "kintor/kintor.h"
#include "parvex/messages.h"

namespace parvex {
namespace {

void show_usage() {
  std::printf("Parvex 1.0 - %s\n", common::kCopyrightLine);
  print_message(1);
  if (catalog_handle != nullptr) print_message(0);
  print_message(11);
}

}  // namespace

int parvex_main(int argc, char** argv) {
  open_catalog();
  if (argc < 3) {
    show_usage();
    close_libraries();
    return 0;
  }
  const char* output = argv[1];

  _KT_Init();
  // The library fills the record on load; it starts empty so that a release after a load that
  // failed early never meets stray pointers.
  KT_ParSet set{};
  for (int i = 2; i < argc; ++i) {
    print_message(9, argv[i]);
    int loaded = i == 2 ? _KT_ParLoad(&set, argv[i]) : _KT_ParAppend(&set, argv[i]);
    if (loaded == 0) {
      // The set goes first; the library keeps the failure's code across the release.
      _KT_ParFree(&set);
      fatal_message(_KT_ErrCode() == KT_ERR_NOT_FOUND ? 4 : 5);
    }
  }
  print_message(10, output);
  if (_KT_ParSave(&set, output, kMergedHeader) == 0) {
    _KT_ParFree(&set);
    fatal_message(8);
  }
  print_message(2);
  _KT_ParFree(&set);
  close_libraries();
  return 0;
}

}  // namespace parvex
