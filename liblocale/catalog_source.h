// The reader of catalog source text: directives, comments, message lines and their escapes.
#ifndef LIBLOCALE_CATALOG_SOURCE_H_
#define LIBLOCALE_CATALOG_SOURCE_H_

#include <map>
#include <string>
#include <string_view>

namespace liblocale {

// Message texts of one set, by message number.
using MessageSet = std::map<int, std::string>;
// Every set of a catalog, by set number.
using CatalogSets = std::map<int, MessageSet>;

// Where and why a catalog's text was refused.
struct SourceError {
  int line = 0;  // 1-based
  std::string reason;
};

// Reads a whole catalog text into `sets`. Returns false at the first line that is neither a
// directive, a comment, a blank line nor a valid message, with its line number and the reason in
// `error`; `sets` then holds what came before it.
bool parse_catalog_source(std::string_view text, CatalogSets& sets, SourceError& error);

}  // namespace liblocale

#endif  // LIBLOCALE_CATALOG_SOURCE_H_
