#include "pagrel/html_tokenizer.h"

#include <algorithm>
#include <cstring>

#include "pagrel/ascii.h"

namespace pagrel {

struct RawEntry {
  const char* name;
  std::size_t length;
  RawKind kind;
};

namespace {

// The elements whose content runs unchanged up to their own end tag.
constexpr RawEntry raw_text_table[] = {
    {"script", 6, RawKind::kScript},
    {"style", 5, RawKind::kStyle},
    {"title", 5, RawKind::kText},
    {"textarea", 8, RawKind::kText},
};

// The raw-text element a start tag opens, or nullptr.
const RawEntry* raw_entry(const char* tag, std::size_t length) {
  // Every name of the table begins with s or t.
  char first = ascii_lower(length >= 2 ? tag[1] : '\0');
  if (tag[0] != '<' || (first != 's' && first != 't')) return nullptr;
  std::size_t end = 1;
  while (end < length && !is_tag_blank(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  std::size_t name_len = end - 1;
  for (const RawEntry& entry : raw_text_table) {
    if (equals_lower({tag + 1, name_len}, {entry.name, entry.length})) return &entry;
  }
  return nullptr;
}

}  // namespace

void HtmlTokenizer::feed(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case State::kText:
        p = pass_text(p, end);
        break;
      case State::kOpen:
      case State::kOpenSlash:
        p = pass_open(p, end);
        break;
      case State::kTag:
        p = collect_tag(p, end);
        break;
      case State::kComment:
        p = pass_comment(p, end);
        break;
      case State::kRawText:
        p = pass_raw_text(p, end);
        break;
      case State::kLongTag:
        p = pass_long_tag(p, end);
        break;
    }
  }
}

void HtmlTokenizer::finish() {
  switch (state_) {
    case State::kOpen:
      text_of("<");
      break;
    case State::kOpenSlash:
      text_of("</");
      break;
    case State::kComment: {
      constexpr std::string_view close = "-->";
      sink_.comment(close.data(), close.data() + close.size());
    } break;
    case State::kRawText: {
      if (raw_held_len_ > 0)
        sink_.raw_text(raw_, raw_held_.data(), raw_held_.data() + raw_held_len_);
      // The element's end tag, as if the input had it.
      tag_len_ = 0;
      for (const char* c = "</"; *c != '\0'; ++c) tag_[tag_len_++] = *c;
      std::memcpy(tag_.data() + tag_len_, raw_name_, raw_name_len_);
      tag_len_ += raw_name_len_;
      tag_[tag_len_++] = '>';
      tag_[tag_len_] = '\0';
      sink_.tag(tag_.data(), tag_len_);
      break;
    }
    case State::kLongTag:
      sink_.long_tag_end(false);
      break;
    case State::kText:
    case State::kTag:  // a tag cut short by the end of input is dropped
      break;
  }
  state_ = State::kText;
  raw_held_len_ = 0;
}

// Text up to the next '<'. The common case, a '<' before a letter in the same block, goes
// straight on to the tag and, once that has ended, to the text after it.
const char* HtmlTokenizer::pass_text(const char* p, const char* end) {
  while (state_ == State::kText && p < end) {
    // Tags often follow one another with no text between.
    const char* lt = *p == '<' ? p : find_byte(p, end, '<');
    const char* stop = lt != nullptr ? lt : end;
    if (stop > p) sink_.text(p, stop);
    if (lt == nullptr) return end;
    state_ = State::kOpen;
    if (end - lt >= 3 && lt[1] == '/' && is_ascii_letter(lt[2])) {
      start_tag("</", 2, TagPart::kName);
      p = plain_tag(lt + 2, end);
    } else if (lt + 1 < end && is_ascii_letter(lt[1])) {
      start_tag("<", 1, TagPart::kName);
      p = plain_tag(lt + 1, end);
    } else {
      return lt + 1;
    }
    if (state_ == State::kTag) p = collect_tag(p, end);
  }
  return p;
}

namespace {

// The bytes after which a tag's part may matter: quotes, the tag's ends and line ends.
constexpr ByteSet kTagTurns = byte_set("\"'<>\r\n");

// Whether the quote at `q`, in a tag that begins at `tag_begin` and holds no quote before it but
// those of values already passed, opens a value, as the walk through the tag's parts would find:
// it follows a name and '=' directly, the name follows a blank, and no '=' stands before that
// blank (which would make the name an unquoted value).
constexpr ByteSet kNotInName = byte_set(" \t\f\r\n/=\"'<");

bool opens_value(const char* tag_begin, const char* q) {
  if (q[-1] != '=') return false;
  const char* n = q - 1;
  while (n > tag_begin && !kNotInName[static_cast<unsigned char>(n[-1])]) --n;
  if (n == q - 1 || n == tag_begin || !is_tag_blank(n[-1])) return false;
  const char* before = n - 1;
  while (before > tag_begin && is_tag_blank(*before)) --before;
  return *before != '=';
}

}  // namespace

// Most tags are plain: no quote but those of values written name="value", no line end (in strip
// mode, none inside those values either), and found
// whole in the block. Such a tag ends at the first '>' outside those values, and needs no walk
// through its parts. Returns `p` when the tag is not such a one.
const char* HtmlTokenizer::plain_tag(const char* p, const char* end) {
  const char* limit = p + std::min(kTagMaxChars - tag_len_, static_cast<std::size_t>(end - p));
  const char* tag_begin = p - tag_len_;  // the '<', still in the block
  const char* q = p;
  for (;;) {
    while (q < limit && !kTagTurns[static_cast<unsigned char>(*q)]) ++q;
    if (q == limit) return p;
    if (*q == '>') break;
    if ((*q != '"' && *q != '\'') || !opens_value(tag_begin, q)) return p;
    const char* close = find_byte(q + 1, limit, *q);
    if (close == nullptr || (strip_ && std::find_if(q + 1, close, is_line_end) != close)) return p;
    q = close + 1;
  }
  std::memcpy(tag_.data() + tag_len_, p, static_cast<std::size_t>(q - p));
  tag_len_ += static_cast<std::size_t>(q - p);
  end_tag();
  return q + 1;
}

// The byte after a '<' (or "</") in text: a letter, '!' or '?' (after "</" a letter) opens a tag;
// anything else makes the '<' text, and that byte is read again as text.
const char* HtmlTokenizer::pass_open(const char* p, const char* /*end*/) {
  char c = *p;
  if (state_ == State::kOpenSlash) {
    if (is_ascii_letter(c)) {
      start_tag("</", 2, TagPart::kName);
      return p;
    }
    text_of("</");
    state_ = State::kText;
    return p;
  }
  if (is_ascii_letter(c)) {
    start_tag("<", 1, TagPart::kName);
    return p;
  }
  switch (c) {
    case '!':
      start_tag("<!", 2, TagPart::kBang);
      return p + 1;
    case '?':
      start_tag("<?", 2, TagPart::kBogus);
      return p + 1;
    case '/':
      state_ = State::kOpenSlash;
      return p + 1;
    default:
      text_of("<");
      state_ = State::kText;
      return p;
  }
}

void HtmlTokenizer::start_tag(const char* opening, std::size_t length, TagPart part) {
  std::memcpy(tag_.data(), opening, length);
  tag_len_ = length;
  part_ = part;
  quote_ = '\0';
  state_ = State::kTag;
}

// Moves the tag's part on by one byte, as a browser's tokenizer does.
inline void HtmlTokenizer::step(char c) {
  bool blank = is_tag_blank(c);
  switch (part_) {
    case TagPart::kName:
      if (blank || c == '/') part_ = TagPart::kBeforeAttr;
      break;
    case TagPart::kBeforeAttr:
      // A '=' here starts a name, as browsers read it.
      if (!blank && c != '/') part_ = TagPart::kAttrName;
      break;
    case TagPart::kAttrName:
      if (blank) part_ = TagPart::kAfterAttrName;
      if (c == '/') part_ = TagPart::kBeforeAttr;
      if (c == '=') part_ = TagPart::kBeforeValue;
      break;
    case TagPart::kAfterAttrName:
      if (c == '=') {
        part_ = TagPart::kBeforeValue;
      } else if (c == '/') {
        part_ = TagPart::kBeforeAttr;
      } else if (!blank) {
        part_ = TagPart::kAttrName;
      }
      break;
    case TagPart::kBeforeValue:
      if (c == '"' || c == '\'') {
        quote_ = c;
        part_ = TagPart::kQuoted;
      } else if (!blank) {
        part_ = TagPart::kUnquoted;
      }
      break;
    case TagPart::kQuoted:
      if (c == quote_) part_ = TagPart::kBeforeAttr;
      break;
    case TagPart::kUnquoted:
      if (blank) part_ = TagPart::kBeforeAttr;
      break;
    case TagPart::kBang:
      part_ = c == '-' ? TagPart::kBangDash : TagPart::kBogus;
      break;
    case TagPart::kBangDash:
      part_ = c == '-' ? TagPart::kComment : TagPart::kBogus;
      break;
    case TagPart::kBogus:
    case TagPart::kComment:
      break;
  }
}

namespace {

// The bytes that leave a tag's part as it is, in a run of them; no line end is among them, so
// that strip mode can stop at every one.
constexpr ByteSet run_of(TagPart part) {
  ByteSet set{};
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool blank = c == ' ' || c == '\t' || c == '\f';
    bool stop = c == '>' || c == '<' || is_line_end(c);
    switch (part) {
      case TagPart::kName:
      case TagPart::kUnquoted:
        set[b] = !stop && !blank && !(part == TagPart::kName && c == '/');
        break;
      case TagPart::kAttrName:
        set[b] = !stop && !blank && c != '/' && c != '=';
        break;
      case TagPart::kBeforeAttr:
        set[b] = blank || c == '/';
        break;
      case TagPart::kAfterAttrName:
      case TagPart::kBeforeValue:
        set[b] = blank;
        break;
      case TagPart::kBogus:
        set[b] = !stop;
        break;
      default:
        break;
    }
  }
  return set;
}

constexpr std::array<ByteSet, static_cast<std::size_t>(TagPart::kComment) + 1> kRuns = [] {
  std::array<ByteSet, static_cast<std::size_t>(TagPart::kComment) + 1> runs{};
  for (std::size_t k = 0; k < runs.size(); ++k) runs[k] = run_of(static_cast<TagPart>(k));
  return runs;
}();

}  // namespace

// Moves the tag's part over [p, limit) up to the first byte that ends or interrupts the tag: a
// '>' or '<' outside a quoted value, or a line end in strip mode; or just past the "<!--" that
// makes it a comment. Returns where it stopped. Runs of bytes that leave the part as it is are
// passed over in a tight loop, a quoted value with memchr.
const char* HtmlTokenizer::scan_tag(const char* p, const char* limit) {
  while (p < limit) {
    if (part_ == TagPart::kQuoted) {
      const char* close = find_byte(p, limit, quote_);
      const char* stop = close != nullptr ? close : limit;
      if (strip_) {
        const char* line_end = std::find_if(p, stop, is_line_end);
        if (line_end != stop) return line_end;
      }
      if (close == nullptr) return limit;
      part_ = TagPart::kBeforeAttr;
      p = close + 1;
      continue;
    }
    const ByteSet& run = kRuns[static_cast<std::size_t>(part_)];
    while (p < limit && run[static_cast<unsigned char>(*p)]) ++p;
    if (p == limit) break;
    char c = *p;
    if (c == '>' || c == '<' || (strip_ && is_line_end(c))) return p;
    step(c);
    ++p;
    if (part_ == TagPart::kComment) return p;
  }
  return p;
}

// Collects the tag up to its '>', a '<' outside quotes that throws it away, a full buffer or, in
// strip mode, a line end, which is left out.
const char* HtmlTokenizer::collect_tag(const char* p, const char* end) {
  const char* limit = p + std::min(kTagMaxChars - tag_len_, static_cast<std::size_t>(end - p));
  const char* stop = scan_tag(p, limit);
  std::memcpy(tag_.data() + tag_len_, p, static_cast<std::size_t>(stop - p));
  tag_len_ += static_cast<std::size_t>(stop - p);
  if (part_ == TagPart::kComment) {
    sink_.comment(tag_.data(), tag_.data() + tag_len_);
    comment_dashes_ = 2;  // "<!-->" is a whole comment
    state_ = State::kComment;
    return stop;
  }
  if (stop == end) return end;
  char c = *stop;
  if (part_ != TagPart::kQuoted && c == '>') {
    end_tag();
    return stop + 1;
  }
  if (part_ != TagPart::kQuoted && c == '<') {
    state_ = State::kOpen;
    return stop + 1;
  }
  // The full-buffer test comes first: a line end that meets a full buffer makes a long tag too.
  if (tag_len_ == kTagMaxChars) {
    begin_long_tag();
    return stop;
  }
  step(c);  // a line end in strip mode
  return stop + 1;
}

// The tag's '>' has come: the tag goes to the sink, and a raw-text element's content follows.
void HtmlTokenizer::end_tag() {
  tag_[tag_len_++] = '>';
  tag_[tag_len_] = '\0';
  // Every name of the raw-text table begins with s or t.
  char first = tag_[1] | 0x20;
  const RawEntry* raw = first == 's' || first == 't' ? raw_entry(tag_.data(), tag_len_) : nullptr;
  sink_.tag(tag_.data(), tag_len_);
  enter_content(raw);
}

// After a start tag: text, or the raw text of the element `raw`.
void HtmlTokenizer::enter_content(const RawEntry* raw) {
  state_ = State::kText;
  if (raw == nullptr) return;
  raw_ = raw->kind;
  raw_name_ = raw->name;
  raw_name_len_ = raw->length;
  raw_held_len_ = 0;
  state_ = State::kRawText;
}

void HtmlTokenizer::begin_long_tag() {
  tag_[tag_len_] = '\0';
  long_raw_ = raw_entry(tag_.data(), tag_len_);
  long_wanted_ = sink_.long_tag(tag_.data(), tag_len_);
  state_ = State::kLongTag;
}

// The rest of a long tag runs to its '>', or to a '<' that ends it as it ends any tag; quoted
// values are followed as in any tag.
const char* HtmlTokenizer::pass_long_tag(const char* p, const char* end) {
  const char* stop = scan_tag(p, end);
  if (long_wanted_ && stop > p) sink_.long_tag_rest(p, stop);
  if (stop == end) return end;
  char c = *stop;
  if (part_ != TagPart::kQuoted && c == '>') {
    if (long_wanted_) sink_.long_tag_rest(stop, stop + 1);
    sink_.long_tag_end(true);
    enter_content(long_raw_);
    return stop + 1;
  }
  if (part_ != TagPart::kQuoted && c == '<') {
    sink_.long_tag_end(false);
    state_ = State::kOpen;
    return stop + 1;
  }
  step(c);  // a line end in strip mode, left out
  return stop + 1;
}

// A comment runs to the first '>' right after two '-' (those of its "<!--" count).
const char* HtmlTokenizer::pass_comment(const char* p, const char* end) {
  const char* gt = find_byte(p, end, '>');
  const char* stop = gt != nullptr ? gt + 1 : end;
  sink_.comment(p, stop);
  const char* dashes_end = gt != nullptr ? gt : end;
  const char* d = dashes_end;
  while (d > p && d[-1] == '-') --d;
  std::size_t dashes = static_cast<std::size_t>(dashes_end - d);
  if (d == p) dashes += comment_dashes_;
  if (gt == nullptr) {
    comment_dashes_ = dashes;
    return end;
  }
  if (dashes >= 2) {
    state_ = State::kText;
  } else {
    comment_dashes_ = 0;
  }
  return stop;
}

// Raw text up to a '<' that may begin the element's end tag.
const char* HtmlTokenizer::pass_raw_text(const char* p, const char* end) {
  if (raw_held_len_ > 0) return match_raw_end(p, end);
  const char* lt = find_byte(p, end, '<');
  const char* stop = lt != nullptr ? lt : end;
  if (stop > p) sink_.raw_text(raw_, p, stop);
  if (lt == nullptr) return end;
  raw_held_[0] = '<';
  raw_held_len_ = 1;
  return lt + 1;
}

// Matches "</" and the element's name (ASCII case ignored) followed by a blank, '/' or '>'; the
// bytes matched are held back meanwhile. The end tag is then collected as any tag; anything else
// makes the held bytes raw text, and the byte that did not match is read again.
const char* HtmlTokenizer::match_raw_end(const char* p, const char* end) {
  std::size_t want = 2 + raw_name_len_;
  while (p < end && raw_held_len_ < want) {
    char expected = raw_held_len_ == 1 ? '/' : raw_name_[raw_held_len_ - 2];
    if (ascii_lower(*p) != expected) break;
    raw_held_[raw_held_len_++] = *p++;
  }
  if (p == end) return end;
  char c = *p;
  if (raw_held_len_ == want && (is_tag_blank(c) || c == '/' || c == '>')) {
    std::memcpy(tag_.data(), raw_held_.data(), raw_held_len_);
    tag_len_ = raw_held_len_;
    raw_held_len_ = 0;
    part_ = TagPart::kName;
    quote_ = '\0';
    state_ = State::kTag;
    return p;
  }
  sink_.raw_text(raw_, raw_held_.data(), raw_held_.data() + raw_held_len_);
  raw_held_len_ = 0;
  return p;
}

}  // namespace pagrel
