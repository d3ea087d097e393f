// The C interface of libkintor.so over the C++ parameter set. No exception leaves this file: an
// allocation failure becomes KT_ERR_NO_MEMORY, anything else the failed operation's own code.
// The library is built with hidden visibility; the functions of the interface are the only
// symbols it exports.
#pragma GCC visibility push(default)
#include "kintor/kintor.h"
#pragma GCC visibility pop

#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "kintor/errors.h"
#include "kintor/keys.h"
#include "kintor/paramset.h"
#include "kintor/reader.h"
#include "kintor/writer.h"

namespace {

// The core's codes are the interface's.
constexpr bool same_code(kintor::ErrorCode core, int interface) {
  return static_cast<int>(core) == interface;
}
static_assert(same_code(kintor::kOk, KT_OK) && same_code(kintor::kUnreadable, KT_ERR_UNREADABLE) &&
              same_code(kintor::kNotFound, KT_ERR_NOT_FOUND) &&
              same_code(kintor::kNotLoaded, KT_ERR_STATE) &&
              same_code(kintor::kMalformed, KT_ERR_MALFORMED) &&
              same_code(kintor::kWriteFailed, KT_ERR_WRITE) &&
              same_code(kintor::kOutOfMemory, KT_ERR_NO_MEMORY));

bool g_started = false;
int g_last_error = KT_OK;

// The sets this library handed out. A record is checked against it before its pointer is
// followed, so a record that was never loaded, or was freed already, is refused instead of
// being read.
std::unordered_set<void*>& live_sets() {
  static std::unordered_set<void*> sets;
  return sets;
}

kintor::ParamSet* live_set(const KT_ParSet* set) {
  if (set == nullptr || set->impl == nullptr) return nullptr;
  if (live_sets().count(set->impl) == 0) return nullptr;
  return static_cast<kintor::ParamSet*>(set->impl);
}

int failure(int code) {
  g_last_error = code;
  return 0;
}

void report(const char* path, const kintor::ReadError& error) {
  // A missing file is reported by the caller; everything else deserves the place of the fault.
  if (error.code == KT_ERR_NOT_FOUND) return;
  if (error.line > 0) {
    std::fprintf(stderr, "kintor: %s:%d: %s\n", path, error.line, error.message.c_str());
  } else {
    std::fprintf(stderr, "kintor: %s: %s\n", path, error.message.c_str());
  }
}

// Reads the file at `path` into a new set; null on failure, with the code recorded.
std::unique_ptr<kintor::ParamSet> load(const char* path) {
  auto set = std::make_unique<kintor::ParamSet>();
  kintor::ReadError error;
  if (!kintor::read_file(path, *set, &error)) {
    report(path == nullptr ? "(null)" : path, error);
    failure(error.code);
    return nullptr;
  }
  return set;
}

template <typename Operation>
int guarded(int fallback_code, Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return failure(KT_ERR_NO_MEMORY);
  } catch (...) {
    return failure(fallback_code);
  }
}

// The section that a kind of _KT_ParHas looks in; kSectionCount for a kind it does not know.
kintor::Section bonded_section(int kind) {
  switch (kind) {
    case KT_BOND:
      return kintor::kBonds;
    case KT_ANGLE:
      return kintor::kAngles;
    case KT_DIHEDRAL:
      return kintor::kDihedrals;
    case KT_IMPROPER:
      return kintor::kImpropers;
    case KT_CMAP:
      return kintor::kCmap;
    default:
      return kintor::kSectionCount;
  }
}

}  // namespace

extern "C" {

int _KT_Init(void) {
  g_started = true;
  g_last_error = KT_OK;
  return 1;
}

int _KT_ParLoad(KT_ParSet* set, const char* path) {
  if (set == nullptr) return failure(KT_ERR_STATE);
  // The record is output only: it arrives uninitialised, and whatever it holds is not read.
  set->impl = nullptr;
  if (!g_started) return failure(KT_ERR_STATE);
  return guarded(KT_ERR_MALFORMED, [&] {
    std::unique_ptr<kintor::ParamSet> loaded = load(path);
    if (!loaded) return 0;
    live_sets().insert(loaded.get());
    set->impl = loaded.release();
    return 1;
  });
}

int _KT_ParAppend(KT_ParSet* set, const char* path) {
  kintor::ParamSet* target = live_set(set);
  if (!g_started || target == nullptr) return failure(KT_ERR_STATE);
  return guarded(KT_ERR_MALFORMED, [&] {
    // The file is read whole before anything is applied, so a bad file leaves the set as it was.
    kintor::ReadError error;
    if (!kintor::read_file(path, *target, &error)) {
      report(path == nullptr ? "(null)" : path, error);
      return failure(error.code);
    }
    return 1;
  });
}

int _KT_ParSave(KT_ParSet* set, const char* path, const char* header) {
  kintor::ParamSet* source = live_set(set);
  if (!g_started || source == nullptr) return failure(KT_ERR_STATE);
  if (path == nullptr || *path == '\0') return failure(KT_ERR_WRITE);
  return guarded(KT_ERR_WRITE, [&] {
    std::string message;
    if (!kintor::save_set(*source, path, header, &message)) {
      std::fprintf(stderr, "kintor: %s: %s\n", path, message.c_str());
      return failure(KT_ERR_WRITE);
    }
    return 1;
  });
}

int _KT_ParFree(KT_ParSet* set) {
  if (set == nullptr) return 1;
  if (live_sets().erase(set->impl) != 0) delete static_cast<kintor::ParamSet*>(set->impl);
  set->impl = nullptr;
  return 1;
}

int _KT_ErrCode(void) {
  return g_last_error;
}

int _KT_Close(void) {
  g_started = false;
  return 1;
}

int _KT_ParConflictCount(const KT_ParSet* set) {
  const kintor::ParamSet* source = live_set(set);
  if (source == nullptr) {
    failure(KT_ERR_STATE);
    return -1;
  }
  return static_cast<int>(source->conflicts.size());
}

int _KT_ParConflict(const KT_ParSet* set, int index, KT_Conflict* conflict) {
  const kintor::ParamSet* source = live_set(set);
  if (source == nullptr) return failure(KT_ERR_STATE);
  if (conflict == nullptr || index < 0 || static_cast<size_t>(index) >= source->conflicts.size()) {
    return 0;
  }
  const kintor::Conflict& c = source->conflicts[static_cast<size_t>(index)];
  // The section names are string literals, so their views end in a NUL.
  conflict->section = kintor::kSections[c.section].name.data();
  conflict->types = c.types.c_str();
  conflict->old_value = c.old_value.c_str();
  conflict->old_path = source->paths[c.old_source].c_str();
  conflict->old_line = static_cast<int>(c.old_line);
  conflict->new_value = c.new_value.c_str();
  conflict->new_path = source->paths[c.new_source].c_str();
  conflict->new_line = static_cast<int>(c.new_line);
  return 1;
}

int _KT_ParHas(const KT_ParSet* set, int kind, const char* const* types, int count) {
  const kintor::ParamSet* source = live_set(set);
  if (!g_started || source == nullptr) {
    failure(KT_ERR_STATE);
    return -1;
  }
  const kintor::Section section = bonded_section(kind);
  if (section == kintor::kSectionCount || types == nullptr || count < 0 ||
      static_cast<size_t>(count) != kintor::kSections[section].layout.types) {
    failure(KT_ERR_MALFORMED);
    return -1;
  }
  std::array<std::string_view, kintor::kMaxTypes> words;
  for (int i = 0; i < count; ++i) {
    if (types[i] == nullptr) {
      failure(KT_ERR_MALFORMED);
      return -1;
    }
    words[i] = types[i];
  }
  const kintor::Types key(words.data(), static_cast<size_t>(count));
  const kintor::Table& table = source->tables[section];
  return table.find(section, key, kintor::key_hash(section, key)) >= 0 ? 1 : 0;
}

}  // extern "C"
