// The HTML stream filter: copies one input file into the document being written, leaving out
// the tags that wrap a document, anchors and the head section, lower-casing every kept tag
// outside its quoted values (an unquoted link value keeps its case) and rewriting its relative
// src or href so that it still names the same file from the output's directory.
#ifndef PAGREL_HTML_FILTER_H_
#define PAGREL_HTML_FILTER_H_

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/buffered_writer.h"
#include "pagrel/ascii.h"
#include "pagrel/html_tokenizer.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

class PageLinks;

// Classes of element names.
inline constexpr int TAG_DROP = 1;         // left out
inline constexpr int TAG_TOGGLE_SKIP = 2;  // left out, and starts or ends a skipped section

struct TagEntry {
  const char* name;
  int tag_class;
};

// Element names with a class; ended by an entry without a name. Any other name has class 0.
inline constexpr TagEntry tag_table[] = {
    {"body", TAG_DROP},
    {"html", TAG_DROP},
    {"head", TAG_TOGGLE_SKIP},
    {"a", TAG_DROP},
    // An input's own <!DOCTYPE ...>: the document has one head, and any declaration it needs is
    // its own.
    {"!doctype", TAG_DROP},
    {nullptr, 0},
};

// How an attribute's value holds links.
enum class LinkKind {
  kUrl,     // the value is one link
  kSrcset,  // a comma-separated list of candidates, each a link and its descriptors
  kStyle,   // CSS: every url(...) and @import "..." in it is a link
};

struct LinkAttribute {
  const char* name;
  std::size_t length;
  LinkKind kind = LinkKind::kUrl;
};

// Attributes whose value holds links; ended by an entry without a name. Every one of them in a
// kept tag is rewritten: a link left as it was would name another file from the output.
inline constexpr LinkAttribute link_attribute_table[] = {
    {"src", 3},    {"href", 4},        {"srcset", 6, LinkKind::kSrcset},
    {"poster", 6}, {"data", 4},        {"background", 10},
    {"action", 6}, {"formaction", 10}, {"style", 5, LinkKind::kStyle},
    {nullptr, 0},
};

// Most link attributes rewritten in one tag; any further ones are written as they stand.
inline constexpr std::size_t kMaxTagLinks = 16;

// Inputs are read in blocks of this size; the filter's rules still apply byte by byte.
inline constexpr std::size_t kReadBlockSize = 64 * 1024;

// The class of the element name of a complete, zero-terminated tag text from '<' through '>':
// 0, TAG_DROP or TAG_TOGGLE_SKIP. Letters are compared without regard to case.
int tag_class(const char* tag);

// The filter's output goes through a common::BufferedWriter over storage of this type, kept
// beside it so that no memory is allocated per input, and reaches the stream in large writes.
inline constexpr std::size_t kOutputBlockSize = 64 * 1024;
using OutputStorage = std::array<char, kOutputBlockSize>;

// Checks, for -c, that every rewritten link names an existing file: the link's value without its
// ?query or #fragment, %XX escapes decoded, resolved as the rewritten link is. An empty value or
// a bare #fragment is not checked. Each link whose target does not exist is reported on `err`
// with the link as written and the input's name, and counted.
struct LinkCheck {
  const char* input_name;
  std::FILE* err;
  int missing = 0;
};

// Builds in `target` the file that the link `value` names from `input_dir`: the value without its
// ?query or #fragment, %XX escapes decoded (a %00 is left as it stands: no file name holds a zero
// byte), joined to the directory and normalised. False when it would not fit.
bool link_target_path(std::string_view input_dir, const char* value, std::size_t value_len,
                      PathBuffer& target);

// The value of the hexadecimal digit `c`, either case; -1 for any other byte.
int hex_digit(char c);

// Whether the element name of the tag `tag` (as for `tag_class`) is "a", case ignored.
bool is_anchor_tag(const char* tag);

// Where the links of one input are read from and checked.
struct Links {
  std::string_view dir;  // the input's directory, ending in '/'; empty: links stay as they are
  LinkCheck* check = nullptr;
  bool fragments_stay = false;  // with -k: a bare #fragment names a place in the document
};

// Writes CSS text with every relative link in its url(...) and @import "..." rewritten against
// `links.dir`; nothing else in it changes.
void write_css(common::BufferedWriter& out, const char* begin, const char* end, const Links& links);

// Gathers the content of a style element so that each url(...) and @import in it is whole when
// its link is rewritten. When the buffer fills, the content up to its last '}' or ';' (where no
// link can be open) is written, or all of it when it has none.
class StyleText {
 public:
  // Adds content, without its CR and LF bytes with `strip`.
  void add(common::BufferedWriter& out, const char* begin, const char* end, bool strip,
           const Links& links);
  // Writes what is gathered: the element has ended.
  void flush(common::BufferedWriter& out, const Links& links) {
    if (len_ > 0) write_part(out, len_, links);
  }

 private:
  void write_part(common::BufferedWriter& out, std::size_t count, const Links& links);

  std::array<char, 16 * 1024> data_;
  std::size_t len_ = 0;
};

// The value of the first attribute `name` (lower case) of a complete tag, outside quoted values:
// stores where it begins and its length. False when the tag has no such attribute with a value.
bool find_attribute(const char* tag, std::size_t length, std::string_view name, const char** value,
                    std::size_t* value_length);

// Handles one complete tag of `length` characters in `tag` (from '<' through '>', followed by a
// zero byte; modifiable): a head tag inverts `*skipping`, dropped tags and tags met while
// skipping are left out, and every other tag is lowered outside quotes (its unquoted link value
// apart) and written with its link rewritten against `input_dir` (the input's directory ending in
// '/'; empty when it did not fit its buffer, in which case links are written unchanged). With
// `check`, the target of a rewritten link is checked.
// With `links`, anchors are kept and the tag goes through the joined pages' rewriting first.
void write_tag(common::BufferedWriter& out, char* tag, std::size_t length,
               std::string_view input_dir, bool* skipping, LinkCheck* check = nullptr,
               PageLinks* links = nullptr);

// The filter over an open input, read in blocks of at most `block_size` bytes through the
// HtmlTokenizer. Text, comments and the content of script, style, title and textarea elements
// pass unchanged, tags go through `write_tag`, and in strip mode no CR or LF of the input is
// written but those of scripts. A tag that reaches a byte past `kTagMaxChars` characters before its
// '>' is reported with "Tag buffer overflown" and then passed on unchanged up to its '>' (not
// lowered, its link not rewritten), or left out whole when its name or the head section leaves it
// out; a '<' outside quotes before its '>' throws the tag away. Messages go to `err`.
void filter_html_stream(std::FILE* in, std::FILE* out, const char* input_dir, bool strip,
                        std::size_t block_size = kReadBlockSize, std::FILE* err = stderr,
                        LinkCheck* check = nullptr, PageLinks* links = nullptr);

// Copies the input file `name` through the filter into `out`. Returns 1 when the input was read
// to its end; 0, after writing "File not found" to `err` and nothing to `out`, when it cannot be
// opened. With `missing_links`, the target of every rewritten link is checked (see LinkCheck) and
// the number of missing ones is added to `*missing_links`.
// `output`, when given, is the status of `out`'s file, taken once for every input. With `links`
// (--keep-links), the input's content begins with the element that carries its start id, anchors
// are kept, and ids, their references and links between the joined pages are rewritten
// (page_links.h) before each tag goes on as every kept tag does.
int filter_html_file(std::FILE* out, const char* name, bool strip, std::FILE* err = stderr,
                     int* missing_links = nullptr, const struct stat* output = nullptr,
                     PageLinks* links = nullptr);

}  // namespace pagrel

#endif  // PAGREL_HTML_FILTER_H_
