// Any bytes given to the reader either fail cleanly or give a set whose saved text reads back to
// the same parameters and saves to the same bytes. Every conflict the reader notes names two
// lines of the input, the replaced one first; the saved text, one value per key, has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kintor/paramset.h"
#include "kintor/reader.h"
#include "kintor/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kintor::ParamSet set;
  kintor::ReadError error;
  if (!kintor::parse_text(std::string(reinterpret_cast<const char*>(data), size), "fuzz.prm", set,
                          &error)) {
    if (error.code == 0 || error.message.empty()) std::abort();
    return 0;
  }
  std::string text = kintor::format_set(set, "* fuzz\n*\n");
  kintor::ParamSet again;
  if (!kintor::parse_text(text, "saved.prm", again, &error)) std::abort();
  if (kintor::describe_set(again) != kintor::describe_set(set)) std::abort();
  if (kintor::format_set(again, "* fuzz\n*\n") != text) std::abort();
  for (const kintor::Conflict& c : set.conflicts) {
    // Two grids of one size differ in their values, which a conflict does not show.
    const bool same_text = c.old_value == c.new_value && c.section != kintor::kCmap;
    if (c.old_line == 0 || c.new_line <= c.old_line || same_text) std::abort();
  }
  if (!again.conflicts.empty()) std::abort();
  return 0;
}
