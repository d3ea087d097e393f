// Where a catalog file is looked up, and reading it whole.
#ifndef LIBLOCALE_CATALOG_FILES_H_
#define LIBLOCALE_CATALOG_FILES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace liblocale {

// The language a catalog is looked up for. "auto" takes the first non-empty of LC_ALL,
// LC_MESSAGES and LANG; any other value is the language itself. An ".encoding" or "@modifier"
// is cut off. No language, "C" or "POSIX" gives `default_language`, an English language name
// such as "english" turned into its code, or a code as it stands.
std::string catalog_language(const char* language, const char* default_language);

// The paths to try, in order: dir/ll_CC/name, then dir/ll/name; only dir/ll/name when the
// language has no territory.
std::vector<std::string> catalog_paths(const std::string& dir, const std::string& language,
                                       const std::string& name);

// The largest catalog file read, in bytes: far above any real catalog (a translation of every
// message of a program is a few kilobytes), and small enough that whatever lies where a catalog
// belongs costs no more than this much memory and time.
inline constexpr std::size_t kMaxCatalogSize = 1024 * 1024;

enum class FileRead { ok, missing, failed, not_regular, too_large };

// Reads the file at `path` into `text`. `missing` when there is no such file; `failed`, with the
// errno value in `error`, when it exists but cannot be read (a directory counts as unreadable);
// `not_regular` for a FIFO, a device or a socket, which is neither read nor waited for;
// `too_large` for a file of more than kMaxCatalogSize bytes, which its size alone refuses (one
// that grows past the bound while it is read is refused when it does).
FileRead read_catalog_file(const std::string& path, std::string& text, int& error);

// The catalog directory of the installed package: `relative` taken from the folder that holds the
// file of the running code (the shared library, or the program the code is linked into), so that
// the package finds its catalogs wherever it is installed. Empty when that folder is unknown.
std::string installed_catalog_dir(const char* relative);

}  // namespace liblocale

#endif  // LIBLOCALE_CATALOG_FILES_H_
