// The parser of one parameter or stream file into a parameter set.
#ifndef KINTOR_PARSER_H_
#define KINTOR_PARSER_H_

#include <memory>
#include <string>

#include "kintor/file_text.h"
#include "kintor/paramset.h"

namespace kintor {

// Parses `text` into `set`, which keeps the text, over what the set holds: a later entry replaces
// an earlier one with its key. `name` is what notes on replaced values call the file, `path` what
// a conflict calls it. False, with `error` filled in, on a fault, after which `set` holds part of
// the file.
bool parse_file(std::unique_ptr<const FileText> text, const std::string& name,
                const std::string& path, ParamSet& set, ReadError* error);

}  // namespace kintor

#endif  // KINTOR_PARSER_H_
