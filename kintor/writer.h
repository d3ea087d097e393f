// Writing a parameter set as one CHARMM parameter file that "read para card flex" accepts.
#ifndef KINTOR_WRITER_H_
#define KINTOR_WRITER_H_

#include <string>

#include "kintor/paramset.h"

namespace kintor {

// The text of the saved file: `header` byte for byte, then the sections in the order CHARMM
// needs them (ATOMS first, so that every later line names known types) and END.
std::string format_set(const ParamSet& set, const std::string& header);

// Writes the text of `set` to a temporary file beside `path` and renames it over `path` once it
// is complete, so that `path` holds either its old content or the whole new one. On failure
// `message` says what went wrong.
bool save_set(const ParamSet& set, const char* path, const char* header, std::string* message);

}  // namespace kintor

#endif  // KINTOR_WRITER_H_
