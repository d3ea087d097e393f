// The run of pagrel: document assembly, which writes the head of the document, passes every input
// through the HTML filter in order and writes the closing tags; or the banner, the help or the
// version. The command line is read by main.cc.
#ifndef PAGREL_ASSEMBLE_H_
#define PAGREL_ASSEMBLE_H_

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

#include "common/program_info.h"

namespace pagrel {

// What the command line asks for.
enum class Action {
  kAssemble,
  kBanner,   // no arguments at all
  kHelp,     // --help
  kVersion,  // --version
};

// The settings of one run, as the command line gives them.
struct Options {
  Action action = Action::kAssemble;
  const char* list_name = nullptr;    // -f: a file naming one input per line; "-": standard input
  const char* header_name = nullptr;  // -h: copied byte for byte as the head
  const char* output_name = nullptr;  // -o: nullptr without it
  bool strip = false;                 // -s: drop every CR and LF byte
  bool check_links = false;           // -c: report rewritten links whose target is missing
  bool keep_styles = false;        // --keep-styles: the inputs' stylesheets in the generated head
  bool keep_links = false;         // -k: links between the inputs become links in the document
  bool toc = false;                // --toc (with -k): a table of contents after the head
  const char* title = "Document";  // -t: the title of the generated head
  std::span<char* const> inputs;   // the operands, in command-line order
};

// Size of the list's line buffer: a name in the list has at most 1023 characters.
inline constexpr std::size_t kListLineSize = 1024;

enum class ListLine {
  kName,     // `line` holds the next line, without its line end (possibly empty)
  kTooLong,  // the line had more than 1023 characters; it was read to its end and dropped
  kNul,      // the line holds a NUL byte, so it names no file; it was read to its end
  kEnd,      // no more lines
};

// Reads the next line of the input file list. A line ends in LF or CR LF; the last one may end
// with neither.
ListLine read_list_line(std::FILE* list, std::array<char, kListLineSize>& line);

// Does what `options` ask for. The document goes to `streams.out` when there is no -o output,
// and the progress lines when there is one; `streams.err` receives every message and the banner;
// a list named "-" is read from `streams.in`. An -o output that is the file open as descriptor
// 1 counts as none, and one that is the file open as descriptor 2 is written to `streams.err`.
// Returns the exit status: 0 when every input was copied, 1 when one could not be or (with -c) a
// link's target was missing (the document is still complete), or the run failed.
int run(const Options& options, const common::Streams& streams);

}  // namespace pagrel

#endif  // PAGREL_ASSEMBLE_H_
