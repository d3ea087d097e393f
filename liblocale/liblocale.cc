// The C interface of liblocale: finding the catalog file for the language, reading it and
// answering lookups.
#include "liblocale/liblocale.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "liblocale/catalog_files.h"
#include "liblocale/catalog_source.h"

// Owns the texts that LocGetCatStr hands out. Nothing changes the map once the catalog is open,
// which is why those pointers hold until LocCloseCat deletes it.
struct LocCatalog {
  liblocale::MessageSet messages;
};

namespace liblocale {
namespace {

// The outcome of the last LocOpenCat. The library is used from one thread.
int last_error = LOC_OK;
std::string last_error_text;

// Sets the code and the text together, so they describe the same failure, and returns null so that
// a caller can fail in a single return statement.
LocCatalog* open_failed(int code, std::string text) {
  last_error = code;
  last_error_text = std::move(text);
  return nullptr;
}

// Checks the arguments, settles language and directory, then tries the candidate paths in order.
// The first file that exists decides the outcome, good or bad.
LocCatalog* open_catalog(const char* name, const char* dir, const char* language, int set,
                         const char* default_language) {
  if (name == nullptr || *name == '\0') return open_failed(LOC_ERR_ARGUMENT, "no catalog name");
  if (set < 1) return open_failed(LOC_ERR_ARGUMENT, "set numbers start at 1");
  std::string lang = catalog_language(language, default_language);
  std::string directory = (dir != nullptr && *dir != '\0')
                              ? std::string(dir)
                              : installed_catalog_dir(LIBLOCALE_CATALOG_RELATIVE_DIR);
  if (directory.empty()) {
    return open_failed(LOC_ERR_NOT_FOUND, "the installed catalog directory is unknown");
  }
  std::vector<std::string> paths = catalog_paths(directory, lang, name);
  for (const std::string& path : paths) {
    std::string text;
    int error = 0;
    // Only a missing file leads on to the next path: the continue belongs to the for loop, while
    // the break under ok leaves just the switch and goes on to the parsing.
    switch (read_catalog_file(path, text, error)) {
      case FileRead::missing:
        continue;
      case FileRead::failed:
        return open_failed(LOC_ERR_READ, "cannot read " + path + ": " + std::strerror(error));
      case FileRead::not_regular:
        return open_failed(LOC_ERR_READ, "cannot read " + path + ": not a regular file");
      case FileRead::too_large:
        return open_failed(LOC_ERR_TOO_LARGE,
                           "cannot read " + path + ": larger than a catalog may be (1 MiB)");
      case FileRead::ok:
        break;
    }
    CatalogSets sets;
    SourceError source_error;
    // The whole file is parsed before the set is picked, so a bad line in another set also refuses
    // the catalog.
    if (!parse_catalog_source(text, sets, source_error)) {
      return open_failed(LOC_ERR_SYNTAX, path + ", line " + std::to_string(source_error.line) +
                                             ": " + source_error.reason);
    }
    auto found = sets.find(set);
    // A set can be present and still empty, for instance when a number alone withdrew its last
    // message; both cases give the same error.
    if (found == sets.end() || found->second.empty()) {
      return open_failed(LOC_ERR_EMPTY, path + " holds no message in set " + std::to_string(set));
    }
    // Takes over the one set asked for; the other sets go away with the local map. The error state
    // is reset only after this allocation has succeeded.
    auto* catalog = new LocCatalog{std::move(found->second)};
    last_error = LOC_OK;
    last_error_text.clear();
    return catalog;
  }
  return open_failed(LOC_ERR_NOT_FOUND, std::string("no catalog ") + name + " for language \"" +
                                            lang + "\" in " + directory);
}

}  // namespace
}  // namespace liblocale

extern "C" {

LocCatalog* LocOpenCat(const char* name, const char* dir, const char* language, int set,
                       const char* default_language) {
  // No exception may leave through the C interface; the only one possible is running out of
  // memory while reading a catalog.
  try {
    return liblocale::open_catalog(name, dir, language, set, default_language);
  } catch (const std::bad_alloc&) {
    // The exception may come from anywhere in the opening, even from building another failure's
    // text, so code and text are both overwritten here.
    liblocale::last_error = LOC_ERR_NO_MEMORY;
    liblocale::last_error_text = "out of memory";  // short enough to need no allocation
    return nullptr;
  }
}

int LocGetErr(void) {
  return liblocale::last_error;
}

int LocGetErrStr(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::string& text = liblocale::last_error_text;
  // The check above makes size at least 1, so the subtraction cannot wrap. With size 8 at most 7
  // bytes are copied, and with size 1 only the terminator is written.
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 1;
}

const char* LocGetCatStr(const LocCatalog* catalog, int id, const char* fallback) {
  if (catalog == nullptr) return fallback;
  auto found = catalog->messages.find(id);
  // A message whose text is empty counts as found and gives "", not the fallback.
  return found == catalog->messages.end() ? fallback : found->second.c_str();
}

int LocCloseCat(LocCatalog* catalog) {
  // Deleting a null pointer does nothing, so no check is needed.
  delete catalog;
  return 1;
}

}  // extern "C"
