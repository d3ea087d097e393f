// The program's entry: reads the command line, writes the head of the document, passes every
// input through the HTML filter in order and writes the closing tags.
#ifndef PAGREL_ASSEMBLE_H_
#define PAGREL_ASSEMBLE_H_

#include <array>
#include <cstddef>
#include <cstdio>

namespace pagrel {

// Size of the list's line buffer: a name in the list has at most 1023 characters.
inline constexpr std::size_t kListLineSize = 1024;

enum class ListLine {
  kName,     // `line` holds the next line, without its line end (possibly empty)
  kTooLong,  // the line had more than 1023 characters; it was read to its end and dropped
  kEnd,      // no more lines
};

// Reads the next line of the input file list. A line ends in LF or CR LF; the last one may end
// with neither.
ListLine read_list_line(std::FILE* list, std::array<char, kListLineSize>& line);

// The whole program. Returns the exit status.
int run(int argc, char** argv);

}  // namespace pagrel

#endif  // PAGREL_ASSEMBLE_H_
