// Fuzz target: catalog source text, as a translator or a damaged file might hand it to liblocale,
// and catalog texts checked against a built-in template before parvex formats with them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "liblocale/catalog_source.h"
#include "parvex/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  liblocale::CatalogSets sets;
  liblocale::SourceError error;
  if (liblocale::parse_catalog_source(text, sets, error)) {
    for (const auto& [set, messages] : sets) {
      for (const auto& [id, message] : messages) {
        for (const auto& built_in : parvex::default_messages) {
          parvex::same_conversions(message.c_str(), built_in.text);
        }
      }
    }
  } else if (error.line < 1 || error.reason.empty()) {
    __builtin_trap();  // every refusal names its line and its reason
  }
  std::string candidate(text.substr(0, text.find('\0')));
  parvex::same_conversions(candidate.c_str(), "* Loading \"%s\"\n");
  return 0;
}
