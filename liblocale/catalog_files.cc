#include "liblocale/catalog_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/file.h"
#include "common/read_whole.h"

namespace liblocale {
namespace {

struct LanguageCode {
  const char* name;
  const char* code;
};

// English names of languages a program may give as its default.
constexpr std::array<LanguageCode, 8> kLanguageCodes = {{
    {"english", "en"},
    {"italian", "it"},
    {"german", "de"},
    {"french", "fr"},
    {"spanish", "es"},
    {"portuguese", "pt"},
    {"dutch", "nl"},
    {"polish", "pl"},
}};

std::string default_code(const char* default_language) {
  if (default_language == nullptr) return "";
  for (const auto& entry : kLanguageCodes) {
    if (std::strcmp(entry.name, default_language) == 0) return entry.code;
  }
  return default_language;
}

const char* language_from_environment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

std::string catalog_language(const char* language, const char* default_language) {
  const char* chosen = language;
  if (chosen != nullptr && std::strcmp(chosen, "auto") == 0) chosen = language_from_environment();
  std::string lang = chosen != nullptr ? chosen : "";
  lang = lang.substr(0, lang.find_first_of(".@"));
  // A language never holds a separator; one that does would lead the lookup out of the catalog
  // directory, so it counts as no language.
  if (lang.empty() || lang == "C" || lang == "POSIX" || lang.find('/') != std::string::npos) {
    return default_code(default_language);
  }
  return lang;
}

std::vector<std::string> catalog_paths(const std::string& dir, const std::string& language,
                                       const std::string& name) {
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  std::vector<std::string> paths;
  if (language.empty()) return paths;
  paths.push_back(base + language + '/' + name);
  std::size_t territory = language.find('_');
  if (territory != std::string::npos && territory > 0) {
    paths.push_back(base + language.substr(0, territory) + '/' + name);
  }
  return paths;
}

FileRead read_catalog_file(const std::string& path, std::string& text, int& error) {
  // Opening without blocking: a FIFO put where a catalog belongs must not hang the program, and
  // nothing that is not a regular file is read at all.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.is_open()) {
    error = errno;
    return (error == ENOENT || error == ENOTDIR) ? FileRead::missing : FileRead::failed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
    return FileRead::failed;
  }
  if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
    return FileRead::failed;
  }
  if (!S_ISREG(info.st_mode)) {
    error = 0;
    return FileRead::not_regular;
  }
  // A catalog larger than the bound is refused from its size, or as soon as reading it passes
  // the bound, never read whole.
  if (!common::read_whole_fd(fd.get(), text, kMaxCatalogSize)) {
    error = errno == EFBIG ? 0 : errno;
    return error == 0 ? FileRead::too_large : FileRead::failed;
  }
  error = 0;
  return FileRead::ok;
}

namespace {

// The canonical form of an existing path; the path itself when it cannot be resolved.
std::string canonical(const std::string& path) {
  std::array<char, PATH_MAX> resolved;
  return ::realpath(path.c_str(), resolved.data()) != nullptr ? std::string(resolved.data()) : path;
}

// The file the code of this library was loaded from: the shared library, or the program itself
// when the library is linked in statically (the loader then names it as it was started, which
// /proc/self/exe resolves).
std::string own_file() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&installed_catalog_dir), &info) == 0 ||
      info.dli_fname == nullptr || std::strchr(info.dli_fname, '/') == nullptr) {
    return canonical("/proc/self/exe");
  }
  return info.dli_fname;
}

}  // namespace

std::string installed_catalog_dir(const char* relative) {
  std::string file = own_file();
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "";
  std::string folder = canonical(file.substr(0, slash == 0 ? 1 : slash));
  if (folder.back() != '/') folder += '/';
  return canonical(folder + relative);
}

}  // namespace liblocale
