#include "parvex/psf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/read_whole.h"

namespace parvex {
namespace {

// A PSF larger than this is no structure anyone checks parameters for; the line numbers and atom
// numbers of a smaller one fit in 32 bits.
constexpr std::size_t kMaxPsfBytes = std::size_t{1} << 31;

// Most digits of a count or an atom number: CHARMM writes them in at most ten columns.
constexpr std::size_t kMaxDigits = 10;

// The words an atom line must hold: number, segment, residue number, residue name, atom name,
// atom type, charge, mass. Further columns (IMOVE, CHEQ and Drude values) are not read.
constexpr std::size_t kAtomWords = 8;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The text line by line, each numbered from 1 and without its line ending.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// The next word of `line` from `*pos` on, which moves past it; empty at the end of the line.
std::string_view next_word(std::string_view line, std::size_t* pos) {
  std::size_t start = *pos;
  while (start < line.size() && is_blank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !is_blank(line[end])) ++end;
  *pos = end;
  return line.substr(start, end - start);
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), is_blank);
}

// A whole number of at most kMaxDigits digits, no sign.
bool parse_count(std::string_view word, std::uint64_t* value) {
  if (word.empty() || word.size() > kMaxDigits) return false;
  std::uint64_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = n;
  return true;
}

struct Header {
  std::string_view keyword;  // the word after '!', up to a ':'
  std::uint64_t count = 0;   // the first number before it
};

enum class HeaderForm { kNone, kHeader, kBadCount };

// Whether `line` heads a section: one or more counts, then '!' and the section's keyword, as in
// "    6171 !NBOND: bonds" or "       1       0 !NGRP".
HeaderForm header_of(std::string_view line, Header* header) {
  const std::size_t bang = line.find('!');
  if (bang == std::string_view::npos) return HeaderForm::kNone;
  std::string_view counts = line.substr(0, bang);
  std::size_t pos = 0;
  std::string_view word = next_word(counts, &pos);
  if (!parse_count(word, &header->count)) return HeaderForm::kBadCount;
  for (std::uint64_t ignored = 0; !(word = next_word(counts, &pos)).empty();) {
    if (!parse_count(word, &ignored)) return HeaderForm::kBadCount;
  }
  std::size_t after = bang + 1;
  header->keyword = next_word(line, &after);
  header->keyword = header->keyword.substr(0, header->keyword.find(':'));
  return HeaderForm::kHeader;
}

std::string quoted(std::string_view word) {
  return "\"" + std::string(word) + "\"";
}

class Parser {
 public:
  Parser(std::string_view text, Psf* psf, PsfError* error)
      : text_size_(text.size()), lines_(text), psf_(psf), error_(error) {}

  bool run();

 private:
  bool fail(int line, std::string message) {
    error_->line = line;
    error_->message = std::move(message);
    return false;
  }
  bool first_line();
  bool section(const Header& header);
  bool skip_title(std::uint64_t count);
  bool read_atoms(std::uint64_t count);
  bool atom_line(std::string_view line, std::size_t number);
  bool read_terms(TermKind kind, std::uint64_t count);
  bool term_numbers(std::string_view line, TermKind kind, std::uint64_t wanted);
  bool check_complete();

  std::size_t text_size_;
  Lines lines_;
  Psf* psf_;
  PsfError* error_;
  bool atoms_read_ = false;
  std::array<bool, kTermKindCount> terms_read_{};
  // In a section whose lines are not read (donors, acceptors, groups, lone pairs, ...).
  bool skipping_ = false;
};

bool Parser::first_line() {
  std::string_view line;
  std::size_t pos = 0;
  if (!lines_.next(&line) || next_word(line, &pos) != "PSF") {
    return fail(1, "expected \"PSF\" at the start of an X-PLOR PSF");
  }
  // The flags that follow (EXT, CHEQ, XPLOR, CMAP, DRUDE) change column widths and add columns
  // after the ones read here; words are read by their order, whatever their width.
  return true;
}

bool Parser::run() {
  *psf_ = Psf();
  *error_ = PsfError();
  if (!first_line()) return false;
  std::string_view line;
  while (lines_.next(&line)) {
    Header header;
    switch (header_of(line, &header)) {
      case HeaderForm::kHeader:
        if (!section(header)) return false;
        continue;
      case HeaderForm::kBadCount:
        return fail(lines_.number(), "expected a count before the '!' of a section heading");
      case HeaderForm::kNone:
        break;
    }
    if (skipping_ || is_blank_line(line)) continue;
    return fail(lines_.number(), "expected a section heading such as \"7318 !NATOM\"");
  }
  return check_complete();
}

bool Parser::section(const Header& header) {
  skipping_ = false;
  if (header.keyword == "NTITLE") return skip_title(header.count);
  if (header.keyword == "NATOM") {
    if (atoms_read_) return fail(lines_.number(), "a second !NATOM section");
    atoms_read_ = true;
    return read_atoms(header.count);
  }
  for (int kind = 0; kind < kTermKindCount; ++kind) {
    if (header.keyword != kTermKinds[kind].keyword) continue;
    const std::string name = "!" + std::string(header.keyword);
    if (!atoms_read_) return fail(lines_.number(), "a " + name + " section before !NATOM");
    if (terms_read_[kind]) return fail(lines_.number(), "a second " + name + " section");
    terms_read_[kind] = true;
    return read_terms(static_cast<TermKind>(kind), header.count);
  }
  skipping_ = true;
  return true;
}

bool Parser::skip_title(std::uint64_t count) {
  std::string_view line;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!lines_.next(&line)) {
      return fail(lines_.number() + 1,
                  "the file ends within the " + std::to_string(count) + " title lines of !NTITLE");
    }
  }
  return true;
}

bool Parser::read_atoms(std::uint64_t count) {
  // A count is only a claim: room is made for no more atoms than the text could hold.
  psf_->atoms.reserve(std::min<std::uint64_t>(count, text_size_ / (2 * kAtomWords)));
  std::string_view line;
  while (psf_->atoms.size() < count) {
    if (!lines_.next(&line)) {
      return fail(lines_.number() + 1, "the file ends after " + std::to_string(psf_->atoms.size()) +
                                           " of the " + std::to_string(count) + " atoms of !NATOM");
    }
    if (is_blank_line(line)) continue;
    if (!atom_line(line, psf_->atoms.size() + 1)) return false;
  }
  return true;
}

bool Parser::atom_line(std::string_view line, std::size_t number) {
  std::array<std::string_view, kAtomWords> words;
  std::size_t pos = 0;
  for (auto& word : words) word = next_word(line, &pos);
  std::uint64_t id = 0;
  if (words.back().empty() || !parse_count(words[0], &id) || id != number) {
    return fail(lines_.number(), "expected atom " + std::to_string(number) +
                                     ": its number, segment, residue number and name, atom "
                                     "name, atom type, charge and mass");
  }
  const std::string_view type = words[5];
  if (std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(lines_.number(),
                "atom type " + quoted(type) +
                    " is a number, as in CHARMM's own PSF format: only an X-PLOR PSF, whose "
                    "atom types are names, can be checked (CHARMM writes one with WRITE PSF "
                    "CARD XPLOR)");
  }
  psf_->atoms.push_back({std::string(words[4]), std::string(type)});
  return true;
}

bool Parser::read_terms(TermKind kind, std::uint64_t count) {
  const std::uint64_t wanted = count * kTermKinds[kind].atoms;
  PsfTerms& terms = psf_->terms[kind];
  terms.atoms.reserve(std::min<std::uint64_t>(wanted, text_size_ / 2));
  const auto cut_short = [&](int line) {
    return fail(line, "expected " + std::to_string(wanted) + " atom numbers for the " +
                          std::to_string(count) + " " + kTermKinds[kind].name + "s of !" +
                          std::string(kTermKinds[kind].keyword) + ", found " +
                          std::to_string(terms.atoms.size()));
  };
  std::string_view line;
  while (terms.atoms.size() < wanted) {
    if (!lines_.next(&line)) return cut_short(lines_.number() + 1);
    Header header;
    if (header_of(line, &header) != HeaderForm::kNone) return cut_short(lines_.number());
    if (!term_numbers(line, kind, wanted)) return false;
  }
  return true;
}

bool Parser::term_numbers(std::string_view line, TermKind kind, std::uint64_t wanted) {
  PsfTerms& terms = psf_->terms[kind];
  const std::size_t per_term = kTermKinds[kind].atoms;
  std::size_t pos = 0;
  for (std::string_view word; !(word = next_word(line, &pos)).empty();) {
    std::uint64_t number = 0;
    if (!parse_count(word, &number) || number == 0 || number > psf_->atoms.size()) {
      return fail(lines_.number(), "expected atom numbers from 1 to " +
                                       std::to_string(psf_->atoms.size()) + ", found " +
                                       quoted(word));
    }
    if (terms.atoms.size() == wanted) {
      return fail(lines_.number(), "more atom numbers than the " +
                                       std::to_string(wanted / per_term) + " " +
                                       kTermKinds[kind].name + "s of !" +
                                       std::string(kTermKinds[kind].keyword) + " take");
    }
    if (terms.atoms.size() % per_term == 0) {
      terms.lines.push_back(static_cast<std::uint32_t>(lines_.number()));
    }
    terms.atoms.push_back(static_cast<std::uint32_t>(number));
  }
  return true;
}

bool Parser::check_complete() {
  if (!atoms_read_) return fail(lines_.number() + 1, "the file ends without atoms (!NATOM)");
  for (int kind = 0; kind < kTermKindCount; ++kind) {
    if (kTermKinds[kind].required && !terms_read_[kind]) {
      return fail(lines_.number() + 1, "the file ends without its " +
                                           std::string(kTermKinds[kind].name) + "s (!" +
                                           std::string(kTermKinds[kind].keyword) + ")");
    }
  }
  return true;
}

}  // namespace

bool parse_psf(std::string_view text, Psf* psf, PsfError* error) {
  return Parser(text, psf, error).run();
}

bool read_psf(const char* path, Psf* psf, PsfError* error) {
  *error = PsfError();
  common::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd.is_open() || !common::read_whole_fd(fd.get(), text, kMaxPsfBytes)) {
    error->message = std::strerror(errno);
    return false;
  }
  return parse_psf(text, psf, error);
}

}  // namespace parvex
