#include "kintor/reader.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "common/path.h"
#include "kintor/parser.h"

namespace kintor {
namespace {

// Each file is parsed into a copy of `set`, which takes the place of `set` only once the whole
// file has proved sound: a fault halfway, or memory running out, leaves `set` as it was.
// The copy takes the set's place by a move, which cannot fail.
static_assert(std::is_nothrow_move_assignable_v<ParamSet>);

bool apply_file(std::unique_ptr<const FileText> text, const std::string& name,
                const std::string& path, ParamSet& set, ReadError* error) {
  ParamSet next = set;
  if (!parse_file(std::move(text), name, path, next, error)) return false;
  set = std::move(next);
  return true;
}

}  // namespace

bool parse_text(std::string text, const std::string& name, ParamSet& set, ReadError* error) {
  *error = ReadError();
  return apply_file(std::make_unique<const FileText>(std::move(text)), name, name, set, error);
}

bool read_file(const char* path, ParamSet& set, ReadError* error) {
  std::unique_ptr<const FileText> text = read_file_text(path, error);
  if (!text) return false;
  return apply_file(std::move(text), common::last_path_component(path), path, set, error);
}

}  // namespace kintor
