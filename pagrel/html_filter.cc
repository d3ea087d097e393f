#include "pagrel/html_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/file.h"
#include "pagrel/page_links.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

namespace {

// Text between tags: written as it is, or without its CR and LF bytes in strip mode.
void write_text(common::BufferedWriter& out, const char* begin, const char* end, bool strip) {
  if (!strip) {
    out.append(begin, static_cast<std::size_t>(end - begin));
    return;
  }
  const char* run = begin;
  for (const char* p = begin; p < end; ++p) {
    if (is_line_end(*p)) {
      out.append(run, static_cast<std::size_t>(p - run));
      run = p + 1;
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || is_line_end(c);
}

// Where a link attribute's value stands in a tag.
struct LinkValue {
  bool named = false;  // the attribute occurs: a name, blanks and '='
  const char* name_end = nullptr;
  const char* begin = nullptr;  // the value; nullptr when it is neither quoted nor a plain word
  std::size_t length = 0;
  char quote = '\0';  // its quote character; '\0' for an unquoted value
  LinkKind kind = LinkKind::kUrl;
};

// The link attributes of one tag, in the order they stand. The entries past `count` are left
// uninitialised: this is made for every kept tag.
struct TagLinks {
  struct Found {
    const char* name_end;
    const char* begin;
    std::size_t length;
    char quote;
    LinkKind kind;
  };
  Found links[kMaxTagLinks];
  std::size_t count = 0;
};

// The value that follows a link attribute's '=' (blanks skipped) in a tag whose text ends at
// `text_end`: a quoted value up to its closing quote, or an unquoted one running to the next blank
// or the tag's '>' (a '/' before the '>' is part of it, and so is a quote after its first
// character, as browsers read it). An unquoted value must be non-empty; a zero byte ends the text.
LinkValue attribute_value(const char* name_end, const char* text_end) {
  LinkValue v;
  v.named = true;
  v.name_end = name_end;
  const char* q = name_end;
  while (is_blank(*q)) ++q;
  ++q;  // the '='
  while (is_blank(*q)) ++q;
  if (q >= text_end) return v;
  if (*q == '\'' || *q == '"') {
    const char* close = find_byte(q + 1, text_end, *q);
    if (close != nullptr) {
      v.begin = q + 1;
      v.length = static_cast<std::size_t>(close - v.begin);
      v.quote = *q;
    }
    return v;
  }
  const char* e = q;
  // A quote after the first character belongs to the value, as browsers read it.
  while (e < text_end && !is_blank(*e) && *e != '>') ++e;
  if (e > q && e < text_end && (is_blank(*e) || *e == '>')) {
    v.begin = q;
    v.length = static_cast<std::size_t>(e - q);
  }
  return v;
}

// Whether the letters of `attr` stand at `p` (lowered as they are compared) followed by blanks
// and '='. `p` is inside a tag, whose final '>' ends the comparison.
bool names_attribute(const char* p, const LinkAttribute& attr) {
  for (std::size_t k = 1; k < attr.length; ++k) {
    if (ascii_lower(p[k]) != attr.name[k]) return false;
  }
  const char* q = p + attr.length;
  while (is_blank(*q)) ++q;
  return *q == '=';
}

// Lowers a kept tag outside its quoted values and finds its link attributes, in one pass. A link
// attribute is a whole name outside quoted values, after a blank or '/', followed by '=' (blanks
// allowed around it). A bare substring search would take "src" in "data-src" or in a quoted
// title. An unquoted value of a link attribute keeps its case: it names a file. Attribute names
// are looked for only before a zero byte in the tag, the rest is lowered all the same.
constexpr ByteSet link_initials() {
  ByteSet set{};
  for (const LinkAttribute* attr = link_attribute_table; attr->name != nullptr; ++attr) {
    set[static_cast<unsigned char>(attr->name[0])] = true;
  }
  return set;
}

// The first letters of the link attributes' names.
constexpr ByteSet kLinkInitials = link_initials();

// The link attribute whose name stands at `p`, or nullptr.
const LinkAttribute* link_attribute_at(const char* p) {
  for (const LinkAttribute* attr = link_attribute_table; attr->name != nullptr; ++attr) {
    if (*p == attr->name[0] && names_attribute(p, *attr)) return attr;
  }
  return nullptr;
}

TagLinks lower_and_find_links(char* tag, std::size_t length) {
  static_assert(std::size(link_attribute_table) <= 32, "one bit for each link attribute");
  TagLinks found;
  std::uint32_t seen = 0;  // the link attributes met so far, one bit each
  const char* text_end = tag + strnlen(tag, length);
  char* end = tag + length;
  for (char* p = tag; p < end; ++p) {
    char c = *p;
    if (c == '\'' || c == '"') {
      // A quoted value stands as it is, up to its closing quote or the end of the tag.
      auto* close =
          static_cast<char*>(std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)));
      if (close == nullptr) break;
      p = close;
      continue;
    }
    c = ascii_lower(c);
    *p = c;
    if (!kLinkInitials[static_cast<unsigned char>(c)] || p >= text_end || p == tag ||
        !(is_blank(p[-1]) || p[-1] == '/')) {
      continue;
    }
    const LinkAttribute* attr = link_attribute_at(p);
    if (attr == nullptr) continue;
    LinkValue value = attribute_value(p + attr->length, text_end);
    value.kind = attr->kind;
    // Of an attribute given twice, browsers use the first: a later one stays as written.
    auto bit = std::uint32_t{1} << (attr - link_attribute_table);
    bool first = (seen & bit) == 0;
    seen |= bit;
    if (first && value.begin != nullptr && found.count < kMaxTagLinks) {
      found.links[found.count++] = {value.name_end, value.begin, value.length, value.quote,
                                    value.kind};
    }
    // The letters of the name are lowered as the walk goes on; an unquoted value is passed
    // over as it stands.
    if (value.begin != nullptr && value.quote == '\0') {
      for (char* n = p + 1; n < p + attr->length; ++n) *n = ascii_lower(*n);
      p = const_cast<char*>(value.begin + value.length) - 1;
    }
  }
  return found;
}

}  // namespace

bool link_target_path(std::string_view input_dir, const char* value, std::size_t value_len,
                      PathBuffer& target) {
  if (input_dir.size() + value_len >= target.size()) return false;
  std::memcpy(target.data(), input_dir.data(), input_dir.size());
  std::size_t n = input_dir.size();
  for (std::size_t i = 0; i < value_len && value[i] != '?' && value[i] != '#'; ++i) {
    char c = value[i];
    if (c == '%' && i + 2 < value_len) {
      int high = hex_digit(value[i + 1]);
      int low = hex_digit(value[i + 2]);
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    target[n++] = c;
  }
  target[n] = '\0';
  normalize_path(target.data());
  return true;
}

namespace {

// Reports the link `value` when the file it names from `input_dir` does not exist.
void check_target(common::BufferedWriter& out, std::string_view input_dir, const char* value,
                  std::size_t value_len, LinkCheck& check) {
  if (value_len == 0 || value[0] == '#') return;
  PathBuffer target;
  struct stat st;
  if (!link_target_path(input_dir, value, value_len, target) || stat(target.data(), &st) == 0) {
    return;
  }
  out.flush();
  std::fprintf(check.err, "Link target not found: \"%.*s\" in \"%s\"\n",
               static_cast<int>(value_len), value, check.input_name);
  ++check.missing;
}

// The relative form, from the output's directory, of the link `value` read from `input_dir`.
// False when the link stays as it is: a scheme or drive, a path that would not fit its buffer,
// or no input directory.
bool relative_link(std::string_view input_dir, const char* value, std::size_t value_len,
                   PathBuffer& path) {
  bool absolute = value_len > 1 && std::memchr(value + 1, ':', value_len - 1);
  std::size_t dir_len = input_dir.size();
  if (absolute || dir_len == 0 || dir_len + value_len >= kPathBufferSize) return false;
  std::memcpy(path.data(), input_dir.data(), dir_len);
  std::memcpy(path.data() + dir_len, value, value_len);
  path[dir_len + value_len] = '\0';
  normalize_path(path.data());
  return make_relative(path.data(), path.size());
}

// Writes one link of a srcset or of CSS, rewritten when it can be. CSS's url(#id) names a part
// of the document itself and stays as it is, as does an empty link.
void write_inner_link(common::BufferedWriter& out, const char* value, std::size_t len,
                      const Links& links) {
  PathBuffer path;
  if (len == 0 || value[0] == '#' || !relative_link(links.dir, value, len, path)) {
    out.append(value, len);
    return;
  }
  if (links.check != nullptr) check_target(out, links.dir, value, len, *links.check);
  out.append(path.data(), std::strlen(path.data()));
}

// A srcset: candidates parted by commas, each a link (which ends at a blank, or at commas that
// end the candidate) and its descriptors.
void write_srcset(common::BufferedWriter& out, const char* p, const char* end, const Links& links) {
  while (p < end) {
    const char* run = p;
    while (p < end && (is_blank(*p) || *p == ',')) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    const char* url = p;
    while (p < end && !is_blank(*p)) ++p;
    const char* url_end = p;
    while (url_end > url && url_end[-1] == ',') --url_end;
    write_inner_link(out, url, static_cast<std::size_t>(url_end - url), links);
    out.append(url_end, static_cast<std::size_t>(p - url_end));
    if (url_end < p) continue;
    run = p;
    while (p < end && *p != ',') ++p;
    out.append(run, static_cast<std::size_t>(p - run));
  }
}

// The link of a url( or @import that opens at `p`: a quoted string, or for url( the bytes up to
// its ')' without blanks around. Returns its end, or nullptr when there is none.
const char* css_link(const char* p, const char* end, bool url, const char** begin) {
  while (p < end && is_blank(*p)) ++p;
  if (p < end && (*p == '"' || *p == '\'')) {
    *begin = p + 1;
    return find_byte(p + 1, end, *p);
  }
  if (!url) return nullptr;
  *begin = p;
  const char* close = find_byte(p, end, ')');
  if (close == nullptr) return nullptr;
  while (close > p && is_blank(close[-1])) --close;
  return close;
}

}  // namespace

void write_css(common::BufferedWriter& out, const char* p, const char* end, const Links& links) {
  const char* written = p;
  while (p < end) {
    // Links open only at a u or an @.
    while (p < end && (*p | 0x20) != 'u' && *p != '@') ++p;
    if (p == end) break;
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    bool url = starts_with_lower(rest, "url(");
    if (!url && !starts_with_lower(rest, "@import")) {
      ++p;
      continue;
    }
    const char* begin = nullptr;
    const char* link_end = css_link(p + (url ? 4 : 7), end, url, &begin);
    if (link_end == nullptr) {
      ++p;
      continue;
    }
    out.append(written, static_cast<std::size_t>(begin - written));
    write_inner_link(out, begin, static_cast<std::size_t>(link_end - begin), links);
    written = p = link_end;
  }
  out.append(written, static_cast<std::size_t>(end - written));
}

bool find_attribute(const char* tag, std::size_t length, std::string_view name, const char** value,
                    std::size_t* value_length) {
  const char* text_end = tag + strnlen(tag, length);
  const LinkAttribute attr{name.data(), name.size()};
  for (const char* p = tag + 1; p < text_end; ++p) {
    if (*p == '\'' || *p == '"') {
      const char* close = find_byte(p + 1, text_end, *p);
      if (close == nullptr) return false;
      p = close;
      continue;
    }
    if (ascii_lower(*p) != name[0] || !(is_blank(p[-1]) || p[-1] == '/') ||
        !names_attribute(p, attr)) {
      continue;
    }
    LinkValue found = attribute_value(p + name.size(), text_end);
    if (found.begin == nullptr) return false;
    *value = found.begin;
    *value_length = found.length;
    return true;
  }
  return false;
}

void StyleText::add(common::BufferedWriter& out, const char* begin, const char* end, bool strip,
                    const Links& links) {
  for (const char* p = begin; p < end; ++p) {
    if (strip && is_line_end(*p)) continue;
    if (len_ == data_.size()) {
      std::size_t cut = len_;
      while (cut > 0 && data_[cut - 1] != '}' && data_[cut - 1] != ';') --cut;
      write_part(out, cut > 0 ? cut : len_, links);
    }
    data_[len_++] = *p;
  }
}

void StyleText::write_part(common::BufferedWriter& out, std::size_t count, const Links& links) {
  write_css(out, data_.data(), data_.data() + count, links);
  std::memmove(data_.data(), data_.data() + count, len_ - count);
  len_ -= count;
}

namespace {

// Writes a kept tag, lowered outside quotes, with every link in its link attributes rewritten
// when it is relative. A link that cannot be rewritten (a scheme or drive, a path that would not
// fit its buffer) stays as it is.
void write_kept_tag(common::BufferedWriter& out, char* tag, std::size_t length,
                    const Links& links) {
  TagLinks found = lower_and_find_links(tag, length);
  const char* written = tag;
  for (std::size_t i = 0; i < found.count; ++i) {
    const TagLinks::Found& link = found.links[i];
    const char* value_end = link.begin + link.length;
    if (link.kind != LinkKind::kUrl) {
      out.append(written, static_cast<std::size_t>(link.begin - written));
      if (link.kind == LinkKind::kSrcset) {
        write_srcset(out, link.begin, value_end, links);
      } else {
        write_css(out, link.begin, value_end, links);
      }
      written = value_end;
      continue;
    }
    PathBuffer path;
    bool fragment = links.fragments_stay && link.length > 0 && link.begin[0] == '#';
    if (fragment || !relative_link(links.dir, link.begin, link.length, path)) continue;
    if (links.check != nullptr) check_target(out, links.dir, link.begin, link.length, *links.check);
    // Whatever stood between the name and the value becomes a single '='.
    out.append(written, static_cast<std::size_t>(link.name_end - written));
    out.put('=');
    if (link.quote != '\0') out.put(link.quote);
    out.append(path.data(), std::strlen(path.data()));
    written = value_end;
  }
  out.append(written, static_cast<std::size_t>(tag + length - written));
}

}  // namespace

namespace {

// The bytes that end an element name; a zero byte ends the text.
constexpr ByteSet kNameEnds = byte_set(std::string_view(" >\r\n\0", 5));

constexpr std::array<std::size_t, std::size(tag_table) - 1> tag_name_lengths() {
  std::array<std::size_t, std::size(tag_table) - 1> lengths{};
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    lengths[k] = std::char_traits<char>::length(tag_table[k].name);
  }
  return lengths;
}

// The lengths of the names of `tag_table`.
constexpr auto kTagNameLengths = tag_name_lengths();

constexpr ByteSet tag_initials() {
  ByteSet set{};
  for (std::size_t k = 0; tag_table[k].name != nullptr; ++k) {
    auto first = static_cast<unsigned char>(tag_table[k].name[0]);
    set[first] = true;
    if (first >= 'a' && first <= 'z') set[first - 'a' + 'A'] = true;
  }
  return set;
}

// The first letters of the names of `tag_table`, in either case: most tags have none of them.
constexpr ByteSet kTagInitials = tag_initials();

// The entry of `tag_table` that the tag's element name equals, or nullptr.
const TagEntry* tag_entry(const char* tag) {
  const char* p = tag;
  while (*p == '/' || *p == '<' || *p == ' ' || is_line_end(*p)) ++p;
  if (!kTagInitials[static_cast<unsigned char>(*p)]) return nullptr;
  const char* name = p;
  while (!kNameEnds[static_cast<unsigned char>(*p)]) ++p;
  if (*p == '\0') return nullptr;
  auto len = static_cast<std::size_t>(p - name);
  // The table's names are in lower case.
  for (std::size_t k = 0; tag_table[k].name != nullptr; ++k) {
    if (equals_lower({name, len}, {tag_table[k].name, kTagNameLengths[k]})) return &tag_table[k];
  }
  return nullptr;
}

}  // namespace

int tag_class(const char* tag) {
  const TagEntry* entry = tag_entry(tag);
  return entry != nullptr ? entry->tag_class : 0;
}

bool is_anchor_tag(const char* tag) {
  const TagEntry* entry = tag_entry(tag);
  return entry != nullptr && std::strcmp(entry->name, "a") == 0;
}

void write_tag(common::BufferedWriter& out, char* tag, std::size_t length,
               std::string_view input_dir, bool* skipping, LinkCheck* check, PageLinks* links) {
  switch (tag_class(tag)) {
    case TAG_TOGGLE_SKIP:
      *skipping = !*skipping;
      return;
    case TAG_DROP:
      if (links == nullptr || *skipping || !is_anchor_tag(tag)) return;
      [[fallthrough]];
    default:
      if (*skipping) return;
      if (links != nullptr) {
        std::string_view linked = links->rewrite_tag(out, tag, length, input_dir, check);
        if (linked.data() != tag) {
          // The rewritten copy stands in a buffer of the links', modifiable as the tag is.
          write_kept_tag(out, const_cast<char*>(linked.data()), linked.size(),
                         Links{input_dir, check, true});
          return;
        }
      }
      write_kept_tag(out, tag, length, Links{input_dir, check, links != nullptr});
  }
}

namespace {

// The filter as the tokenizer's sink: text, comments and raw text pass unchanged (outside a head
// section, and in strip mode without their CR and LF bytes, a script's apart, whose line ends
// end its // comments), and tags go through write_tag.
class FilterSink final : public TokenSink {
 public:
  FilterSink(std::FILE* out, std::string_view input_dir, bool strip, std::FILE* err,
             LinkCheck* check, PageLinks* links)
      : out_(out, storage_),
        dir_(input_dir),
        strip_(strip),
        err_(err),
        check_(check),
        links_(links) {}
  FilterSink(const FilterSink&) = delete;
  FilterSink& operator=(const FilterSink&) = delete;
  // Write errors are found on the stream afterwards, from its error flag.
  ~FilterSink() override { out_.flush(); }

  void text(const char* begin, const char* end) override {
    if (!skipping_) write_text(out_, begin, end, strip_);
  }
  void raw_text(RawKind kind, const char* begin, const char* end) override {
    if (skipping_) return;
    if (kind == RawKind::kStyle) {
      style_.add(out_, begin, end, strip_, Links{dir_, check_});
    } else {
      write_text(out_, begin, end, strip_ && kind != RawKind::kScript);
    }
  }
  void comment(const char* begin, const char* end) override { text(begin, end); }
  void tag(char* tag, std::size_t length) override {
    style_.flush(out_, Links{dir_, check_});
    write_tag(out_, tag, length, dir_, &skipping_, check_, links_);
  }

  // A tag longer than the buffer cannot be lowered or have its link rewritten, but its name is
  // at the start of the buffer: it is passed on unchanged, or left out whole when it is a tag
  // that is left out.
  bool long_tag(char* tag, std::size_t length) override {
    style_.flush(out_, Links{dir_, check_});
    out_.flush();
    std::fputs("Tag buffer overflown\n", err_);
    int tag_kind = tag_class(tag);
    long_head_tag_ = tag_kind == TAG_TOGGLE_SKIP;
    // With the joined pages' links, anchors are kept as other tags are.
    if (tag_kind == TAG_DROP && links_ != nullptr && is_anchor_tag(tag)) tag_kind = 0;
    bool kept = tag_kind == 0 && !skipping_;
    if (kept) out_.append(tag, length);
    return kept;
  }
  void long_tag_rest(const char* begin, const char* end) override {
    out_.append(begin, static_cast<std::size_t>(end - begin));
  }
  void long_tag_end(bool closed) override {
    if (closed && long_head_tag_) skipping_ = !skipping_;
  }

 private:
  OutputStorage storage_;
  common::BufferedWriter out_;
  StyleText style_;
  const std::string_view dir_;
  const bool strip_;
  std::FILE* const err_;
  LinkCheck* const check_;
  PageLinks* const links_;
  bool skipping_ = false;
  bool long_head_tag_ = false;  // the long tag is a head tag: its '>' inverts skipping
};

}  // namespace

void filter_html_stream(std::FILE* in, std::FILE* out, const char* input_dir, bool strip,
                        std::size_t block_size, std::FILE* err, LinkCheck* check,
                        PageLinks* links) {
  std::array<char, kReadBlockSize> block;
  block_size = std::clamp<std::size_t>(block_size, 1, block.size());
  FilterSink sink(out, input_dir, strip, err, check, links);
  HtmlTokenizer tokenizer(sink, strip);
  // A read error ends the input as its end would.
  while (std::size_t got = std::fread(block.data(), 1, block_size, in)) {
    tokenizer.feed(block.data(), block.data() + got);
  }
  tokenizer.finish();
}

namespace {

// Reads the input `fd` (whose status is `st`) to its end through the filter. A regular file is
// read up to the size it has, which saves the read that would find its end; one that says it is
// empty (as files of /proc do) is read until a read finds nothing. False after a read error.
bool filter_fd(int fd, const struct stat& st, std::FILE* out, const char* input_dir, bool strip,
               std::FILE* err, LinkCheck* check, PageLinks* links) {
  std::array<char, kReadBlockSize> block;
  FilterSink sink(out, input_dir, strip, err, check, links);
  HtmlTokenizer tokenizer(sink, strip);
  off_t left = S_ISREG(st.st_mode) && st.st_size > 0 ? st.st_size : -1;
  bool ok = true;
  while (left != 0) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    tokenizer.feed(block.data(), block.data() + got);
    if (left > 0) left = got >= left ? 0 : left - got;
  }
  tokenizer.finish();
  return ok;
}

}  // namespace

int filter_html_file(std::FILE* out, const char* name, bool strip, std::FILE* err,
                     int* missing_links, const struct stat* output, PageLinks* links) {
  common::UniqueFd in(open(name, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in.is_open() || fstat(in.get(), &st) != 0) {
    std::fputs("File not found\n", err);
    return 0;
  }
  // Copying a file into itself while writing would never reach its end. An -o output is checked
  // before the run; this catches standard output redirected onto an input.
  struct stat out_st;
  if (output == nullptr && fstat(fileno(out), &out_st) == 0) output = &out_st;
  if (output != nullptr && S_ISREG(st.st_mode) && st.st_dev == output->st_dev &&
      st.st_ino == output->st_ino) {
    std::fputs("Input file is the output file, skipped\n", err);
    return 0;
  }
  PathBuffer dir;
  input_directory(name, dir);
  LinkCheck check{name, err};
  if (links != nullptr) links->write_start(out, strip);
  bool read_whole = filter_fd(in.get(), st, out, dir.data(), strip, err,
                              missing_links != nullptr ? &check : nullptr, links);
  if (missing_links != nullptr) *missing_links += check.missing;
  // A read error (a directory, a failing device) ends the input early: what was read is kept,
  // but the input does not count as copied.
  if (!read_whole) {
    std::fputs("Unable to read the input file\n", err);
    return 0;
  }
  return 1;
}

}  // namespace pagrel
