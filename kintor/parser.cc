#include "kintor/parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kintor/chars.h"
#include "kintor/errors.h"
#include "kintor/line_reader.h"

namespace kintor {
namespace {

// Whether `c` is a control character other than a blank or a line end.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && !(byte >= 9 && byte <= 13)) || byte == 0x7f;
}

// What a line's first word announces. CHARMM reads a keyword from its first four letters, so
// any prefix of at least four letters of the full word counts.
enum KeywordKind { kSectionKeyword, kEndKeyword, kKeptKeyword };

struct Keyword {
  std::string_view word;
  KeywordKind kind;
  Section section;
};

// The keywords that end a parameter block, and those of the sections of polarisable and other
// force fields that the set keeps as text.
constexpr Keyword kOtherKeywords[] = {
    {"END", kEndKeyword, kSectionCount},         {"RETURN", kEndKeyword, kSectionCount},
    {"THOLE", kKeptKeyword, kSectionCount},      {"NBTHOLE", kKeptKeyword, kSectionCount},
    {"ANISOTROPY", kKeptKeyword, kSectionCount}, {"EQUIVALENCE", kKeptKeyword, kSectionCount},
    {"VOLUMES", kKeptKeyword, kSectionCount},
};

constexpr size_t keyword_count() {
  size_t count = std::size(kOtherKeywords);
  for (const SectionInfo& info : kSections) {
    for (std::string_view word : info.keywords) count += word.empty() ? 0 : 1;
  }
  return count;
}

// Every keyword: those of the sections, in their order, then the others.
constexpr auto kKeywords = [] {
  std::array<Keyword, keyword_count()> all{};
  size_t n = 0;
  for (int s = 0; s < kSectionCount; ++s) {
    for (std::string_view word : kSections[s].keywords) {
      if (!word.empty()) all[n++] = {word, kSectionKeyword, static_cast<Section>(s)};
    }
  }
  for (const Keyword& k : kOtherKeywords) all[n++] = k;
  return all;
}();

// Whether `word`, read in upper case, begins `full` (which is in upper case).
bool begins(std::string_view full, std::string_view word) {
  return word.size() <= full.size() && same_upper(word, full.substr(0, word.size()));
}

const Keyword* find_keyword(std::string_view word) {
  if (word.size() < 3) return nullptr;  // END and PHI are the shortest
  for (const Keyword& k : kKeywords) {
    if (word.size() >= std::min<size_t>(4, k.word.size()) && begins(k.word, word)) return &k;
  }
  return nullptr;
}

// Whether `word` could be a section keyword: four letters or more and nothing else. A MASS
// line cut short is not one.
bool is_section_word(std::string_view word) {
  if (word.size() < 4 || same_upper(word, "MASS")) return false;
  return std::all_of(word.begin(), word.end(), is_letter);
}

// Whether `line` holds one word, before any comment: a keyword of a section kept as text stands
// alone, so that a save writes it on a line that reads back the same.
bool alone_on_line(std::string_view line) {
  size_t count = 0;
  split_words(line, true, [&count](std::string_view) { return ++count < 2; });
  return count == 1;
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

// The keyword of the modelled sections that `word` misspells, or an empty view: a word one edit
// away from the keyword or from one of its abbreviations.
std::string_view misspelt_keyword(std::string_view word) {
  for (const Keyword& k : kKeywords) {
    if (k.kind == kKeptKeyword) continue;
    for (size_t length = std::min<size_t>(4, k.word.size()); length <= k.word.size(); ++length) {
      if (one_edit_apart(word, k.word.substr(0, length))) return k.word;
    }
  }
  return {};
}

// Whether a line of `count` words has a count its section allows: its types, then either the
// fewest or the most values (angles have 0 or 2 Urey-Bradley values, nonbonded lines 0 or 3 1-4
// values, NBFIX 0 or 2).
bool word_count_fits(Section section, size_t count) {
  const Layout& layout = kSections[section].layout;
  return count == layout.types + layout.min_values || count == layout.types + layout.max_values;
}

// Longest CMAP grid side accepted: one point per degree.
constexpr long kMaxCmapResolution = 360;

// Where the parser of a parameter block stands.
enum class State {
  kBeforeSection,  // no section keyword yet: only a title, comments and keywords may come
  kInSection,      // in a modelled section, between entries
  kAfterEntry,     // just after an entry: indented comment lines below it are its notes
  kInGrid,         // after a CMAP line whose grid values are still to come
  kInKeptSection,  // in a section kept as text, up to the next keyword
};

class Parser {
 public:
  Parser(std::string_view text, ParamSet& set, ReadError* error)
      : text_(text), lines_(text), set_(set), error_(error) {}

  bool run(bool stream) {
    if (!check_text()) return false;
    lines_.skip_title();
    // A parameter file is one parameter block, up to its END or RETURN; what follows is not read.
    return stream ? read_stream() : read_block();
  }

 private:
  bool fail(size_t index, std::string message) {
    error_->code = kMalformed;
    error_->line = static_cast<int>(index) + 1;
    error_->message = std::move(message);
    return false;
  }

  // Refuses control characters: a parameter file is text, and a binary file read as one would
  // only give nonsense. Entries keep places in the text in 32 bits.
  bool check_text() {
    if (text_.size() > UINT32_MAX) {
      error_->code = kMalformed;
      error_->message = "expected a parameter file smaller than 4 GiB";
      return false;
    }
    const size_t found =
        static_cast<size_t>(std::find_if(text_.begin(), text_.end(), is_control) - text_.begin());
    if (found == text_.size()) return true;
    return fail(static_cast<size_t>(std::count(text_.begin(), text_.begin() + found, '\n')),
                "expected text, found a control character (binary data?)");
  }

  // The lines of a stream file outside its parameter blocks are CHARMM commands (set, if,
  // return, stop, define, ...), some continued over lines ending in '-'. None of them ends the
  // reading: every parameter block of the file counts, in file order. A section keyword there
  // begins parameters that no READ takes in, as where a READ went into the command before it;
  // they are refused rather than lost.
  bool read_stream() {
    std::vector<std::string_view> words;
    while (!lines_.at_end()) {
      const size_t first = lines_.index();
      read_command(&words);
      if (words.size() >= 2 && same_upper(words[0], "READ")) {
        if (!read_inline(words)) return false;
        continue;
      }
      const Keyword* keyword = words.empty() ? nullptr : find_keyword(words[0]);
      if (keyword != nullptr && keyword->kind != kEndKeyword) {
        return fail(first, "expected a READ command before the parameter section '" +
                               std::string(words[0]) + "'");
      }
    }
    return true;
  }

  // The words of the command at the current line, its continuation lines included (the '-'
  // marks dropped); leaves the current line after them.
  void read_command(std::vector<std::string_view>* words) {
    words->clear();
    lines_.split(words);
    lines_.join_continued(words);
    lines_.next();
  }

  // "read para card ..." starts an inline parameter block; any other inline "read ... card"
  // (a topology) is skipped up to its END; a read from another unit or file brings nothing in.
  bool read_inline(const std::vector<std::string_view>& words) {
    bool card = false, elsewhere = false;
    for (size_t i = 2; i < words.size(); ++i) {
      if (same_upper(words[i], "CARD")) card = true;
      if (same_upper(words[i], "UNIT") || same_upper(words[i], "NAME")) elsewhere = true;
    }
    if (!card || elsewhere) return true;
    if (words[1].size() < 4 || !begins("PARA", words[1].substr(0, 4))) {
      skip_to_end();
      return true;
    }
    lines_.skip_title();
    return read_block();
  }

  void skip_to_end() {
    std::vector<std::string_view> words;
    for (; !lines_.at_end(); lines_.next()) {
      words.clear();
      lines_.split(&words);
      if (!words.empty() && same_upper(words[0], "END")) {
        lines_.next();
        return;
      }
    }
  }

  // Reads parameter sections from the current line up to END, RETURN or the end of the text.
  bool read_block() {
    state_ = State::kBeforeSection;
    std::vector<std::string_view> words;
    while (!lines_.at_end()) {
      const size_t first = lines_.index();
      const std::string_view line = lines_.text();
      std::string_view comment;
      words.clear();
      lines_.split(&words, &comment);
      // A block ends at its END: a READ command in it means that its END is missing.
      if (words.size() >= 2 && same_upper(words[0], "READ")) {
        return fail(first, "expected the END of the parameter block before this READ command");
      }
      const Keyword* keyword = words.empty() ? nullptr : find_keyword(words[0]);
      // A kept section runs up to the next keyword, one of some other force field included.
      const bool other_keyword = words.size() == 1 && is_section_word(words[0]);
      if (state_ == State::kInKeptSection && keyword == nullptr && !other_keyword) {
        set_.kept_sections.back().lines.push_back(trim_right(line));
      } else if (state_ == State::kBeforeSection && !words.empty() && words[0][0] == '*') {
        // More title, as in a header that opens with a line of a lone '*'.
      } else if (words.empty()) {
        if (!read_comment_line(line, comment)) return false;
      } else {
        bool ended = false;
        if (!read_line(first, line, comment, keyword, words, &ended)) return false;
        if (ended) return true;
        continue;  // read_line moved past the lines it read
      }
      lines_.next();
    }
    close_kept_section();
    return finish_entry();
  }

  // A line of blanks or a comment. An indented comment right below a parameter line belongs
  // to it (below a CMAP line, until its grid starts); a blank line or a comment from the first
  // column ends that.
  bool read_comment_line(std::string_view line, std::string_view comment) {
    if (state_ != State::kAfterEntry) return true;
    if (!line.empty() && is_blank(line[0]) && !comment.empty()) {
      set_.lines.push_back(trim_right(line));
      ++entry_.notes_count;
      return true;
    }
    return close_notes();
  }

  // The notes of the entry are complete: it is added, unless its grid is still to come.
  bool close_notes() {
    if (section_ == kCmap && grid_missing_ > 0) {
      state_ = State::kInGrid;
      return true;
    }
    return finish_entry();
  }

  // A line with words (joined with the lines that continue it), from `first` on. Sets `ended`
  // at END or RETURN.
  bool read_line(size_t first, std::string_view line, std::string_view comment,
                 const Keyword* keyword, std::vector<std::string_view>& words, bool* ended) {
    // Only the option lines of a section and parameter lines are continued; a kept section is
    // kept line for line.
    const bool lone_dash = words.size() == 1 && words[0] == "-";
    if (keyword == nullptr || keyword->kind == kSectionKeyword) lines_.join_continued(&words);
    lines_.next();
    if (words.empty()) return true;  // a lone '-' continued by nothing
    // A lone '-' joins the next line to it, and CHARMM reads the joined line like any other:
    // a keyword that begins it starts a section, even one that could pass for an atom type.
    if (lone_dash) keyword = find_keyword(words[0]);
    const std::string_view keyword_line =
        lone_dash ? lines_.rest_of_line(words[0]) : trim_right(line);
    if (keyword == nullptr && words.size() == 1 && is_section_word(words[0])) {
      // One of our keywords misspelt: its entries must not end up as text.
      const std::string_view meant = misspelt_keyword(words[0]);
      if (!meant.empty()) {
        return fail(lines_.index_of(words[0]), "expected a section keyword, found '" +
                                                   std::string(words[0]) + "' (" +
                                                   std::string(meant) + " misspelt?)");
      }
      // A keyword alone on its line that is none of those the set knows: a section of some
      // other force field, kept as text like THOLE.
      if (alone_on_line(keyword_line)) return start_kept_section(keyword_line);
    }
    if (keyword != nullptr) return read_keyword(*keyword, words, keyword_line, ended);
    return read_data(first, words, comment);
  }

  bool start_kept_section(std::string_view keyword_line) {
    if (!finish_entry()) return false;
    close_kept_section();
    set_.kept_sections.push_back(KeptSection{{keyword_line}});
    state_ = State::kInKeptSection;
    return true;
  }

  bool read_keyword(const Keyword& keyword, const std::vector<std::string_view>& words,
                    std::string_view keyword_line, bool* ended) {
    if (keyword.kind == kKeptKeyword) return start_kept_section(keyword_line);
    if (!finish_entry()) return false;
    close_kept_section();
    if (keyword.kind == kEndKeyword) {
      *ended = true;
      return true;
    }
    state_ = State::kInSection;
    section_ = keyword.section;
    // A lone '-' is a continuation mark wherever it stands, never an option.
    std::vector<std::string_view> options;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] != "-") options.push_back(words[i]);
    }
    if (options.empty()) return true;
    if (!kSections[section_].options) {
      // Only NONBONDED and HBOND take options; anything else there would be lost.
      return fail(lines_.index_of(words[0]), "expected nothing after the section keyword '" +
                                                 std::string(words[0]) + "', found '" +
                                                 std::string(options[0]) + "'");
    }
    set_.options[section_] = std::move(options);
    return true;
  }

  // The blank lines that end a kept section are layout, not part of it.
  void close_kept_section() {
    if (state_ != State::kInKeptSection) return;
    state_ = State::kInSection;
    auto& kept = set_.kept_sections.back().lines;
    while (!kept.empty() && kept.back().empty()) kept.pop_back();
  }

  // A parameter line, or CMAP grid values, from line `first` on.
  bool read_data(size_t first, std::span<const std::string_view> words, std::string_view comment) {
    if (state_ == State::kBeforeSection) {
      return fail(first, "expected a section keyword such as ATOMS or BONDS");
    }
    if (section_ == kCmap && grid_missing_ > 0) return read_grid(first, words);
    if (!finish_entry()) return false;
    if (section_ == kCmap && is_number(words[0])) {
      return fail(first, "expected 8 atom types of a new CMAP; the grid above has all its values");
    }
    return read_entry(first, words, comment);
  }

  bool read_grid(size_t first, std::span<const std::string_view> words) {
    for (auto w : words) {
      if (!is_number(w)) {
        return fail(first, "expected a CMAP grid value, found '" + std::string(w) + "'");
      }
      if (grid_missing_ == 0) return fail(first, "expected no more values: the CMAP grid is full");
      if (entry_.grid_count++ == 0)
        entry_.grid_begin = static_cast<std::uint32_t>(set_.lines.size());
      set_.lines.push_back(w);
      --grid_missing_;
    }
    state_ = State::kInGrid;
    return grid_missing_ > 0 || finish_entry();
  }

  // Checks the words of a parameter line of the current section; the atom types and values
  // without a MASS line's keyword and index.
  bool check_entry(size_t first, std::span<const std::string_view>& words) {
    const Layout& layout = kSections[section_].layout;
    // The message is made only for a fault: most lines are sound.
    const auto expected = [&layout] { return std::string("expected ") + layout.expected; };
    if (section_ == kAtoms) {
      // MASS index type mass [element]: the index is not kept, a saved file lets CHARMM number
      // the types itself.
      if (!same_upper(words[0], "MASS") || words.size() < 4 || words.size() > 5) {
        return fail(first, expected());
      }
      if (!parse_integer(words[1], nullptr)) {
        return fail(first, "expected a whole number as the MASS index");
      }
      words = words.subspan(2);
    } else if (!word_count_fits(section_, words.size())) {
      return fail(first, expected());
    }
    for (size_t i = 0; i < layout.types; ++i) {
      // Types begin with a letter, which no number does.
      if (!is_letter(words[i][0]) && is_number(words[i])) {
        return fail(first, expected() + ", found a number as type");
      }
    }
    // The values are numbers, but for the element of a MASS line; one may have to be whole.
    const size_t element = section_ == kAtoms ? layout.types + 1 : SIZE_MAX;
    const size_t whole = layout.integer_value < 0
                             ? SIZE_MAX
                             : layout.types + static_cast<size_t>(layout.integer_value);
    for (size_t i = layout.types; i < words.size(); ++i) {
      const char* belongs = i != element && !is_number(words[i]) ? "number belongs"
                            : i == whole && !parse_integer(words[i], nullptr)
                                ? "whole number belongs"
                                : nullptr;
      if (belongs != nullptr) {
        return fail(first,
                    expected() + ", found '" + std::string(words[i]) + "' where a " + belongs);
      }
    }
    return true;
  }

  bool read_entry(size_t first, std::span<const std::string_view> words, std::string_view comment) {
    if (!check_entry(first, words)) return false;
    fields_.count = words.size();
    fields_.type_count = kSections[section_].layout.types;
    std::copy(words.begin(), words.end(), fields_.word.begin());
    const char* begin = words.front().data();
    entry_ = Entry();
    entry_.source = static_cast<std::uint32_t>(set_.files.size() - 1);
    entry_.data = std::string_view(
        begin, static_cast<size_t>(words.back().data() + words.back().size() - begin));
    remember_words(entry_, words);
    entry_.comment = comment;
    entry_.notes_begin = static_cast<std::uint32_t>(set_.lines.size());
    if (section_ == kCmap) {
      long resolution = 0;
      parse_integer(words[kSections[kCmap].layout.types], &resolution);
      if (resolution < 1 || resolution > kMaxCmapResolution) {
        return fail(first, "expected a CMAP resolution from 1 to 360");
      }
      grid_missing_ = resolution * resolution;
    }
    entry_line_ = first;
    state_ = State::kAfterEntry;
    return true;
  }

  // Adds the entry being read, once it is complete.
  bool finish_entry() {
    if (state_ != State::kAfterEntry && state_ != State::kInGrid) return true;
    if (grid_missing_ > 0) {
      return fail(entry_line_, "expected " + std::to_string(grid_missing_) +
                                   " more values in the CMAP grid of this line");
    }
    add_entry(set_, section_, entry_, fields_);
    state_ = State::kInSection;
    return true;
  }

  std::string_view text_;
  LineReader lines_;
  ParamSet& set_;
  ReadError* error_;
  State state_ = State::kBeforeSection;
  Section section_ = kAtoms;
  Entry entry_;            // the entry being read, in kAfterEntry and kInGrid
  Fields fields_;          // its words
  size_t entry_line_ = 0;  // where it starts
  long grid_missing_ = 0;  // values its CMAP grid still lacks
};

// The first two words of `line`; `count` says how many there are.
struct LeadingWords {
  std::array<std::string_view, 2> words;
  size_t count = 0;
};

LeadingWords leading_words(std::string_view line) {
  LeadingWords lead;
  split_words(line, true, [&lead](std::string_view w) {
    lead.words[lead.count++] = w;
    return lead.count < lead.words.size();
  });
  return lead;
}

bool is_read_command(const LeadingWords& lead) {
  return lead.count == 2 && same_upper(lead.words[0], "READ");
}

// Whether a line of `text` from `from` (where a line begins) on is a READ command; `continued`
// tells that the line before `from` goes on into it. Only lines that begin with an R are taken
// apart.
bool has_read_command(std::string_view text, size_t from, bool continued) {
  for (size_t start = from; start < text.size();) {
    size_t i = start;
    while (i < text.size() && is_blank(text[i])) ++i;
    const size_t end = std::min(text.find('\n', i), text.size());
    const std::string_view line = text.substr(i, end - i);
    if (!continued && i < end && upper(text[i]) == 'R' && is_read_command(leading_words(line))) {
      return true;
    }
    continued = continues_line(line);
    start = end + 1;
  }
  return false;
}

// A stream file is a CHARMM script that reads its parameters with READ commands; a file named
// as a stream (.str) without any parameter section is one too, of commands only. Any other file
// is a parameter file. A line that continues the one before it is part of that line, so a READ
// there is a word of it, as where a saved file continues a long option line.
bool is_stream(std::string_view text, std::string_view name) {
  bool continued = false;
  for (LineReader lines(text); !lines.at_end(); lines.next()) {
    const LeadingWords lead = leading_words(lines.text());
    if (!continued && is_read_command(lead)) return true;
    continued = continues_line(lines.text());
    if (lead.count == 0) continue;
    const Keyword* keyword = find_keyword(lead.words[0]);
    if (keyword != nullptr && keyword->kind != kEndKeyword) {
      // Once a file has shown a section, only a READ can still make it a stream.
      lines.next();
      return !lines.at_end() && has_read_command(text, lines.offset(), continued);
    }
  }
  return name.size() >= 4 && same_upper(name.substr(name.size() - 4), ".STR");
}

}  // namespace

bool parse_file(std::unique_ptr<const FileText> text, const std::string& name, ParamSet& set,
                ReadError* error) {
  const std::string_view view = text->view();
  set.files.push_back(name);
  set.texts.emplace_back(std::move(text));
  Parser parser(view, set, error);
  return parser.run(is_stream(view, name));
}

}  // namespace kintor
