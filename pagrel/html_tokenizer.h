// Markup read as a browser's tokenizer reads it, in one pass over blocks of bytes, with a fixed
// tag buffer and no tree: text, tags, comments and the raw text of script, style, title and
// textarea elements are told apart and handed to a TokenSink. The HTML filter is one sink; a
// pass that only looks at the inputs' heads is another.
#ifndef PAGREL_HTML_TOKENIZER_H_
#define PAGREL_HTML_TOKENIZER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pagrel {

// Most characters a tag may have before its '>', the '<' included.
inline constexpr std::size_t kTagMaxChars = 1024;
// Room for the longest tag, its '>' and a terminating zero.
using TagBuffer = std::array<char, kTagMaxChars + 2>;

// The elements whose content is not markup: it runs unchanged up to the element's own end tag.
enum class RawKind : std::uint8_t {
  kNone,
  kScript,  // its line ends matter: a // comment ends at one
  kStyle,   // a style sheet
  kText,    // title and textarea: text in which no tag is recognised
};

// Where the tokenizer stands inside a tag, as a browser's tokenizer tracks it: a quote opens a
// value only where an attribute value may begin, and inside it '<' and '>' are characters.
enum class TagPart : std::uint8_t {
  kName,           // the element name
  kBeforeAttr,     // between attributes
  kAttrName,       // an attribute's name
  kAfterAttrName,  // blanks after a name, before '=' or the next name
  kBeforeValue,    // after '=': a quote here opens a quoted value
  kQuoted,         // inside a quoted value
  kUnquoted,       // inside an unquoted value: a quote is one of its characters
  kBang,           // after "<!"
  kBangDash,       // after "<!-"
  kBogus,          // "<!..." or "<?...": runs to the first '>', quotes or not
  kComment,        // "<!--" complete: the tag is a comment
};

// What the tokenizer hands on. Pieces of text, raw text and comments come as they are found,
// possibly split across the blocks of the input.
class TokenSink {
 public:
  virtual ~TokenSink() = default;
  // Text between tags, a '<' or "</" that opens no tag included.
  virtual void text(const char* begin, const char* end) = 0;
  // The content of a raw-text element of `kind`.
  virtual void raw_text(RawKind kind, const char* begin, const char* end) = 0;
  // A piece of a comment, from its "<!--" through its "-->".
  virtual void comment(const char* begin, const char* end) = 0;
  // A complete tag of `length` characters, from '<' through '>', followed by a zero byte; the
  // sink may change it in place.
  virtual void tag(char* tag, std::size_t length) = 0;
  // A tag reached a byte past kTagMaxChars characters before its '>': `tag` holds its first
  // kTagMaxChars characters, zero-terminated. Returns whether its rest is wanted: the pieces then
  // come through long_tag_rest, its closing '>' included.
  virtual bool long_tag(char* tag, std::size_t length) = 0;
  virtual void long_tag_rest(const char* begin, const char* end) = 0;
  // The long tag has ended, at its '>' (`closed`) or cut short by a '<' or the end of input.
  virtual void long_tag_end(bool closed) = 0;
};

struct RawEntry;

class HtmlTokenizer {
 public:
  // With `strip`, CR and LF bytes are left out of the tags collected (they still separate the
  // tag's words); everything else reaches the sink as it stands.
  HtmlTokenizer(TokenSink& sink, bool strip) : sink_(sink), strip_(strip) {}

  // Reads the next block of the input.
  void feed(const char* p, const char* end);
  // The input has ended: a '<' that was waiting for its next byte is text, and a comment or a
  // raw-text element still open is closed, so that what follows the input is not swallowed by
  // it. A tag still being collected is dropped.
  void finish();

 private:
  enum class State : std::uint8_t {
    kText,
    kOpen,       // after a '<' in text: the next byte decides whether it opens a tag
    kOpenSlash,  // after "</"
    kTag,        // collecting a tag in the tag buffer
    kComment,
    kRawText,
    kLongTag,  // the rest of a tag that outgrew the buffer
  };

  const char* pass_text(const char* p, const char* end);
  const char* pass_open(const char* p, const char* end);
  const char* plain_tag(const char* p, const char* end);
  const char* collect_tag(const char* p, const char* end);
  const char* scan_tag(const char* p, const char* limit);
  const char* pass_long_tag(const char* p, const char* end);
  const char* pass_comment(const char* p, const char* end);
  const char* pass_raw_text(const char* p, const char* end);
  const char* match_raw_end(const char* p, const char* end);
  void start_tag(const char* opening, std::size_t length, TagPart part);
  void end_tag();
  void enter_content(const RawEntry* raw);
  void begin_long_tag();
  void step(char c);
  // Hands `bytes` on as text: a '<' that opened no tag.
  void text_of(std::string_view bytes) { sink_.text(bytes.data(), bytes.data() + bytes.size()); }

  TokenSink& sink_;
  const bool strip_;
  State state_ = State::kText;
  TagPart part_ = TagPart::kName;
  char quote_ = '\0';
  TagBuffer tag_;
  std::size_t tag_len_ = 0;
  bool long_wanted_ = false;
  const RawEntry* long_raw_ = nullptr;  // the raw-text element the long tag opens, if any
  std::size_t comment_dashes_ = 0;      // the '-' bytes right before where the comment stands
  RawKind raw_ = RawKind::kNone;
  const char* raw_name_ = "";
  std::size_t raw_name_len_ = 0;
  std::array<char, 16> raw_held_{};  // the start of what may be the raw text's end tag
  std::size_t raw_held_len_ = 0;
};

}  // namespace pagrel

#endif  // PAGREL_HTML_TOKENIZER_H_
