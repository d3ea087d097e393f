// Links between the joined pages (--keep-links): a first pass over the inputs finds each one's ids
// and heading; every input then gets a start id made from its name, ids that an earlier input
// already has get a prefix, and in the second pass anchors are kept, links to a joined input
// become fragments of the document and every reference to a prefixed id follows it.
//
// Id scheme: an input's start id is its path relative to the folder that holds every joined
// input, each byte other than an ASCII letter, digit, '-', '_', '.' or '/' turned into '_'
// ("guide/b.html"); when that is taken (by any input's id or an earlier start id), "~2", "~3" ...
// is appended. An id, or the name of an `a` or `map` element, that no earlier input has stays as
// it is; one that an earlier input has becomes START ":" ID, with "~2" ... appended while that is
// taken. Memory grows with the number of inputs and ids, never with the size of a page.
#ifndef PAGREL_PAGE_LINKS_H_
#define PAGREL_PAGE_LINKS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pagrel/html_filter.h"
#include "pagrel/text_table.h"

namespace pagrel {

// Most bytes kept of an input's title or first h1 for the table of contents.
inline constexpr std::size_t kHeadingMaxBytes = 256;

// Texts kept to the end of the run, in blocks that never move, so that views of them stay valid.
class TextStore {
 public:
  std::string_view keep(std::string_view text);

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // in the last block
};

// One input as the first pass found it.
struct JoinedInput {
  std::size_t index = 0;  // its place among the inputs
  std::string name;       // as it was given
  bool joined = false;    // the first pass read it whole
  std::string path;       // absolute and normalised, as links to it are resolved
  std::string start_id;
  std::string title;  // the first title's text, blanks folded; empty when none
  std::string h1;     // the text of the first h1 outside the head, tags left out
  // Its ids that an earlier input has too, as numbers in the table of ids: in the order met
  // until assign_ids, which gives each the number of its id in the document and then orders
  // them by the first number.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> renamed;
};

class JoinedPages;

// The first pass over one input: the tokenizer's sink that records the input's ids, title and
// first h1, reading the markup as the filter does (ids in comments, scripts and the head section
// are none of the document's).
class PageScan : public TokenSink {
 public:
  PageScan(JoinedPages& pages, JoinedInput& input) : pages_(pages), input_(input) {}
  void text(const char* begin, const char* end) override;
  void raw_text(RawKind kind, const char* begin, const char* end) override;
  void comment(const char*, const char*) override {}
  void tag(char* tag, std::size_t length) override;
  // A tag too long for the buffer is written unchanged: its ids are not rewritten, so not taken.
  bool long_tag(char* tag, std::size_t length) override;
  void long_tag_rest(const char*, const char*) override {}
  void long_tag_end(bool closed) override;

 private:
  enum class Capture { kNone, kTitle, kH1 };

  JoinedPages& pages_;
  JoinedInput& input_;
  Capture capture_ = Capture::kNone;
  bool title_seen_ = false;
  bool h1_seen_ = false;
  bool in_head_ = false;
  bool long_head_tag_ = false;
};

// Every input of a run with --keep-links.
class JoinedPages {
 public:
  // The first pass over the input `name`, read as the filter reads it in strip mode or not. An
  // input that cannot be opened or read is no joined input: links to it stay links to a file.
  void add(const char* name, bool strip);
  // The same over `in`, open on the input `name` (nullptr when it could not be opened).
  void add_stream(const char* name, std::FILE* in, bool strip);
  // Gives every joined input its start id and prefixes the ids that clash; once, after every add.
  void assign_ids();
  // The table of contents: one entry per joined input, its title (or first h1, or name) linked
  // to its start.
  void write_toc(std::FILE* out, bool strip) const;

  std::size_t size() const { return inputs_.size(); }
  const JoinedInput& input(std::size_t index) const { return inputs_[index]; }
  // The joined input whose normalised absolute path is `path`, or nullptr.
  const JoinedInput* find(std::string_view path) const;
  // The id that `page`'s `id` has in the document: nullptr when the page has no such id, else the
  // new id, empty when the id stays.
  const std::string_view* document_id(const JoinedInput& page, std::string_view id) const;

 private:
  friend class PageScan;
  void note_id(JoinedInput& input, std::string_view id);
  void forget_ids(JoinedInput& input);
  std::uint32_t take_id(std::string& id);

  // What the table of ids holds of each id besides its text.
  struct IdOwner {
    std::size_t input;       // the first input that has it, or kMadeId for one made by assign_ids
    std::size_t last_clash;  // the last input in whose renamed it was put, or kNoInput
  };
  static constexpr std::size_t kMadeId = SIZE_MAX;
  static constexpr std::size_t kNoInput = SIZE_MAX;

  std::vector<JoinedInput> inputs_;
  TextTable paths_;                   // the joined inputs' paths, each once
  std::vector<std::size_t> by_path_;  // the first input of each of paths_
  TextStore text_;
  // Every id of the document, each kept once: an input's own, or one made by assign_ids.
  TextTable ids_;
  std::vector<IdOwner> owners_;  // by the number in ids_
};

// The second pass over one input: rewrites its kept tags' ids, id references and links into the
// joined pages.
class PageLinks {
 public:
  PageLinks(const JoinedPages& pages, std::size_t index)
      : pages_(pages), self_(pages.input(index)) {}

  // Writes the element that carries the input's start id, when it is a joined input.
  void write_start(std::FILE* out, bool strip) const;
  // The tag with its `id` (and the `name` of an `a` or `map`), `for`, `headers`, `usemap`,
  // `aria-*` id references and `href` rewritten: an href to a joined input becomes a fragment of
  // the document, a bare #fragment follows its page's prefix. Rewritten values and the unquoted
  // ids are written quoted, so that the filter's lowering keeps their case. Returns the tag itself
  // when nothing changes, else the rewritten copy (valid up to the next call). With `check`,
  // a link to a joined input whose fragment names none of its ids, and a bare #fragment (other
  // than "" and "top") that names none of the page's, are reported like a missing file.
  std::string_view rewrite_tag(common::BufferedWriter& out, const char* tag, std::size_t length,
                               std::string_view input_dir, LinkCheck* check);

 private:
  // The href's new value in `value_out`; false when it stays.
  bool rewrite_href(common::BufferedWriter& out, std::string_view value, std::string_view input_dir,
                    LinkCheck* check, std::string& value_out) const;
  bool rewrite_fragment(const JoinedInput& target, std::string_view fragment,
                        std::string& value_out) const;

  const JoinedPages& pages_;
  const JoinedInput& self_;
  std::string tag_;  // the rewritten tag
};

}  // namespace pagrel

#endif  // PAGREL_PAGE_LINKS_H_
