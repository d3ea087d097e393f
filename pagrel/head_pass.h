// The first pass over the inputs, before the document is written: each input is read through the
// HtmlTokenizer up to the end of its head section, and what the generated head needs is kept.
// With --keep-styles that is the stylesheets the inputs' heads link or hold, whether every input
// declares a DOCTYPE, and the character set they declare. Each input is read as far as its head
// goes; fixed buffers, and a temporary file for the stylesheets.
#ifndef PAGREL_HEAD_PASS_H_
#define PAGREL_HEAD_PASS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/file.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

class HeadPass {
 public:
  // With `strip`, the stylesheets lose their CR and LF bytes as the document does. With
  // `missing_links`, the links of the stylesheets kept are checked as -c checks the document's,
  // and the missing ones counted there.
  HeadPass(bool strip, std::FILE* err, int* missing_links);

  // False when no temporary file could be made for the stylesheets.
  bool ready() const { return static_cast<bool>(sheets_); }

  // Reads the head of the input `name`. An input that cannot be opened is left to the document
  // pass, which reports it.
  void read_input(const char* name);

  // Writes the generated head with the title `title`: "<!DOCTYPE html>" when every input read
  // declared a DOCTYPE, the character set when the inputs that declare one agree, and each
  // stylesheet once, its links rewritten from the output's directory. Ends with the body tag.
  void write_head(std::FILE* out, const char* title);

  // What the sink of one input hands back.
  struct Found {
    bool doctype = false;
    std::array<char, 64> charset{};  // empty when the input declares none
  };

  // Whether the sheet whose key is `key` was kept already; notes it when not. Keys are the
  // absolute targets of linked sheets and a hash of the content of held ones.
  bool seen_before(const char* key);
  // The stream the kept sheets are written to.
  std::FILE* sheets() const { return sheets_.get(); }
  bool strip() const { return strip_; }
  std::FILE* err() const { return err_; }
  int* missing_links() const { return missing_links_; }

 private:
  void note_charset(const char* charset);

  const bool strip_;
  std::FILE* const err_;
  int* const missing_links_;
  common::File sheets_;
  bool inputs_read_ = false;
  bool all_doctype_ = true;
  std::array<char, 64> charset_{};
  bool charsets_differ_ = false;
  // The sheets kept so far, by key; past the table's end a sheet is kept again.
  std::array<PathBuffer, 64> keys_;
  std::size_t key_count_ = 0;
};

}  // namespace pagrel

#endif  // PAGREL_HEAD_PASS_H_
