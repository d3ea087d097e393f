#include "pagrel/head_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pagrel/ascii.h"
#include "pagrel/html_filter.h"
#include "pagrel/html_tokenizer.h"

namespace pagrel {

namespace {

// Where `word` (lower case) first stands in [p, end), ASCII case ignored, or nullptr.
const char* find_word(const char* p, const char* end, std::string_view word) {
  for (; static_cast<std::size_t>(end - p) >= word.size(); ++p) {
    if (starts_with_lower({p, word.size()}, word)) return p;
  }
  return nullptr;
}

// Whether the element name of a tag, right after its '<', is `name` (lower case).
bool named(const char* tag, std::size_t length, std::string_view name) {
  if (length < name.size() + 2 || !starts_with_lower({tag + 1, name.size()}, name)) return false;
  char after = tag[1 + name.size()];
  return is_tag_blank(after) || after == '/' || after == '>';
}

// A character set's name, as it may be written into the generated head: letters, digits and
// "-_.:", at most 63 of them. Anything else declares no usable set.
bool charset_name(const char* value, std::size_t length, std::array<char, 64>& charset) {
  if (length == 0 || length >= charset.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = value[i];
    bool ok = (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z') ||
              std::strchr("-_.:", c) != nullptr;
    if (!ok) return false;
    charset[i] = c;
  }
  charset[length] = '\0';
  return true;
}

// The character set a meta tag declares: its charset attribute, or the charset= of the content
// of an http-equiv one.
bool meta_charset(const char* tag, std::size_t length, std::array<char, 64>& charset) {
  const char* value = nullptr;
  std::size_t value_len = 0;
  if (find_attribute(tag, length, "charset", &value, &value_len)) {
    return charset_name(value, value_len, charset);
  }
  if (!find_attribute(tag, length, "content", &value, &value_len)) return false;
  const char* at = find_word(value, value + value_len, "charset=");
  if (at == nullptr) return false;
  const char* begin = at + 8;
  const char* end = begin;
  while (end < value + value_len && *end != ';' && *end != ' ') ++end;
  return charset_name(begin, static_cast<std::size_t>(end - begin), charset);
}

// 64-bit FNV-1a: held stylesheets are told apart by their folder and content.
std::uint64_t fnv1a(std::uint64_t hash, const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  }
  return hash;
}

constexpr std::uint64_t kFnvBasis = 14695981039346656037ULL;

// The sink of the first pass over one input: it follows the head section as the filter does and
// keeps what the generated head needs. Reading stops once the head has ended or the body begun.
class HeadSink : public TokenSink {
 public:
  HeadSink(HeadPass& pass, const char* name, std::string_view dir)
      : pass_(pass), out_(pass.sheets(), storage_), dir_(dir), check_{name, pass.err()} {}
  ~HeadSink() override {
    out_.flush();
    if (pass_.missing_links() != nullptr) *pass_.missing_links() += check_.missing;
  }

  bool done() const { return done_; }
  const HeadPass::Found& found() const { return found_; }

  void text(const char*, const char*) override {}
  void comment(const char*, const char*) override {}
  void raw_text(RawKind kind, const char* begin, const char* end) override {
    if (!in_style_ || kind != RawKind::kStyle) return;
    style_hash_ = fnv1a(style_hash_, begin, end);
    style_.add(out_, begin, end, pass_.strip(), links());
  }
  void tag(char* tag, std::size_t length) override;
  bool long_tag(char* tag, std::size_t) override {
    long_head_tag_ = tag_class(tag) == TAG_TOGGLE_SKIP;
    return false;
  }
  void long_tag_rest(const char*, const char*) override {}
  void long_tag_end(bool closed) override {
    if (closed && long_head_tag_) toggle_head();
  }

 private:
  Links links() { return Links{dir_, pass_.missing_links() != nullptr ? &check_ : nullptr}; }
  void toggle_head() {
    in_head_ = !in_head_;
    if (!in_head_) done_ = true;
  }
  void head_tag(char* tag, std::size_t length);
  void keep_link(char* tag, std::size_t length);
  void end_style(char* tag, std::size_t length);
  void write_kept(char* tag, std::size_t length) {
    bool skipping = false;
    write_tag(out_, tag, length, dir_, &skipping, links().check);
  }

  HeadPass& pass_;
  OutputStorage storage_;
  common::BufferedWriter out_;
  std::string_view dir_;
  LinkCheck check_;
  HeadPass::Found found_;
  bool in_head_ = false;
  bool done_ = false;
  bool long_head_tag_ = false;
  bool in_style_ = false;
  StyleText style_;
  std::uint64_t style_hash_ = kFnvBasis;
  off_t style_start_ = 0;
};

void HeadSink::tag(char* tag, std::size_t length) {
  if (in_style_) {
    end_style(tag, length);  // raw text ends only at its own end tag
    return;
  }
  if (done_) return;
  if (tag_class(tag) == TAG_TOGGLE_SKIP) {
    toggle_head();
    return;
  }
  if (length > 9 && tag[1] == '!' && starts_with_lower({tag + 2, 7}, "doctype")) {
    found_.doctype = true;
  }
  if (named(tag, length, "body")) done_ = true;
  if (in_head_) head_tag(tag, length);
}

void HeadSink::head_tag(char* tag, std::size_t length) {
  if (named(tag, length, "meta")) {
    std::array<char, 64> charset{};
    if (found_.charset[0] == '\0' && meta_charset(tag, length, charset)) found_.charset = charset;
  } else if (named(tag, length, "link")) {
    keep_link(tag, length);
  } else if (named(tag, length, "style")) {
    out_.flush();
    style_start_ = ftello(pass_.sheets());
    write_kept(tag, length);
    in_style_ = true;
    // The same content read from another folder names other files.
    style_hash_ = fnv1a(kFnvBasis, dir_.data(), dir_.data() + dir_.size());
  }
}

// A link to a stylesheet is kept once for each target it names.
void HeadSink::keep_link(char* tag, std::size_t length) {
  const char* rel = nullptr;
  std::size_t rel_len = 0;
  const char* href = nullptr;
  std::size_t href_len = 0;
  if (!find_attribute(tag, length, "rel", &rel, &rel_len) ||
      find_word(rel, rel + rel_len, "stylesheet") == nullptr ||
      !find_attribute(tag, length, "href", &href, &href_len) || href_len == 0 ||
      dir_.size() + href_len >= kPathBufferSize) {
    return;
  }
  PathBuffer key;
  bool absolute = href_len > 1 && std::memchr(href + 1, ':', href_len - 1) != nullptr;
  std::size_t n = absolute ? 0 : dir_.size();
  std::memcpy(key.data(), dir_.data(), n);
  std::memcpy(key.data() + n, href, href_len);
  key[n + href_len] = '\0';
  if (!absolute) normalize_path(key.data());
  if (pass_.seen_before(key.data())) return;
  write_kept(tag, length);
  if (!pass_.strip()) out_.put('\n');
}

// The end of a held stylesheet: kept, or taken back when the same content was kept before.
void HeadSink::end_style(char* tag, std::size_t length) {
  in_style_ = false;
  style_.flush(out_, links());
  write_kept(tag, length);
  PathBuffer key;
  std::snprintf(key.data(), key.size(), "<style> %016llx",
                static_cast<unsigned long long>(style_hash_));
  if (pass_.seen_before(key.data())) {
    out_.flush();
    std::fflush(pass_.sheets());
    if (ftruncate(fileno(pass_.sheets()), style_start_) == 0) {
      fseeko(pass_.sheets(), style_start_, SEEK_SET);
    }
    return;
  }
  if (!pass_.strip()) out_.put('\n');
}

}  // namespace

HeadPass::HeadPass(bool strip, std::FILE* err, int* missing_links)
    : strip_(strip), err_(err), missing_links_(missing_links), sheets_(std::tmpfile()) {}

bool HeadPass::seen_before(const char* key) {
  for (std::size_t k = 0; k < key_count_; ++k) {
    if (std::strcmp(keys_[k].data(), key) == 0) return true;
  }
  if (key_count_ < keys_.size()) {
    std::snprintf(keys_[key_count_].data(), keys_[key_count_].size(), "%s", key);
    ++key_count_;
  }
  return false;
}

void HeadPass::note_charset(const char* charset) {
  if (charset[0] == '\0') return;
  if (charset_[0] == '\0') {
    std::snprintf(charset_.data(), charset_.size(), "%s", charset);
    return;
  }
  if (strcasecmp(charset_.data(), charset) != 0) charsets_differ_ = true;
}

void HeadPass::read_input(const char* name) {
  common::UniqueFd in(open(name, O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) return;
  PathBuffer dir;
  input_directory(name, dir);
  HeadPass::Found found;
  {
    HeadSink sink(*this, name, dir.data());
    HtmlTokenizer tokenizer(sink, strip_);
    // Heads are short: small blocks, so that the rest of a page is mostly not read here.
    std::array<char, 4096> block;
    while (!sink.done()) {
      ssize_t got = read(in.get(), block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Fed in slices, so that the rest of the block is not read once the head has ended.
      constexpr std::ptrdiff_t kSlice = 1024;
      for (const char* p = block.data(); p < block.data() + got && !sink.done(); p += kSlice) {
        tokenizer.feed(p, p + std::min(kSlice, block.data() + got - p));
      }
    }
    tokenizer.finish();
    found = sink.found();
  }
  inputs_read_ = true;
  all_doctype_ = all_doctype_ && found.doctype;
  note_charset(found.charset.data());
}

void HeadPass::write_head(std::FILE* out, const char* title) {
  const char* nl = strip_ ? "" : "\n";
  if (inputs_read_ && all_doctype_) std::fprintf(out, "<!DOCTYPE html>%s", nl);
  std::fprintf(out, "<html>%s<head>%s", nl, nl);
  if (!charsets_differ_ && charset_[0] != '\0') {
    std::fprintf(out, "<meta charset=\"%s\">%s", charset_.data(), nl);
  }
  std::fprintf(out, "<title>%s</title>%s", title, nl);
  std::fflush(sheets_.get());
  std::rewind(sheets_.get());
  std::array<char, 16 * 1024> block;
  while (std::size_t got = std::fread(block.data(), 1, block.size(), sheets_.get())) {
    std::fwrite(block.data(), 1, got, out);
  }
  std::fprintf(out, "</head>%s<body>%s", nl, nl);
}

}  // namespace pagrel
