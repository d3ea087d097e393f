#include "kintor/reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/path.h"
#include "kintor/chars.h"
#include "kintor/kintor.h"

namespace kintor {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// What a line's first word announces. CHARMM reads a keyword from its first four letters, so
// any prefix of at least four letters of the full word counts.
enum Keyword { kNoKeyword, kSectionKeyword, kEndKeyword, kReturnKeyword, kUnmodelledKeyword };

struct KeywordName {
  std::string_view word;
  Keyword kind;
  Section section;
};

constexpr KeywordName kKeywords[] = {
    {"ATOMS", kSectionKeyword, kAtoms},
    {"BONDS", kSectionKeyword, kBonds},
    {"ANGLES", kSectionKeyword, kAngles},
    {"THETAS", kSectionKeyword, kAngles},
    {"DIHEDRALS", kSectionKeyword, kDihedrals},
    {"PHI", kSectionKeyword, kDihedrals},
    {"IMPROPERS", kSectionKeyword, kImpropers},
    {"IMPHI", kSectionKeyword, kImpropers},
    {"CMAP", kSectionKeyword, kCmap},
    {"NONBONDED", kSectionKeyword, kNonbonded},
    {"NBONDED", kSectionKeyword, kNonbonded},
    {"NBFIX", kSectionKeyword, kNbfix},
    {"HBONDS", kSectionKeyword, kHbond},
    {"END", kEndKeyword, kSectionCount},
    {"RETURN", kReturnKeyword, kSectionCount},
    // Sections of polarisable and other force fields that this set keeps as text.
    {"THOLE", kUnmodelledKeyword, kSectionCount},
    {"NBTHOLE", kUnmodelledKeyword, kSectionCount},
    {"ANISOTROPY", kUnmodelledKeyword, kSectionCount},
    {"EQUIVALENCE", kUnmodelledKeyword, kSectionCount},
    {"VOLUMES", kUnmodelledKeyword, kSectionCount},
};

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `word`, read in upper case, begins `full` (which is in upper case).
bool starts_upper(std::string_view full, std::string_view word) {
  if (word.size() > full.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (upper(word[i]) != full[i]) return false;
  }
  return true;
}

bool equals_upper(std::string_view word, std::string_view full) {
  return word.size() == full.size() && starts_upper(full, word);
}

// For each letter, the keywords that begin with it, as indexes into kKeywords, and the letters
// that follow it in them: most lines begin with an atom type that no keyword begins like, and
// are told apart by their first two letters at once.
struct Initials {
  std::array<std::array<std::uint8_t, 4>, 26> index{};
  std::array<std::uint8_t, 26> count{};
  std::array<std::uint32_t, 26> second{};  // bit i: some keyword goes on with 'A' + i
};

constexpr Initials kInitials = [] {
  Initials initials;
  for (size_t k = 0; k < std::size(kKeywords); ++k) {
    const int letter = kKeywords[k].word[0] - 'A';
    initials.index[letter][initials.count[letter]++] = static_cast<std::uint8_t>(k);
    initials.second[letter] |= std::uint32_t{1} << (kKeywords[k].word[1] - 'A');
  }
  return initials;
}();

// Every keyword has three letters at least, so a shorter word is none.
constexpr size_t kShortestKeyword = 3;
static_assert(std::all_of(std::begin(kKeywords), std::end(kKeywords),
                          [](const KeywordName& k) { return k.word.size() >= kShortestKeyword; }));

const KeywordName* find_keyword(std::string_view word) {
  if (word.size() < kShortestKeyword) return nullptr;
  const unsigned letter = static_cast<unsigned char>(upper(word[0])) - 'A';
  const unsigned second = static_cast<unsigned char>(upper(word[1])) - 'A';
  if (letter >= 26 || second >= 26 || (kInitials.second[letter] >> second & 1) == 0) {
    return nullptr;
  }
  for (size_t i = 0; i < kInitials.count[letter]; ++i) {
    const KeywordName& k = kKeywords[kInitials.index[letter][i]];
    const size_t shortest = k.word.size() < 4 ? k.word.size() : 4;
    if (word.size() >= shortest && starts_upper(k.word, word)) return &k;
  }
  return nullptr;
}

// Whether `word` could be a section keyword: four letters or more and nothing else. A MASS
// line cut short is not one.
bool is_section_word(std::string_view word) {
  if (word.size() < 4 || equals_upper(word, "MASS")) return false;
  return std::all_of(word.begin(), word.end(), is_letter);
}

// Whether `a` and `b` are the same word, read in upper case.
bool same_upper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Whether `a` turns into `b`, read in upper case, by one letter dropped, added or changed, or
// two neighbours swapped.
bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && upper(a[i]) == upper(b[i])) ++i;
  if (i == a.size()) return true;
  if (a.size() < b.size()) return same_upper(a.substr(i), b.substr(i + 1));
  if (same_upper(a.substr(i + 1), b.substr(i + 1))) return true;
  return i + 1 < a.size() && upper(a[i]) == upper(b[i + 1]) && upper(a[i + 1]) == upper(b[i]) &&
         same_upper(a.substr(i + 2), b.substr(i + 2));
}

// The keyword of the library's own sections that `word` misspells, or an empty view: a word
// one edit away from the keyword or from one of its abbreviations.
std::string_view misspelt_keyword(std::string_view word) {
  for (const KeywordName& k : kKeywords) {
    if (k.kind == kUnmodelledKeyword) continue;
    for (size_t length = std::min<size_t>(4, k.word.size()); length <= k.word.size(); ++length) {
      if (one_edit_apart(word, k.word.substr(0, length))) return k.word;
    }
  }
  return {};
}

std::string_view rtrim(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_integer(std::string_view word) {
  return parse_integer(word, nullptr);
}

// The fields of one kind of parameter line.
struct Layout {
  size_t types;
  size_t min_values;
  size_t max_values;
  int integer_value;  // index of a value that must be a whole number, or -1
  const char* expected;
};

const Layout kLayouts[kSectionCount] = {
    {1, 1, 2, -1, "MASS, an index, an atom type, the mass and an optional element"},
    {2, 2, 2, -1, "2 atom types, then Kb and b0"},
    {3, 2, 4, -1, "3 atom types, then Ktheta and Theta0, optionally Kub and S0"},
    {4, 3, 3, 1, "4 atom types, then Kchi, the periodicity n and delta"},
    {4, 3, 3, 1, "4 atom types, then Kpsi, 0 and psi0"},
    {8, 1, 1, 0, "8 atom types and the grid resolution"},
    {1, 3, 6, -1, "an atom type and 3 numbers, optionally 3 more for 1-4 interactions"},
    {2, 2, 4, -1, "2 atom types, then Emin and Rmin, optionally the 1-4 Emin and Rmin"},
    {2, 2, 2, -1, "2 atom types, then Emin and Rmin"},
};

// Longest CMAP grid side accepted: one point per degree.
constexpr long kMaxCmapResolution = 360;

class Parser {
 public:
  // Reads `text` straight into `target`, noting in `journal` what changes there, so that the
  // caller can take it back if the text turns out faulty.
  Parser(std::string_view text, bool stream, ParamSet& target, Journal& journal,
         std::uint32_t source, ReadError* error)
      : text_(text),
        target_(target),
        journal_(journal),
        source_(source),
        error_(error),
        stream_(stream) {}

  bool run() {
    if (!check_text()) return false;
    locate();
    skip_title();
    // A parameter file is one parameter block, up to its END or RETURN; what follows is not read.
    if (!stream_) return read_block();
    return read_stream();
  }

 private:
  struct Line {
    size_t start;
    size_t length;
  };

  bool fail(size_t index, std::string message) {
    error_->code = KT_ERR_MALFORMED;
    error_->line = static_cast<int>(index) + 1;
    error_->message = std::move(message);
    return false;
  }

  std::string_view text_of(const Line& line) const { return text_.substr(line.start, line.length); }

  // Splits a line into its words, which end at a blank or at a '!', and its comment: the rest
  // of the line from the first '!' on, without trailing blanks; one pass over the line.
  void scan(const Line& line, std::vector<std::string_view>* words,
            std::string_view* comment = nullptr) const {
    const char* const p = text_.data() + line.start;
    const char* const end = p + line.length;
    const char* const stop =
        split_words(p, end, text_.data() + text_.size(), true, [words](std::string_view w) {
          words->push_back(w);
          return true;
        });
    if (comment != nullptr) {
      *comment = stop == end ? std::string_view() : rtrim({stop, static_cast<size_t>(end - stop)});
    }
  }

  // The text from `word` to the end of its line, without trailing blanks.
  std::string_view rest_of_line(std::string_view word) const {
    const size_t start = static_cast<size_t>(word.data() - text_.data());
    const size_t end = std::min(text_.find('\n', start), text_.size());
    return rtrim(text_.substr(start, end - start));
  }

  // Refuses control characters: a parameter file is text, and a binary file read as one would
  // only give nonsense. Sixteen bytes are tested at a time; only a block that holds one is
  // looked at byte by byte.
  bool check_text() {
    // Entries keep their place in the text in 32 bits.
    if (text_.size() > UINT32_MAX) {
      error_->code = KT_ERR_MALFORMED;
      error_->message = "expected a parameter file smaller than 4 GiB";
      return false;
    }
    const size_t size = text_.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i last_control = _mm_set1_epi8(0x1f), tab = _mm_set1_epi8('\t'),
                  blanks = _mm_set1_epi8('\r' - '\t'), del = _mm_set1_epi8(0x7f);
    // c <= 0x1f and not one of \t \n \v \f \r, or DEL; compared unsigned through min.
    const auto bad = [&](size_t at) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + at));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(c, last_control), c);
      const __m128i shifted = _mm_sub_epi8(c, tab);
      const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(shifted, blanks), shifted);
      return _mm_or_si128(_mm_andnot_si128(blank, control), _mm_cmpeq_epi8(c, del));
    };
    // 64 bytes a round, tested together; the round that holds a fault is gone over again below.
    for (; i + 64 <= size; i += 64) {
      const __m128i any =
          _mm_or_si128(_mm_or_si128(bad(i), bad(i + 16)), _mm_or_si128(bad(i + 32), bad(i + 48)));
      if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + 16 <= size; i += 16) {
      if (_mm_movemask_epi8(bad(i)) != 0) break;
    }
#endif
    for (; i < size; ++i) {
      if (is_control(text_[i])) return fail_control(i);
    }
    return true;
  }

  static bool is_control(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7f;
  }

  bool fail_control(size_t offset) {
    const auto line = static_cast<size_t>(std::count(text_.begin(), text_.begin() + offset, '\n'));
    return fail(line, "expected text, found a control character (binary data?)");
  }

  // The lines are found as the parser reaches them: the current one is line_, number pos_
  // (from 0); a final '\r' is not part of a line.
  bool at_end() const {
    return line_.start >= text_.size();
  }
  bool has_next() const {
    return next_ < text_.size();
  }

  void locate() {
    const size_t start = line_.start;
    if (start >= text_.size()) return;
    const void* found = std::memchr(text_.data() + start, '\n', text_.size() - start);
    const size_t end = found == nullptr
                           ? text_.size()
                           : static_cast<size_t>(static_cast<const char*>(found) - text_.data());
    size_t stop = end;
    if (stop > start && text_[stop - 1] == '\r') --stop;
    line_.length = stop - start;
    next_ = end + 1;
  }

  void advance() {
    ++pos_;
    line_.start = next_;
    locate();
  }

  // A title: lines that begin with '*' (after any blanks, as in an indented block), up to one
  // that holds only '*'.
  void skip_title() {
    while (!at_end()) {
      std::string_view text = text_of(line_);
      while (!text.empty() && is_blank(text[0])) text.remove_prefix(1);
      if (text.empty() || text[0] != '*') return;
      advance();
      if (rtrim(text) == "*") return;
    }
  }

  // Whether a command goes on at the next line: its last word, before any comment, ends in '-'.
  static bool continues(const std::vector<std::string_view>& words) {
    return !words.empty() && words.back().back() == '-';
  }

  // The words of the command that starts at the current line, continuation lines included (the
  // lone '-' marks dropped); leaves the current line past them.
  void read_command_words(std::vector<std::string_view>* words) {
    words->clear();
    scan(line_, words);
    while (continues(*words) && has_next()) {
      if (words->back() == "-") words->pop_back();
      advance();
      scan(line_, words);
    }
    if (continues(*words) && words->back() == "-") words->pop_back();
    advance();
  }

  // The lines of a stream file outside its parameter blocks are CHARMM commands (set, if,
  // return, stop, define, ...), some continued over lines ending in '-'. None of them ends the
  // reading: every parameter block of the file counts, in file order, as ParmEd reads them too.
  bool read_stream() {
    while (!at_end()) {
      read_command_words(&words_);
      if (words_.size() >= 2 && equals_upper(words_[0], "READ")) {
        if (!read_command()) return false;
      }
    }
    return true;
  }

  // "read para card ..." starts an inline parameter block; any other inline "read ... card"
  // (a topology) is skipped up to its END; a read from another unit or file brings nothing in.
  // The current line is the one after the command.
  bool read_command() {
    bool card = false, elsewhere = false;
    for (size_t i = 2; i < words_.size(); ++i) {
      if (equals_upper(words_[i], "CARD")) card = true;
      if (equals_upper(words_[i], "UNIT") || equals_upper(words_[i], "NAME")) elsewhere = true;
    }
    bool parameters = words_[1].size() >= 4 && starts_upper("PARA", words_[1].substr(0, 4));
    if (!card || elsewhere) return true;
    if (!parameters) {
      skip_to_end();
      return true;
    }
    skip_title();
    return read_block();
  }

  void skip_to_end() {
    std::vector<std::string_view> words;
    for (; !at_end(); advance()) {
      words.clear();
      scan(line_, &words);
      if (!words.empty() && equals_upper(words[0], "END")) {
        advance();
        return;
      }
    }
  }

  // Adds the words of the lines that continue the current one, which ends in '-'.
  void continue_words(std::vector<std::string_view>* words) {
    while (!words->empty() && words->back() == "-" && has_next()) {
      words->pop_back();
      advance();
      scan(line_, words);
    }
    if (!words->empty() && words->back() == "-") words->pop_back();
  }

  bool flush() {
    if (!pending_open_) return true;
    if (cmap_missing_ > 0) {
      return fail(pending_line_, "expected " + std::to_string(cmap_missing_) +
                                     " more values in the CMAP grid of this line");
    }
    if (pending_has_extra_) {
      target_.extras.push_back(pending_extra_);
      pending_.extra = static_cast<std::uint32_t>(target_.extras.size());
      // Few entries have an extra: it is cleared after one, not before every entry.
      pending_extra_ = EntryExtra();
      pending_has_extra_ = false;
    }
    add_entry(target_, section_, pending_hash_, pending_, &journal_, pending_words_);
    pending_open_ = false;
    return true;
  }

  // Adds `word` to the set's pool as the next of `span`, which is the last span begun there.
  void pool(PoolSpan* span, std::string_view word) {
    if (span->count == 0) span->begin = static_cast<std::uint32_t>(target_.words.size());
    target_.words.push_back(word);
    ++span->count;
    pending_has_extra_ = true;
  }

  // Reads parameter sections from the current line up to END, RETURN or the end of the text.
  bool read_block() {
    have_section_ = false;
    raw_ = false;
    std::vector<std::string_view> words;
    while (!at_end()) {
      const size_t first = pos_;
      const Line line = line_;
      words.clear();
      std::string_view comment;
      scan(line, &words, &comment);
      const KeywordName* keyword = words.empty() ? nullptr : find_keyword(words[0]);
      // A block ends at its END: a READ command in it means that its END is missing.
      if (words.size() >= 2 && same_upper(words[0], "READ")) {
        return fail(first, "expected the END of the parameter block before this READ command");
      }
      // A kept section runs up to the next keyword, one of some other force field included.
      const bool other_keyword = words.size() == 1 && is_section_word(words[0]);
      if (raw_ && keyword == nullptr && !other_keyword) {
        target_.raw.back().lines.push_back(rtrim(text_of(line)));
        advance();
        continue;
      }
      if (!have_section_ && !words.empty() && words[0][0] == '*') {
        advance();  // more title, as in a header that opens with a line of a lone '*'
        continue;
      }
      if (words.empty()) {
        // An indented comment right below a parameter line belongs to it; a blank line or a
        // comment from the first column ends that.
        std::string_view text = text_of(line);
        bool indented = !text.empty() && is_blank(text[0]);
        // Below a CMAP line only until its grid starts.
        if (pending_open_ && notes_open_ && indented && !comment.empty()) {
          pool(&pending_extra_.notes, rtrim(text));
        } else {
          notes_open_ = false;
        }
        advance();
        continue;
      }
      // Only the option lines of a section and parameter lines are continued; an unmodelled
      // section is kept line for line.
      const bool lone_dash = words.size() == 1 && words[0] == "-";
      if (keyword == nullptr || keyword->kind == kSectionKeyword) continue_words(&words);
      advance();
      if (words.empty()) continue;  // a lone '-' continued by nothing
      // A lone '-' joins the next line to it, and CHARMM reads the joined line like any other:
      // a keyword that begins it starts a section, even one that could pass for an atom type.
      if (lone_dash) keyword = find_keyword(words[0]);
      if (keyword == nullptr && words.size() == 1 && is_section_word(words[0])) {
        // A keyword alone on its line that is none of those the set knows: a section of some
        // other force field, kept as text like THOLE, unless it is one of ours misspelt, whose
        // entries would otherwise end up as text.
        const std::string_view meant = misspelt_keyword(words[0]);
        if (!meant.empty()) {
          return fail(line_of(words[0]), "expected a section keyword, found '" +
                                             std::string(words[0]) + "' (" + std::string(meant) +
                                             " misspelt?)");
        }
        if (!flush()) return false;
        notes_open_ = false;
        close_raw();
        raw_ = true;
        target_.raw.push_back(
            RawSection{{lone_dash ? rest_of_line(words[0]) : rtrim(text_of(line))}});
        continue;
      }
      if (keyword != nullptr) {
        if (!flush()) return false;
        notes_open_ = false;
        close_raw();
        switch (keyword->kind) {
          case kEndKeyword:
          case kReturnKeyword:
            return true;
          case kUnmodelledKeyword:
            raw_ = true;
            target_.raw.push_back(
                RawSection{{lone_dash ? rest_of_line(words[0]) : rtrim(text_of(line))}});
            continue;
          default:
            break;
        }
        have_section_ = true;
        section_ = keyword->section;
        // A lone '-' is a continuation mark wherever it stands, never an option.
        std::vector<std::string_view> options;
        for (size_t i = 1; i < words.size(); ++i) {
          if (words[i] != "-") options.push_back(words[i]);
        }
        if (!options.empty()) {
          if (section_ == kNonbonded) {
            target_.nonbonded_options = options;
          } else if (section_ == kHbond) {
            target_.hbond_options = options;
          } else {
            // Only NONBONDED and HBOND take options; anything else there would be lost.
            return fail(line_of(words[0]), "expected nothing after the section keyword '" +
                                               std::string(words[0]) + "', found '" +
                                               std::string(options[0]) + "'");
          }
        }
        continue;
      }
      if (!have_section_) return fail(first, "expected a section keyword such as ATOMS or BONDS");
      if (section_ == kCmap && cmap_missing_ > 0) {
        if (!read_grid(first, words)) return false;
        continue;
      }
      if (!flush()) return false;
      if (section_ == kCmap && is_number(words[0])) {
        return fail(first,
                    "expected 8 atom types of a new CMAP; the grid above has all its values");
      }
      if (!read_entry(first, words, comment, pos_ != first + 1)) return false;
    }
    close_raw();
    return flush();
  }

  // The index (from 0) of the line that holds `word`, for a message.
  size_t line_of(std::string_view word) const {
    return static_cast<size_t>(std::count(text_.data(), word.data(), '\n'));
  }

  // The blank lines that end an unmodelled section are layout, not part of it.
  void close_raw() {
    if (!raw_) return;
    raw_ = false;
    auto& lines = target_.raw.back().lines;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }

  bool read_grid(size_t index, const std::vector<std::string_view>& words) {
    for (auto w : words) {
      if (!is_number_within(w, text_.data() + text_.size()))
        return fail(index, "expected a CMAP grid value, found '" + std::string(w) + "'");
      if (cmap_missing_ == 0) return fail(index, "expected no more values: the CMAP grid is full");
      pool(&pending_extra_.grid, w);
      --cmap_missing_;
    }
    notes_open_ = false;
    return true;
  }

  // `continued` tells whether the words were gathered from more than one line.
  bool read_entry(size_t index, std::span<const std::string_view> words, std::string_view comment,
                  bool continued) {
    const Layout& layout = kLayouts[section_];
    if (section_ == kAtoms) {
      // MASS index type mass [element]: the index is not kept, a saved file lets CHARMM number
      // the types itself.
      if (!equals_upper(words[0], "MASS") || words.size() < 4 || words.size() > 5) {
        return fail(index, std::string("expected ") + layout.expected);
      }
      if (!is_integer(words[1])) return fail(index, "expected a whole number as the MASS index");
      words = words.subspan(2);
    } else if (words.size() < layout.types + layout.min_values ||
               words.size() > layout.types + layout.max_values ||
               (section_ == kAngles && words.size() == layout.types + 3) ||
               (section_ == kNonbonded && words.size() != 4 && words.size() != 7) ||
               (section_ == kNbfix && words.size() == layout.types + 3)) {
      return fail(index, std::string("expected ") + layout.expected);
    }
    const size_t types = layout.types;
    for (size_t i = 0; i < types; ++i) {
      // Types begin with a letter, which no number does.
      if (!is_letter(words[i][0]) && is_number(words[i])) {
        return fail(index, std::string("expected ") + layout.expected + ", found a number as type");
      }
    }
    // The values are numbers, but for the element of a MASS line; one may have to be whole.
    const char* const readable = text_.data() + text_.size();
    const size_t element = section_ == kAtoms ? types + 1 : SIZE_MAX;
    const size_t whole =
        layout.integer_value < 0 ? SIZE_MAX : types + static_cast<size_t>(layout.integer_value);
    for (size_t i = types; i < words.size(); ++i) {
      if (i != element && !is_number_within(words[i], readable)) {
        return fail(index, std::string("expected ") + layout.expected + ", found '" +
                               std::string(words[i]) + "' where a number belongs");
      }
      if (i == whole && !is_integer(words[i])) {
        return fail(index, std::string("expected ") + layout.expected + ", found '" +
                               std::string(words[i]) + "' where a whole number belongs");
      }
    }
    // The entry is built where it is kept: a local copy, written a byte at a time and then read
    // back in whole words to be kept, would stall on its own fresh stores.
    Entry& entry = pending_;
    entry = Entry();
    entry.source = source_;
    pending_hash_ = key_hash(section_, {words.data(), layout.types});
    std::copy(words.begin(), words.end(), pending_words_.word.begin());
    pending_words_.count = static_cast<std::uint8_t>(words.size());
    pending_words_.type_count = static_cast<std::uint8_t>(layout.types);
    const char* begin = words.front().data();
    const std::string_view data(begin, words.back().data() + words.back().size() - begin);
    entry.offset = static_cast<std::uint32_t>(begin - text_.data());
    if (data.size() < Entry::kApart) {
      entry.length = static_cast<std::uint16_t>(data.size());
    } else {
      entry.length = Entry::kApart;
      pending_extra_.data = data;
      pending_has_extra_ = true;
    }
    // The comment is found again from the data start when it follows it on the same line.
    if (!comment.empty()) {
      if (comment.data() > begin && comment.size() < Entry::kApart) {
        entry.comment = static_cast<std::uint16_t>(comment.size());
      } else {
        entry.comment = Entry::kApart;
        pending_extra_.comment = comment;
        pending_has_extra_ = true;
      }
    }
    // A line continued with '-' has more than its words between them; its words are kept.
    if (continued && data.find('\n') != std::string_view::npos) {
      for (auto w : words) pool(&pending_extra_.words, w);
    } else if (words.size() <= Entry::kMappedWords && data.size() <= Entry::kMappedLength) {
      entry.mapped = static_cast<std::uint8_t>(words.size());
      for (size_t i = 0; i < words.size(); ++i) {
        entry.start[i] = static_cast<std::uint8_t>(words[i].data() - begin);
        entry.size[i] = static_cast<std::uint8_t>(words[i].size());
      }
    }
    if (section_ == kCmap) {
      long resolution = 0;
      parse_integer(words[layout.types], &resolution);
      if (resolution < 1 || resolution > kMaxCmapResolution) {
        return fail(index, "expected a CMAP resolution from 1 to 360");
      }
      cmap_missing_ = resolution * resolution;
      target_.words.reserve_more(static_cast<size_t>(cmap_missing_));
    }
    pending_open_ = true;
    pending_line_ = index;
    notes_open_ = true;
    return true;
  }

  std::string_view text_;
  ParamSet& target_;
  Journal& journal_;
  std::uint32_t source_;
  std::uint32_t pending_hash_ = 0;
  ReadError* error_;
  Line line_{0, 0};
  size_t next_ = 0;  // where the line after line_ starts
  size_t pos_ = 0;
  std::vector<std::string_view> words_;
  bool stream_;
  bool have_section_ = false;
  bool raw_ = false;
  Section section_ = kAtoms;
  Entry pending_;
  Fields pending_words_;      // the words of pending_
  EntryExtra pending_extra_;  // what pending_ has apart, when pending_has_extra_; else empty
  bool pending_has_extra_ = false;
  bool pending_open_ = false;
  size_t pending_line_ = 0;
  bool notes_open_ = false;
  long cmap_missing_ = 0;
};

}  // namespace

namespace {

// A text from this size on asks for the set's large arrays in a huge page. A fresh small page
// costs about a twentieth of a huge one to take and first write (measured: ~6.6 against
// ~130 microseconds on a virtual machine), and a parameter file of this size fills about
// twenty: some two thousand entries at some forty bytes of those arrays each.
constexpr size_t kLargeText = size_t{128} << 10;

// A stream file is a CHARMM script that reads its parameters with READ commands; a file named
// as a stream (.str) that has no parameter section either is one too, of commands only. Any
// other file is a parameter file.
bool is_stream(std::string_view text, std::string_view name) {
  bool sections = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::array<std::string_view, 2> words;
    size_t count = 0;
    split_words(text.data() + start, text.data() + end, text.data() + text.size(), true,
                [&](std::string_view w) {
                  words[count++] = w;
                  return count < words.size();
                });
    if (count == 2 && same_upper(words[0], "READ")) return true;
    const KeywordName* keyword = count == 0 ? nullptr : find_keyword(words[0]);
    if (keyword != nullptr &&
        (keyword->kind == kSectionKeyword || keyword->kind == kUnmodelledKeyword)) {
      sections = true;
    }
    start = end + 1;
  }
  return !sections && name.size() >= 4 && same_upper(name.substr(name.size() - 4), ".STR");
}

bool parse_owned(std::unique_ptr<const Text> owned, const std::string& name, ParamSet& set,
                 ReadError* error) {
  // The text is read once, straight into the set; a fault found halfway takes back what the
  // text had changed, so that only a file without faults leaves a trace in the set. That also
  // holds when memory runs out on the way: the way back allocates nothing.
  Journal journal;
  open_journal(set, &journal);
  if (owned->view().size() >= kLargeText) set.use_huge_page();
  const auto source = static_cast<std::uint32_t>(set.files.size());
  bool ok = false;
  try {
    set.files.push_back(name);
    set.texts.push_back(std::move(owned));
    const std::string_view text = set.texts.back()->view();
    Parser parser(text, is_stream(text, name), set, journal, source, error);
    ok = parser.run();
  } catch (...) {
    roll_back(set, journal);
    throw;
  }
  if (!ok) roll_back(set, journal);
  return ok;
}

// The contents of a regular file, mapped: the pages come from the page cache as they are, where
// a copy would cost a fresh page of memory for every page of the file. The mapping is private
// and read-only; like any mapped reader, a file cut short by another program while the set still
// uses it would fault, which parameter files being merged are not (the files of a large set are
// read into its TextArena instead). Null when the file cannot be mapped, and the caller reads it
// instead.
std::unique_ptr<const Text> map_file(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
  const auto size = static_cast<size_t>(info.st_size);
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (base == MAP_FAILED) return nullptr;
  try {
    return std::make_unique<const Text>(static_cast<const char*>(base), size);
  } catch (...) {
    munmap(base, size);
    throw;
  }
}

// Reads the `size` bytes of the file open at `fd` (fewer, if it was cut short since it was
// measured) into the set's TextArena, as `text`; leaves `text` null where the arena has no
// memory to give. False on a read error.
bool read_into_arena(int fd, size_t size, ParamSet& set, std::unique_ptr<const Text>* text) {
  TextArena::Place place = set.arena.take(size);
  if (place.at == nullptr) return true;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, place.at + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  *text = std::make_unique<const Text>(std::string_view(place.at, got), std::move(place.keeper));
  return true;
}

// Appends what is left to read from `file` to `text`; false on a read error. A function of its
// own, so that its buffer is not part of the stack of every load: the parse runs below it, and
// each stack page it reaches for the first time costs a fault.
[[gnu::noinline]] bool read_all(FILE* file, std::string* text) {
  std::array<char, 1 << 16> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    text->append(buffer.data(), got);
  }
  return !std::ferror(file);
}

}  // namespace

bool parse_text(std::string text, const std::string& name, ParamSet& set, ReadError* error) {
  return parse_owned(std::make_unique<const Text>(std::move(text)), name, set, error);
}

bool read_file(const char* path, ParamSet& set, ReadError* error) {
  *error = ReadError();
  struct stat info;
  if (path == nullptr || *path == '\0' || stat(path, &info) != 0) {
    bool missing = path == nullptr || *path == '\0' || errno == ENOENT || errno == ENOTDIR;
    error->code = missing ? KT_ERR_NOT_FOUND : KT_ERR_UNREADABLE;
    error->message = missing ? "no such file" : "cannot be read";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error->code = KT_ERR_UNREADABLE;
    error->message = "expected a file, found a directory";
    return false;
  }
  File file(std::fopen(path, "rb"));
  if (!file) {
    error->code = errno == ENOENT ? KT_ERR_NOT_FOUND : KT_ERR_UNREADABLE;
    error->message = "cannot be opened";
    return false;
  }
  if (S_ISREG(info.st_mode) && info.st_size > 0 && TextArena::available() &&
      (static_cast<size_t>(info.st_size) >= kLargeText ||
       set.arena.has_room(static_cast<size_t>(info.st_size)))) {
    // A large file, or one that fits beside the files of a large set read before it.
    std::unique_ptr<const Text> text;
    if (!read_into_arena(fileno(file.get()), static_cast<size_t>(info.st_size), set, &text)) {
      error->code = KT_ERR_UNREADABLE;
      error->message = "read error";
      return false;
    }
    if (text) return parse_owned(std::move(text), common::last_path_component(path), set, error);
  }
  std::unique_ptr<const Text> mapped = map_file(fileno(file.get()), info);
  if (mapped) return parse_owned(std::move(mapped), common::last_path_component(path), set, error);
  std::string text;
  if (S_ISREG(info.st_mode) && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  if (!read_all(file.get(), &text)) {
    error->code = KT_ERR_UNREADABLE;
    error->message = "read error";
    return false;
  }
  return parse_text(std::move(text), common::last_path_component(path), set, error);
}

}  // namespace kintor
