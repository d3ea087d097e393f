// Reading CHARMM parameter files (.prm, .inp, card format, flex included) and stream files (.str).
#ifndef KINTOR_READER_H_
#define KINTOR_READER_H_

#include <string>

#include "kintor/paramset.h"

namespace kintor {

// Why a read failed; `code` is one of the KT_ERR_ codes of kintor.h.
struct ReadError {
  int code = 0;
  int line = 0;         // 1-based line of the fault, 0 when it concerns the whole file
  std::string message;  // what was expected, without file name or line
};

// Parses the text of one file and applies it over `set`, which keeps the text; `name` is what
// notes on replaced values call the file. On failure `set` is left as it was.
bool parse_text(std::string text, const std::string& name, ParamSet& set, ReadError* error);

// Reads the file at `path` and applies it over `set`. On failure `set` is left as it was.
bool read_file(const char* path, ParamSet& set, ReadError* error);

}  // namespace kintor

#endif  // KINTOR_READER_H_
