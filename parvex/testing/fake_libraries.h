// Test support: stand-ins for liblocale and kintor that record every call, so that the unit tests
// can check which calls parvex makes, in which order and with which arguments. Built only with
// the tests, never into the program.
#ifndef PARVEX_TESTING_FAKE_LIBRARIES_H_
#define PARVEX_TESTING_FAKE_LIBRARIES_H_

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct Setup {
  // LocOpenCat
  bool catalog_opens = false;
  int open_error = 9;
  std::string open_error_text;
  std::map<int, std::string> texts;
  // kintor: a load or append of `failing_path` fails with `error_code`.
  std::string failing_path;
  int error_code = 0;
  bool save_fails = false;
  // How many conflicts the set holds; conflict i replaces "1.0 2.0" at a.prm line i+1 with
  // "3.0 2.0" at b.prm line i+10, for BOND A B.
  int conflicts = 0;
  // _KT_ParHas: the keys the set lacks, each as "KIND TYPE..." (KIND the library's number);
  // every other key is held.
  std::set<std::string> lacking;
};

extern Setup setup;
// One line per call, such as "_KT_ParLoad set a.prm".
extern std::vector<std::string> calls;
// When not null, every call is also written there as "[call]\n" at the moment it happens.
extern std::FILE* trace;

void reset();

}  // namespace fake

#endif  // PARVEX_TESTING_FAKE_LIBRARIES_H_
