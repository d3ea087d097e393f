// Reading CHARMM parameter files (.prm, .inp, card format, flex included) and stream files (.str)
// into a parameter set.
#ifndef KINTOR_READER_H_
#define KINTOR_READER_H_

#include <string>

#include "kintor/file_text.h"
#include "kintor/paramset.h"

namespace kintor {

// Parses the text of one file and applies it over `set`, which keeps the text; `name` is what
// notes on replaced values call the file. On failure `set` is left as it was.
bool parse_text(std::string text, const std::string& name, ParamSet& set, ReadError* error);

// Reads the file at `path` and applies it over `set`. On failure `set` is left as it was.
bool read_file(const char* path, ParamSet& set, ReadError* error);

}  // namespace kintor

#endif  // KINTOR_READER_H_
