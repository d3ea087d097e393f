#include "pagrel/html_filter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/file.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

// Lowers `count` characters of `text` outside quotes. Works by length so that a stray zero
// byte inside a tag does not stop it.
void lower_span(char* text, std::size_t count) {
  char quote = '\0';
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else {
      text[i] = ascii_lower(c);
    }
  }
}

// Text between tags: written as it is, or without its CR and LF bytes in strip mode.
void write_text(OutputBuffer& out, const char* begin, const char* end, bool strip) {
  if (!strip) {
    out.write(begin, static_cast<std::size_t>(end - begin));
    return;
  }
  const char* run = begin;
  for (const char* p = begin; p < end; ++p) {
    if (is_line_end(*p)) {
      out.write(run, static_cast<std::size_t>(p - run));
      run = p + 1;
    }
  }
  out.write(run, static_cast<std::size_t>(end - run));
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || is_line_end(c);
}

// Where `attr` stands in `tag` as an attribute: a whole name outside quoted values, after a
// blank or '/', followed by '=' (blanks allowed around it). Returns the end of the name, or
// nullptr. A bare substring search would take "src" in "data-src" or in a quoted title, and the
// first quoted value after it could belong to another attribute: the tag would be rewritten
// around text that is no link.
const char* find_attribute(const char* tag, const LinkAttribute& attr) {
  char quote = '\0';
  for (const char* p = tag; *p != '\0'; ++p) {
    if (quote != '\0') {
      if (*p == quote) quote = '\0';
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (p > tag && (is_blank(p[-1]) || p[-1] == '/') &&
               std::strncmp(p, attr.name, attr.length) == 0) {
      const char* q = p + attr.length;
      while (is_blank(*q)) ++q;
      if (*q == '=') return p + attr.length;
    }
  }
  return nullptr;
}

// The quoted value right after a link attribute's name and its '='; nullptr when the value is
// not quoted or has no closing quote.
const char* attribute_value(const char* name_end, std::size_t* length) {
  const char* q = name_end;
  while (is_blank(*q)) ++q;
  ++q;  // the '='
  while (is_blank(*q)) ++q;
  if (*q != '\'' && *q != '"') return nullptr;
  return find_quoted_value(q, length);
}

// Writes a kept, lowered tag, the value of its first link attribute rewritten when it is
// relative. Any link that cannot be rewritten (no quoted value, a scheme or drive, a path that
// would not fit its buffer) leaves the tag as it is.
void write_with_link(OutputBuffer& out, const char* tag, std::size_t length,
                     const char* input_dir) {
  const char* name_end = nullptr;
  for (const LinkAttribute* attr = link_attribute_table; attr->name != nullptr; ++attr) {
    name_end = find_attribute(tag, *attr);
    if (name_end != nullptr) break;
  }
  std::size_t value_len = 0;
  const char* value = name_end ? attribute_value(name_end, &value_len) : nullptr;
  bool absolute = value != nullptr && value_len > 1 && std::memchr(value + 1, ':', value_len - 1);
  std::size_t dir_len = std::strlen(input_dir);
  if (value == nullptr || absolute || dir_len == 0 || dir_len + value_len >= kPathBufferSize) {
    out.write(tag, length);
    return;
  }

  PathBuffer link;
  std::memcpy(link.data(), input_dir, dir_len);
  std::memcpy(link.data() + dir_len, value, value_len);
  link[dir_len + value_len] = '\0';
  normalize_path(link.data());
  if (!make_relative(link.data(), link.size())) {
    out.write(tag, length);
    return;
  }

  const char* value_end = value + value_len;
  out.write(tag, static_cast<std::size_t>(name_end - tag));
  out.put('=');
  out.put(value[-1]);
  out.write(link.data(), std::strlen(link.data()));
  out.write(value_end, static_cast<std::size_t>(tag + length - value_end));
}

}  // namespace

int tag_class(const char* tag) {
  const char* p = tag;
  while (*p == '/' || *p == '<' || *p == ' ' || is_line_end(*p)) ++p;
  const char* name = p;
  while (*p != '\0' && *p != ' ' && *p != '>' && !is_line_end(*p)) ++p;
  if (*p == '\0') return 0;
  auto len = static_cast<std::size_t>(p - name);
  for (const TagEntry* entry = tag_table; entry->name != nullptr; ++entry) {
    if (std::strlen(entry->name) != len) continue;
    bool equal = true;
    for (std::size_t i = 0; i < len && equal; ++i) {
      equal = ascii_lower(name[i]) == ascii_lower(entry->name[i]);
    }
    if (equal) return entry->tag_class;
  }
  return 0;
}

void lower_outside_quotes(char* text) {
  lower_span(text, std::strlen(text));
}

const char* find_quoted_value(const char* text, std::size_t* length) {
  const char* open = std::strpbrk(text, "'\"");
  if (open == nullptr) return nullptr;
  const char* close = std::strchr(open + 1, *open);
  if (close == nullptr) return nullptr;
  *length = static_cast<std::size_t>(close - open - 1);
  return open + 1;
}

void OutputBuffer::write(const char* data, std::size_t count) {
  if (count > data_.size() - used_) {
    flush();
    if (count >= data_.size()) {
      std::fwrite(data, 1, count, stream_);
      return;
    }
  }
  std::memcpy(data_.data() + used_, data, count);
  used_ += count;
}

void OutputBuffer::flush() {
  if (used_ > 0) std::fwrite(data_.data(), 1, used_, stream_);
  used_ = 0;
}

void write_tag(OutputBuffer& out, char* tag, std::size_t length, const char* input_dir,
               bool* skipping) {
  switch (tag_class(tag)) {
    case TAG_TOGGLE_SKIP:
      *skipping = !*skipping;
      return;
    case TAG_DROP:
      return;
    default:
      if (*skipping) return;
      lower_span(tag, length);
      write_with_link(out, tag, length, input_dir);
  }
}

namespace {

// Where the byte loop stands.
enum class FilterState {
  kText,            // between tags
  kTag,             // collecting a tag in the tag buffer
  kLongTagKept,     // passing the rest of a tag that outgrew the buffer, unchanged
  kLongTagDropped,  // leaving out the rest of a tag that outgrew the buffer
};

}  // namespace

int filter_html_stream(std::FILE* in, std::FILE* out_stream, const char* input_dir, bool strip,
                       std::size_t block_size, std::FILE* err) {
  std::array<char, kReadBlockSize> block;
  block_size = std::clamp<std::size_t>(block_size, 1, block.size());
  TagBuffer tag;
  std::size_t tag_len = 0;
  FilterState state = FilterState::kText;
  bool skipping = false;
  bool long_head_tag = false;  // the long tag is a head tag: its '>' inverts skipping
  OutputBuffer out(out_stream);

  // A read error ends the input as its end would; a tag still being collected is dropped.
  while (std::size_t got = std::fread(block.data(), 1, block_size, in)) {
    const char* p = block.data();
    const char* end = p + got;
    while (p < end) {
      if (state == FilterState::kText) {
        const auto* lt =
            static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        const char* text_end = lt ? lt : end;
        if (!skipping) write_text(out, p, text_end, strip);
        if (lt == nullptr) break;
        p = lt + 1;
        tag[0] = '<';
        tag_len = 1;
        state = FilterState::kTag;
        continue;
      }
      if (state != FilterState::kTag) {
        // The rest of a long tag runs to its '>', or to a '<' that ends it as it ends any tag.
        const char* stop = p;
        while (stop < end && *stop != '<' && *stop != '>') ++stop;
        bool kept = state == FilterState::kLongTagKept;
        if (kept) write_text(out, p, stop, strip);
        if (stop == end) break;
        p = stop + 1;
        if (*stop == '<') {
          tag_len = 1;
          state = FilterState::kTag;
          continue;
        }
        if (kept) out.put('>');
        if (long_head_tag) skipping = !skipping;
        state = FilterState::kText;
        continue;
      }
      char c = *p++;
      if (c == '<') {
        // A new tag throws away what was collected, unwritten.
        tag_len = 1;
      } else if (c == '>') {
        tag[tag_len++] = '>';
        tag[tag_len] = '\0';
        write_tag(out, tag.data(), tag_len, input_dir, &skipping);
        state = FilterState::kText;
      } else if (tag_len == kTagMaxChars) {
        // A tag longer than the buffer cannot be lowered or have its link rewritten, but its
        // name is at the start of the buffer: it is passed on unchanged, or left out whole when
        // it is a tag that is left out. This byte belongs to its rest.
        out.flush();
        std::fputs("Tag buffer overflown\n", err);
        tag[tag_len] = '\0';
        int tag_kind = tag_class(tag.data());
        long_head_tag = tag_kind == TAG_TOGGLE_SKIP;
        if (tag_kind == 0 && !skipping) {
          out.write(tag.data(), tag_len);
          state = FilterState::kLongTagKept;
        } else {
          state = FilterState::kLongTagDropped;
        }
        --p;
      } else if (!(strip && is_line_end(c))) {
        tag[tag_len++] = c;
      }
    }
  }
  return 1;
}

namespace {

// True when both streams are the same regular file: copying a file into itself while writing
// would never reach its end. An -o output is checked before the run; this catches standard
// output redirected onto an input.
bool same_regular_file(std::FILE* a, std::FILE* b) {
  struct stat sa;
  struct stat sb;
  if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
  return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int filter_html_file(std::FILE* out, const char* name, bool strip, std::FILE* err) {
  common::File in(std::fopen(name, "rb"));
  if (!in) {
    std::fputs("File not found\n", err);
    return 0;
  }
  if (same_regular_file(in.get(), out)) {
    std::fputs("Input file is the output file, skipped\n", err);
    return 0;
  }
  PathBuffer dir;
  input_directory(name, dir);
  filter_html_stream(in.get(), out, dir.data(), strip, kReadBlockSize, err);
  // A read error (a directory, a failing device) ends the input early: what was read is kept,
  // but the input does not count as copied.
  if (std::ferror(in.get())) {
    std::fputs("Unable to read the input file\n", err);
    return 0;
  }
  return 1;
}

}  // namespace pagrel
