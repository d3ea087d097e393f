#include "pagrel/page_links.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/file.h"
#include "pagrel/ascii.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

namespace {

// The element name of a tag from '<' through '>', and whether it is an end tag. Empty for a tag
// that is neither a start nor an end tag (<!...>, <?...>, </>).
struct TagName {
  std::string_view name;
  bool closing = false;
};

TagName tag_name(const char* tag, std::size_t length) {
  const char* end = tag + length - 1;  // the '>'
  const char* p = tag + 1;
  TagName result;
  if (p < end && *p == '/') {
    result.closing = true;
    ++p;
  }
  if (p >= end || !is_ascii_letter(*p)) return {};
  const char* begin = p;
  while (p < end && !is_tag_blank(*p) && *p != '/') ++p;
  result.name = {begin, static_cast<std::size_t>(p - begin)};
  return result;
}

// One attribute of a start tag, as browsers split them: its name, and its value with where the
// value's text (quotes included) begins and ends.
struct TagAttribute {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
  char quote = '\0';  // '\0' for an unquoted value
  const char* text_begin = nullptr;
  const char* text_end = nullptr;
};

// Calls `use(attribute)` for each attribute of the start tag [tag, tag + length), up to one whose
// quoted value does not close before the tag's '>'.
template <typename Use>
void for_each_attribute(const char* tag, std::size_t length, Use&& use) {
  const char* end = tag + length - 1;  // the '>'
  const char* p = tag + 1;
  while (p < end && !is_tag_blank(*p) && *p != '/') ++p;
  while (true) {
    while (p < end && (is_tag_blank(*p) || *p == '/')) ++p;
    if (p >= end) return;
    TagAttribute attr;
    const char* name = p++;  // a first '=' belongs to the name
    while (p < end && !is_tag_blank(*p) && *p != '/' && *p != '=') ++p;
    attr.name = {name, static_cast<std::size_t>(p - name)};
    const char* q = p;
    while (q < end && is_tag_blank(*q)) ++q;
    if (q < end && *q == '=') {
      ++q;
      while (q < end && is_tag_blank(*q)) ++q;
      attr.has_value = true;
      attr.text_begin = q;
      if (q < end && (*q == '"' || *q == '\'')) {
        const auto* close =
            static_cast<const char*>(std::memchr(q + 1, *q, static_cast<std::size_t>(end - q - 1)));
        if (close == nullptr) return;
        attr.quote = *q;
        attr.value = {q + 1, static_cast<std::size_t>(close - q - 1)};
        p = close + 1;
      } else {
        p = q;
        while (p < end && !is_tag_blank(*p)) ++p;
        attr.value = {q, static_cast<std::size_t>(p - q)};
      }
      attr.text_end = p;
    }
    use(attr);
  }
}

// What an attribute's value is to the joined pages.
enum class IdRole { kId, kIdList, kFragment, kHref };

struct IdAttribute {
  std::string_view name;
  IdRole role;
};

// The attributes that carry or name ids; `name` only on `a` and `map` elements.
constexpr IdAttribute kIdAttributes[] = {
    {"id", IdRole::kId},
    {"name", IdRole::kId},
    {"href", IdRole::kHref},
    {"usemap", IdRole::kFragment},
    {"for", IdRole::kIdList},
    {"headers", IdRole::kIdList},
    {"aria-activedescendant", IdRole::kIdList},
    {"aria-controls", IdRole::kIdList},
    {"aria-describedby", IdRole::kIdList},
    {"aria-details", IdRole::kIdList},
    {"aria-errormessage", IdRole::kIdList},
    {"aria-flowto", IdRole::kIdList},
    {"aria-labelledby", IdRole::kIdList},
    {"aria-owns", IdRole::kIdList},
};
constexpr std::size_t kNameAttribute = 1;

// The first letters of the names of kIdAttributes, in both cases.
constexpr std::array<bool, 256> id_attribute_initials() {
  std::array<bool, 256> set{};
  for (const IdAttribute& attr : kIdAttributes) {
    set[static_cast<unsigned char>(attr.name[0])] = true;
    set[static_cast<unsigned char>(attr.name[0] - 'a' + 'A')] = true;
  }
  return set;
}
constexpr std::array<bool, 256> kIdAttributeInitials = id_attribute_initials();

// The index in kIdAttributes of the attribute `attribute` of an `element`, or -1.
int id_attribute(std::string_view element, std::string_view attribute) {
  if (attribute.empty() || !kIdAttributeInitials[static_cast<unsigned char>(attribute[0])]) {
    return -1;
  }
  for (std::size_t k = 0; k < std::size(kIdAttributes); ++k) {
    if (!equals_lower(attribute, kIdAttributes[k].name)) continue;
    if (k == kNameAttribute && !equals_lower(element, "a") && !equals_lower(element, "map")) {
      return -1;
    }
    return static_cast<int>(k);
  }
  return -1;
}

// A fragment with its %XX escapes decoded, as browsers decode it when the fragment as written
// names no element.
std::string percent_decoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
    int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      result += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

// An id written as a fragment: bytes that would end the attribute, start an escape or are no
// part of a URL are escaped.
void append_fragment(std::string& out, std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '#';
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f || std::strchr("\"'<>`%#", c) != nullptr) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

// Appends text to a heading, blanks folded into one space, up to kHeadingMaxBytes.
void append_heading(std::string& heading, const char* begin, const char* end) {
  for (const char* p = begin; p < end && heading.size() < kHeadingMaxBytes; ++p) {
    if (!is_tag_blank(*p)) {
      heading += *p;
    } else if (!heading.empty() && heading.back() != ' ') {
      heading += ' ';
    }
  }
}

// A heading without its trailing blank, and not cut inside a UTF-8 sequence or a character
// reference.
std::string finished_heading(std::string heading) {
  if (heading.size() >= kHeadingMaxBytes) {
    // The last UTF-8 sequence: its lead byte tells how many bytes it needs.
    std::size_t lead = heading.size();
    while (lead > 0 && heading.size() - lead < 4 &&
           (static_cast<unsigned char>(heading[lead - 1]) & 0xC0) == 0x80) {
      --lead;
    }
    if (lead > 0) {
      auto byte = static_cast<unsigned char>(heading[lead - 1]);
      std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (heading.size() - lead + 1 < needs) heading.resize(lead - 1);
    }
    std::size_t amp = heading.rfind('&');
    if (amp != std::string::npos && heading.find(';', amp) == std::string::npos) {
      heading.resize(amp);
    }
  }
  while (!heading.empty() && heading.back() == ' ') heading.pop_back();
  return heading;
}

// A text written as HTML text.
// With `references`, an '&' is written as it is: the text is HTML text already, whose character
// references mean there what they meant where the text was found. A '<' or '>' is always
// escaped, so that no text of an input (a title's raw text, the pieces of an h1) becomes markup.
void write_escaped(std::FILE* out, std::string_view text, bool references = false) {
  for (char c : text) {
    if (c == '&' && !references) {
      std::fputs("&amp;", out);
    } else if (c == '<') {
      std::fputs("&lt;", out);
    } else if (c == '>') {
      std::fputs("&gt;", out);
    } else {
      std::putc(c, out);
    }
  }
}

// The normalised absolute path of the input `name`, as a link to it is resolved; false when it
// does not fit.
bool input_path(const char* name, PathBuffer& path) {
  std::size_t len = std::strlen(name);
  std::string_view base = name[0] == '/' ? "" : link_base.working_dir.data();
  if (base.size() + len >= path.size()) return false;
  std::memcpy(path.data(), base.data(), base.size());
  std::memcpy(path.data() + base.size(), name, len + 1);
  normalize_path(path.data());
  return true;
}

// The start id made from an input's path below the folder of every joined input.
std::string start_id_base(std::string_view relative) {
  std::string id;
  for (char c : relative) {
    bool kept = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                c == '/';
    id += kept ? c : '_';
  }
  return id.empty() ? "page" : id;
}

// What document_id gives for an id that stays.
constexpr std::string_view kSameId;

}  // namespace

std::string_view TextStore::keep(std::string_view text) {
  if (used_ + text.size() > kBlockSize) {
    // A text longer than a block has one of its own; the next starts a new block.
    bool own = text.size() > kBlockSize;
    blocks_.push_back(std::make_unique<char[]>(own ? text.size() : kBlockSize));
    used_ = own ? kBlockSize : 0;
    if (own) {
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return {blocks_.back().get(), text.size()};
    }
  }
  char* kept = blocks_.back().get() + used_;
  used_ += text.size();
  std::memcpy(kept, text.data(), text.size());
  return {kept, text.size()};
}

void JoinedPages::note_id(JoinedInput& input, std::string_view id) {
  if (id.empty()) return;
  bool added = false;
  std::uint32_t number =
      ids_.insert(id, added, [&](std::string_view text) { return text_.keep(text); });
  if (added) owners_.push_back({input.index, kNoInput});
  if (added || number == TextTable::kNone) return;
  IdOwner& owner = owners_[number];
  if (owner.input != input.index && owner.last_clash != input.index) {
    owner.last_clash = input.index;
    input.renamed.emplace_back(number, TextTable::kNone);
  }
}

// An input that could not be read to its end is no joined input: its ids are none of the
// document's. They are the last in the table, since the inputs are read one after the other.
void JoinedPages::forget_ids(JoinedInput& input) {
  std::size_t kept = owners_.size();
  while (kept > 0 && owners_[kept - 1].input == input.index) --kept;
  owners_.resize(kept);
  ids_.truncate(kept);
  input.renamed.clear();
}

void PageScan::tag(char* tag, std::size_t length) {
  bool in_head = in_head_;
  if (tag_class(tag) == TAG_TOGGLE_SKIP) in_head_ = !in_head_;
  TagName name = tag_name(tag, length);
  if (name.name.empty()) return;
  if (name.closing) {
    if ((capture_ == Capture::kTitle && equals_lower(name.name, "title")) ||
        (capture_ == Capture::kH1 && equals_lower(name.name, "h1"))) {
      capture_ = Capture::kNone;
    }
    return;
  }
  if (capture_ == Capture::kNone && !title_seen_ && equals_lower(name.name, "title")) {
    capture_ = Capture::kTitle;
    title_seen_ = true;
  } else if (capture_ == Capture::kNone && !in_head && !h1_seen_ && equals_lower(name.name, "h1")) {
    capture_ = Capture::kH1;
    h1_seen_ = true;
  }
  if (in_head) return;
  unsigned seen = 0;
  for_each_attribute(tag, length, [&](const TagAttribute& attr) {
    int k = attr.has_value ? id_attribute(name.name, attr.name) : -1;
    // Only the first of two equal attributes counts, as in browsers.
    if (k < 0 || kIdAttributes[k].role != IdRole::kId || (seen & (1u << k)) != 0) return;
    seen |= 1u << k;
    pages_.note_id(input_, attr.value);
  });
}

void PageScan::text(const char* begin, const char* end) {
  if (capture_ == Capture::kH1) append_heading(input_.h1, begin, end);
}

void PageScan::raw_text(RawKind kind, const char* begin, const char* end) {
  if (capture_ == Capture::kTitle && kind == RawKind::kText) {
    append_heading(input_.title, begin, end);
  }
}

bool PageScan::long_tag(char* tag, std::size_t) {
  long_head_tag_ = tag_class(tag) == TAG_TOGGLE_SKIP;
  return false;
}

void PageScan::long_tag_end(bool closed) {
  if (closed && long_head_tag_) in_head_ = !in_head_;
}

void JoinedPages::add(const char* name, bool strip) {
  common::File in(std::fopen(name, "rb"));
  add_stream(name, in.get(), strip);
}

void JoinedPages::add_stream(const char* name, std::FILE* in, bool strip) {
  JoinedInput& input = inputs_.emplace_back();
  input.index = inputs_.size() - 1;
  input.name = name;
  PathBuffer path;
  if (in == nullptr || !input_path(name, path)) return;
  PageScan scan(*this, input);
  HtmlTokenizer tokenizer(scan, strip);
  std::array<char, kReadBlockSize> block;
  while (std::size_t got = std::fread(block.data(), 1, block.size(), in)) {
    tokenizer.feed(block.data(), block.data() + got);
  }
  tokenizer.finish();
  if (std::ferror(in)) {
    forget_ids(input);
    return;
  }
  input.joined = true;
  input.path = path.data();
  input.title = finished_heading(std::move(input.title));
  input.h1 = finished_heading(std::move(input.h1));
  bool added = false;
  paths_.insert(text_.keep(input.path), added);
  if (added) by_path_.push_back(input.index);
}

// Appends "~2", "~3" ... to the id made in `id` until it is none of the document's, and keeps it
// as the document's.
std::uint32_t JoinedPages::take_id(std::string& id) {
  std::size_t base = id.size();
  auto keep = [&](std::string_view text) { return text_.keep(text); };
  bool added = false;
  std::uint32_t number = ids_.insert(id, added, keep);
  for (int n = 2; !added && number != TextTable::kNone; ++n) {
    id.resize(base);
    id += '~';
    id += std::to_string(n);
    number = ids_.insert(id, added, keep);
  }
  if (added) owners_.push_back({kMadeId, kNoInput});
  return number;
}

void JoinedPages::assign_ids() {
  // Room for every id to be made, so that the table is not rebuilt while they are.
  std::size_t made = ids_.size() + inputs_.size();
  for (const JoinedInput& input : inputs_) made += input.renamed.size();
  ids_.reserve(made);
  owners_.reserve(made);
  std::string_view common;
  bool first = true;
  for (const JoinedInput& input : inputs_) {
    if (!input.joined) continue;
    std::string_view dir(input.path.data(), input.path.rfind('/') + 1);
    if (first) common = dir;
    first = false;
    std::size_t shared = 0;
    while (shared < common.size() && shared < dir.size() && common[shared] == dir[shared]) ++shared;
    common = common.substr(0, common.substr(0, shared).rfind('/') + 1);
  }
  for (JoinedInput& input : inputs_) {
    if (!input.joined) continue;
    input.start_id = start_id_base(std::string_view(input.path).substr(common.size()));
    take_id(input.start_id);
  }
  std::string id_made;
  for (JoinedInput& input : inputs_) {
    for (auto& [id, made] : input.renamed) {
      id_made.assign(input.start_id).append(1, ':').append(ids_.text(id));
      made = take_id(id_made);
    }
    std::sort(input.renamed.begin(), input.renamed.end());
  }
}

const std::string_view* JoinedPages::document_id(const JoinedInput& page,
                                                 std::string_view id) const {
  std::uint32_t number = ids_.find(id);
  if (number == TextTable::kNone) return nullptr;
  if (owners_[number].input == page.index) return &kSameId;
  auto renamed = std::lower_bound(page.renamed.begin(), page.renamed.end(),
                                  std::pair<std::uint32_t, std::uint32_t>(number, 0));
  if (renamed == page.renamed.end() || renamed->first != number) return nullptr;
  return renamed->second == TextTable::kNone ? &kSameId : &ids_.text(renamed->second);
}

void JoinedPages::write_toc(std::FILE* out, bool strip) const {
  const char* line_end = strip ? "" : "\n";
  std::fprintf(out, "<nav><ul>%s", line_end);
  for (const JoinedInput& input : inputs_) {
    if (!input.joined) continue;
    std::fprintf(out, "<li><a href=\"#%s\">", input.start_id.c_str());
    if (!input.title.empty()) {
      write_escaped(out, input.title, true);
    } else if (!input.h1.empty()) {
      write_escaped(out, input.h1, true);
    } else {
      write_escaped(out, input.name);
    }
    std::fprintf(out, "</a></li>%s", line_end);
  }
  std::fprintf(out, "</ul></nav>%s", line_end);
}

const JoinedInput* JoinedPages::find(std::string_view path) const {
  std::uint32_t number = paths_.find(path);
  return number != TextTable::kNone ? &inputs_[by_path_[number]] : nullptr;
}

namespace {

// The id a fragment names in `page`, as document_id gives it: the fragment as written, else with
// its escapes decoded.
const std::string_view* fragment_id(const JoinedPages& pages, const JoinedInput& page,
                                    std::string_view fragment) {
  const std::string_view* id = pages.document_id(page, fragment);
  if (id == nullptr && fragment.find('%') != std::string_view::npos) {
    id = pages.document_id(page, percent_decoded(fragment));
  }
  return id;
}

// A list of ids, blanks between them kept; true when one of them changes.
bool rewrite_id_list(const JoinedPages& pages, const JoinedInput& page, std::string_view list,
                     std::string& out) {
  bool changed = false;
  for (std::size_t i = 0; i < list.size();) {
    if (is_tag_blank(list[i])) {
      out += list[i++];
      continue;
    }
    std::size_t j = i;
    while (j < list.size() && !is_tag_blank(list[j])) ++j;
    std::string_view token = list.substr(i, j - i);
    const std::string_view* id = pages.document_id(page, token);
    changed = changed || (id != nullptr && !id->empty());
    out += id != nullptr && !id->empty() ? *id : token;
    i = j;
  }
  return changed;
}

bool has_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

void report_missing(common::BufferedWriter& out, std::string_view value, LinkCheck* check) {
  if (check == nullptr) return;
  out.flush();
  std::fprintf(check->err, "Link target not found: \"%.*s\" in \"%s\"\n",
               static_cast<int>(value.size()), value.data(), check->input_name);
  ++check->missing;
}

}  // namespace

bool PageLinks::rewrite_fragment(const JoinedInput& target, std::string_view fragment,
                                 std::string& value_out) const {
  const std::string_view* id = fragment_id(pages_, target, fragment);
  if (id == nullptr) return false;
  if (id->empty()) {
    value_out = "#";
    value_out += fragment;
  } else {
    value_out.clear();
    append_fragment(value_out, *id);
  }
  return true;
}

bool PageLinks::rewrite_href(common::BufferedWriter& out, std::string_view value,
                             std::string_view input_dir, LinkCheck* check,
                             std::string& value_out) const {
  if (value.empty()) return false;
  if (value[0] == '#') {
    std::string_view fragment = value.substr(1);
    if (!rewrite_fragment(self_, fragment, value_out)) {
      // "#" and "#top" lead to the top of the page without an element.
      if (!fragment.empty() && !equals_lower(fragment, "top")) report_missing(out, value, check);
      return false;
    }
    return value_out != value;
  }
  if (value.find(':', 1) != std::string_view::npos) return false;  // a scheme, a drive
  std::size_t path_end = std::min(value.find('?'), value.find('#'));
  const JoinedInput* page = &self_;
  if (path_end != 0) {
    PathBuffer target;
    if (!link_target_path(input_dir, value.data(), value.size(), target)) return false;
    page = pages_.find(target.data());
    if (page == nullptr) return false;
  }
  std::size_t hash = value.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : value.substr(hash + 1);
  if (!fragment.empty() && rewrite_fragment(*page, fragment, value_out)) return true;
  // A fragment that the page does not have leads to the page's start.
  if (!fragment.empty()) report_missing(out, value, check);
  value_out = "#" + page->start_id;
  return true;
}

std::string_view PageLinks::rewrite_tag(common::BufferedWriter& out, const char* tag,
                                        std::size_t length, std::string_view input_dir,
                                        LinkCheck* check) {
  TagName name = tag_name(tag, length);
  if (name.name.empty() || name.closing) return {tag, length};
  tag_.clear();
  const char* copied = tag;  // the tag's text up to here is in tag_
  unsigned seen = 0;
  std::string value;
  for_each_attribute(tag, length, [&](const TagAttribute& attr) {
    int k = attr.has_value ? id_attribute(name.name, attr.name) : -1;
    if (k < 0 || (seen & (1u << k)) != 0) return;
    seen |= 1u << k;
    IdRole role = kIdAttributes[k].role;
    value.clear();
    bool changed = false;
    if (role == IdRole::kId) {
      const std::string_view* id = pages_.document_id(self_, attr.value);
      changed = id != nullptr && !id->empty();
      if (changed) value = *id;
    } else if (role == IdRole::kIdList) {
      changed = rewrite_id_list(pages_, self_, attr.value, value);
    } else if (role == IdRole::kFragment) {
      changed = !attr.value.empty() && attr.value[0] == '#' &&
                rewrite_fragment(self_, attr.value.substr(1), value) && value != attr.value;
    } else {
      changed = rewrite_href(out, attr.value, input_dir, check, value);
    }
    // An unquoted id would be lowered with the rest of the tag: it is quoted.
    bool quoted = attr.quote == '\0' && role != IdRole::kHref && has_upper(attr.value);
    if (!changed && !quoted) return;
    if (!changed) value = attr.value;
    char quote = attr.quote != '\0' ? attr.quote : '"';
    if (value.find(quote) != std::string::npos) quote = quote == '"' ? '\'' : '"';
    if (value.find(quote) != std::string::npos) return;
    tag_.append(copied, attr.text_begin);
    tag_ += quote;
    tag_ += value;
    tag_ += quote;
    copied = attr.text_end;
  });
  if (copied == tag) return {tag, length};
  tag_.append(copied, tag + length);
  return tag_;
}

void PageLinks::write_start(std::FILE* out, bool strip) const {
  if (self_.joined)
    std::fprintf(out, "<div id=\"%s\"></div>%s", self_.start_id.c_str(), strip ? "" : "\n");
}

}  // namespace pagrel
