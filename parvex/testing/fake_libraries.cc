/*
 * Fakes the C functions of two libraries, so that code calling them can be run against chosen
 * results. A test fills in `setup`, runs the code and then reads `calls`, where most functions
 * leave a line with their arguments in the order they were called. Results come from `setup`, and
 * a failed load, append or save also leaves a code for _KT_ErrCode to return. This state is global
 * and unlocked, so reset() has to run between tests and calls must not come from several threads.
 */
#include "parvex/testing/fake_libraries.h"

#include <string>

#include "kintor/kintor.h"
#include "liblocale/liblocale.h"

namespace fake {

Setup setup;
std::vector<std::string> calls;
// While set, each call is also printed here as it happens, in brackets, so its place among other
// output to the same stream can be seen.
std::FILE* trace = nullptr;

namespace {

// A stand-in catalog; only its address is used.
LocCatalog* const kCatalog = reinterpret_cast<LocCatalog*>(&setup);
// The first record handed to the library, to tell whether later calls get the same one.
const KT_ParSet* first_set = nullptr;
// Set by a failure and not cleared by a later success or by reading it; only reset() puts KT_OK
// back.
int last_code = KT_OK;

// Prints before storing, since the move leaves `call` without its text.
void record(std::string call) {
  if (trace != nullptr) std::fprintf(trace, "[%s]\n", call.c_str());
  calls.push_back(std::move(call));
}

// The first record passed in after a reset becomes "set", and a different address is "another
// set". Addresses are compared, not contents, and freeing a record does not forget it.
std::string set_name(const KT_ParSet* set) {
  if (first_set == nullptr) first_set = set;
  return set == first_set ? "set" : "another set";
}

std::string show(const char* s) {
  return s == nullptr ? "(null)" : s;
}

// Returns 1 for success and 0 for failure, as the load and append calls do; a null path is
// compared as "(null)".
int path_result(const char* path) {
  bool ok = setup.failing_path != show(path);
  if (!ok) last_code = setup.error_code;
  return ok ? 1 : 0;
}

}  // namespace

void reset() {
  // Assigns to `setup` in place, so its address, and with it kCatalog, stays the same.
  setup = Setup();
  calls.clear();
  trace = nullptr;
  first_set = nullptr;
  last_code = KT_OK;
}

}  // namespace fake

using fake::record;
using fake::set_name;
using fake::show;

extern "C" {

LocCatalog* LocOpenCat(const char* name, const char* dir, const char* language, int set,
                       const char* default_language) {
  record("LocOpenCat " + show(name) + " dir=" + show(dir) + " " + show(language) + " " +
         std::to_string(set) + " " + show(default_language));
  return fake::setup.catalog_opens ? fake::kCatalog : nullptr;
}

int LocGetErr(void) {
  record("LocGetErr");
  return fake::setup.catalog_opens ? LOC_OK : fake::setup.open_error;
}

int LocGetErrStr(char* buffer, int size) {
  record("LocGetErrStr " + std::to_string(size));
  // A text longer than the buffer is cut to size - 1 characters and still ends in a null.
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", fake::setup.open_error_text.c_str());
  return 1;
}

const char* LocGetCatStr(const LocCatalog* catalog, int id, const char* fallback) {
  // Lookups are many and their order says little; only a wrong handle is worth a record.
  if (catalog != fake::kCatalog) record("LocGetCatStr with a wrong handle");
  // A text found here is returned as a pointer into setup.texts, valid until that entry changes or
  // reset() runs.
  auto found = fake::setup.texts.find(id);
  return found == fake::setup.texts.end() ? fallback : found->second.c_str();
}

int LocCloseCat(LocCatalog* catalog) {
  record(catalog == nullptr ? "LocCloseCat null" : "LocCloseCat catalog");
  return 1;
}

int _KT_Init(void) {
  record("_KT_Init");
  return 1;
}

int _KT_ParLoad(KT_ParSet* set, const char* path) {
  record("_KT_ParLoad " + set_name(set) + " " + show(path));
  return fake::path_result(path);
}

int _KT_ParAppend(KT_ParSet* set, const char* path) {
  record("_KT_ParAppend " + set_name(set) + " " + show(path));
  return fake::path_result(path);
}

int _KT_ParSave(KT_ParSet* set, const char* path, const char* header) {
  // Line breaks in the header are written as a backslash and an n, which keeps the call on one
  // line of the trace. A null header looks the same as an empty one.
  std::string quoted;
  for (const char* p = header; p != nullptr && *p != '\0'; ++p) {
    quoted += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  }
  record("_KT_ParSave " + set_name(set) + " " + show(path) + " \"" + quoted + "\"");
  if (fake::setup.save_fails) fake::last_code = KT_ERR_WRITE;
  return fake::setup.save_fails ? 0 : 1;
}

int _KT_ParFree(KT_ParSet* set) {
  record("_KT_ParFree " + set_name(set));
  return 1;
}

int _KT_ErrCode(void) {
  record("_KT_ErrCode " + std::to_string(fake::last_code));
  return fake::last_code;
}

int _KT_Close(void) {
  record("_KT_Close");
  return 1;
}

int _KT_ParConflictCount(const KT_ParSet* set) {
  record("_KT_ParConflictCount " + set_name(set));
  return fake::setup.conflicts;
}

int _KT_ParConflict(const KT_ParSet* set, int index, KT_Conflict* conflict) {
  record("_KT_ParConflict " + set_name(set) + " " + std::to_string(index));
  if (index < 0 || index >= fake::setup.conflicts) return 0;
  *conflict = {"BOND", "A B", "1.0 2.0", "a.prm", index + 1, "3.0 2.0", "b.prm", index + 10};
  return 1;
}

// Lookups are many, one per term and form; only one on a record that was never loaded is worth a
// record.
int _KT_ParHas(const KT_ParSet* set, int kind, const char* const* types, int count) {
  if (set_name(set) != "set") record("_KT_ParHas on a wrong record");
  // Builds the kind's number and the types, separated by spaces, as in "0 C CT1". Each key counts
  // as held unless setup.lacking lists exactly this text, and the reverse order is a different
  // key.
  std::string key = std::to_string(kind);
  for (int i = 0; i < count; ++i) key += std::string(" ") + types[i];
  return fake::setup.lacking.count(key) != 0 ? 0 : 1;
}

}  // extern "C"
