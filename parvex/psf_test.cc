// The PSF reader: what it takes from a whole X-PLOR PSF, and the line and reason of each refusal.
#include "parvex/psf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_files.h"

namespace parvex {
namespace {

// A small structure as psfgen writes it: title, atoms, every term section, and the sections
// after them that the check does not read.
const std::string kHead =
    "PSF EXT XPLOR\n"
    "\n"
    "       2 !NTITLE\n"
    " REMARKS a title line may hold ! and 12 !NATOM\n"
    " REMARKS\n"
    "\n"
    "       5 !NATOM\n"
    "       1 A    1    ALA  N    NH1   -0.470000       14.0070           0\n"
    "       2 A    1    ALA  CA   CT1    0.070000       12.0110           0\n"
    "       3 A    1    ALA  C    C      0.510000       12.0110           0\n"
    "       4 A    1    ALA  O    O     -0.510000       15.9990           0\n"
    "       5 A    1    ALA  HN   H      0.310000        1.0080           0\n"
    "\n";
const std::string kTerms =
    "       4 !NBOND: bonds\n"
    "       1       2       2       3       3       4       1       5\n"
    "\n"
    "       3 !NTHETA: angles\n"
    "       1       2       3       2       3       4       5       1\n"
    "       2\n"
    "\n"
    "       2 !NPHI: dihedrals\n"
    "       5       1       2       3       1       2       3       4\n"
    "\n"
    "       1 !NIMPHI: impropers\n"
    "       3       2       4       1\n"
    "\n";
// Eight lines, 27 to 34 when they follow kTerms. The reader has to pass over these headings and
// rows of zeros to reach a cross-term section behind them.
const std::string kTail =
    "       0 !NDON: donors\n"
    "\n"
    "       0 !NNB\n"
    "\n"
    "       0       0       0       0       0\n"
    "\n"
    "       1       0 !NGRP\n"
    "       0       0       0\n";
const std::string kCrossTerms =
    "       1 !NCRTERM: cross-terms\n"
    "       5       1       2       3       1       2       3       4\n";

// Replaces the first place where `from` stands, so a pattern must be long enough not to match
// earlier in the text. A pattern that is not found fails the test and leaves the text as it was;
// the check is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ParsePsf, ReadsAtomsAndEveryTermSection) {
  Psf psf;
  PsfError error;
  ASSERT_TRUE(parse_psf(kHead + kTerms + kTail + kCrossTerms, &psf, &error)) << error.message;
  // Stops the test on a wrong size, since atoms[1] and atoms[4] below would then read out of
  // bounds.
  ASSERT_EQ(psf.atoms.size(), 5u);
  // Atom 2 is named CA with type CT1, and atom 5 HN with type H, so a reader that swapped the two
  // columns would fail here.
  EXPECT_EQ(psf.atoms[1].name, "CA");
  EXPECT_EQ(psf.atoms[1].type, "CT1");
  EXPECT_EQ(psf.atoms[4].type, "H");
  const PsfTerms& bonds = psf.terms[kBond];
  EXPECT_EQ(bonds.atoms, (std::vector<std::uint32_t>{1, 2, 2, 3, 3, 4, 1, 5}));
  EXPECT_EQ(bonds.lines, (std::vector<std::uint32_t>{15, 15, 15, 15}));
  // An angle may go on on the next line; it begins where its first number stands.
  EXPECT_EQ(psf.terms[kAngle].atoms, (std::vector<std::uint32_t>{1, 2, 3, 2, 3, 4, 5, 1, 2}));
  EXPECT_EQ(psf.terms[kAngle].lines, (std::vector<std::uint32_t>{18, 18, 18}));
  EXPECT_EQ(psf.terms[kDihedral].atoms, (std::vector<std::uint32_t>{5, 1, 2, 3, 1, 2, 3, 4}));
  EXPECT_EQ(psf.terms[kImproper].atoms, (std::vector<std::uint32_t>{3, 2, 4, 1}));
  EXPECT_EQ(psf.terms[kImproper].lines, (std::vector<std::uint32_t>{25}));
  EXPECT_EQ(psf.terms[kCrossTerm].size(), 1u);
  EXPECT_EQ(psf.terms[kCrossTerm].lines, (std::vector<std::uint32_t>{36}));
}

// Three forms: a bare PSF flag, extra flags on a text that ends right after the impropers, and an
// atom line with two more columns, which must not be taken for an error. Each is read with both
// line endings, six parses in all.
TEST(ParsePsf, TakesEveryFlagLineEndingsAndAFileWithoutCrossTerms) {
  const std::string forms[] = {
      with(kHead, "PSF EXT XPLOR", "PSF") + kTerms + kTail,
      with(kHead, "PSF EXT XPLOR", "PSF EXT CMAP CHEQ XPLOR") + kTerms,
      with(with(kHead, "HN   H      0.310000        1.0080           0",
                "HN   H      0.310000        1.0080           0   0.0   0.0"),
           "PSF EXT XPLOR", "PSF CHEQ") +
          kTerms,
  };
  for (const std::string& text : forms) {
    std::string crlf;
    // A reader that kept the '\r' would see it stuck to the last field of a line, such as the
    // final atom number of a term.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& form : {text, crlf}) {
      Psf psf;
      PsfError error;
      EXPECT_TRUE(parse_psf(form, &psf, &error)) << error.line << ": " << error.message;
      // Five atoms also show that the title line holding "12 !NATOM" was skipped as a title and
      // not read as a heading.
      EXPECT_EQ(psf.atoms.size(), 5u);
      EXPECT_EQ(psf.terms[kImproper].size(), 1u);
      EXPECT_EQ(psf.terms[kCrossTerm].size(), 0u);
    }
  }
}

TEST(ParsePsf, RefusesWhatIsNoWholeXplorPsfWithItsLineAndReason) {
  // Has 34 lines and no cross-terms. With the two improper lines taken out 32 remain, and the
  // missing section is reported one past the last line, at 33.
  const std::string whole = kHead + kTerms + kTail;
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const Case cases[] = {
      {"", 1, "expected \"PSF\" at the start of an X-PLOR PSF"},
      {"REMARKS\n" + whole, 1, "expected \"PSF\" at the start of an X-PLOR PSF"},
      {with(whole, "       4 A    1    ALA  O    O  ", "       4 A    1    ALA  O    32 "), 11,
       "atom type \"32\" is a number, as in CHARMM's own PSF format: only an X-PLOR PSF, whose "
       "atom types are names, can be checked (CHARMM writes one with WRITE PSF CARD XPLOR)"},
      {with(whole, "       3 A    1    ALA  C ", "       7 A    1    ALA  C "), 10,
       "expected atom 3: its number, segment, residue number and name, atom name, atom type, "
       "charge and mass"},
      {with(whole, "  0.070000       12.0110           0\n", "\n"), 9,
       "expected atom 2: its number, segment, residue number and name, atom name, atom type, "
       "charge and mass"},
      {kHead.substr(0, kHead.find("       3 A")), 10,
       "the file ends after 2 of the 5 atoms of !NATOM"},
      {"PSF\n\n       3 !NTITLE\n REMARKS\n", 5,
       "the file ends within the 3 title lines of !NTITLE"},
      {kHead + kTerms.substr(0, kTerms.find("       2\n")), 19,
       "expected 9 atom numbers for the 3 angles of !NTHETA, found 8"},
      {with(whole, "       2\n\n       2 !NPHI", "\n       2 !NPHI"), 20,
       "expected 9 atom numbers for the 3 angles of !NTHETA, found 8"},
      {with(whole, "       3       2       4       1", "       3       2       4       1  2"), 25,
       "more atom numbers than the 1 impropers of !NIMPHI take"},
      {with(whole, "       4 !NBOND: bonds", "       3 !NBOND: bonds"), 15,
       "more atom numbers than the 3 bonds of !NBOND take"},
      {with(whole, "       3       4       1       5", "       3       6       1       5"), 15,
       "expected atom numbers from 1 to 5, found \"6\""},
      {with(whole, "       3       4       1       5", "       3       0       1       5"), 15,
       "expected atom numbers from 1 to 5, found \"0\""},
      {with(whole, "       3       4       1       5", "       3       4       1       x"), 15,
       "expected atom numbers from 1 to 5, found \"x\""},
      {with(whole, "       4 !NBOND", "      -4 !NBOND"), 14,
       "expected a count before the '!' of a section heading"},
      {with(whole, "       4 !NBOND", "   99999999999 !NBOND"), 14,
       "expected a count before the '!' of a section heading"},
      {with(whole, "       1 !NIMPHI: impropers\n       3       2       4       1\n", ""), 33,
       "the file ends without its impropers (!NIMPHI)"},
      {"PSF\n\n       0 !NTITLE\n", 4, "the file ends without atoms (!NATOM)"},
      {"PSF\n\n       1 !NBOND: bonds\n       1       2\n", 3, "a !NBOND section before !NATOM"},
      {kHead + kTerms + "       1 !NBOND: bonds\n       1       2\n", 27,
       "a second !NBOND section"},
      {kHead + "       5 !NATOM\n", 14, "a second !NATOM section"},
      {with(whole, "       4 !NBOND: bonds\n", "       4 !NBOND: bonds\n  bonds follow\n"), 15,
       "expected atom numbers from 1 to 5, found \"bonds\""},
      {"PSF\n\n 1 2 3\n", 3, "expected a section heading such as \"7318 !NATOM\""},
      {with(whole, "       0 !NDON: donors\n", "  1 2\n       0 !NDON: donors\n"), 27,
       "expected a section heading such as \"7318 !NATOM\""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that a line or message left by an earlier refusal cannot satisfy the
    // checks.
    Psf psf;
    PsfError error;
    EXPECT_FALSE(parse_psf(c.text, &psf, &error)) << c.message;
    EXPECT_EQ(error.line, c.line) << c.message;
    EXPECT_EQ(error.message, c.message);
  }
}

// 9999999999 does not fit in 32 bits, yet it is accepted as a count and quoted in full; the
// refusal comes from how little the text holds. Reserving room for that many atoms up front could
// exhaust memory before the reader found the end.
TEST(ParsePsf, ACountLargerThanTheFileIsRefusedWithoutReservingIt) {
  Psf psf;
  PsfError error;
  // kHead stands alone here so that the reader meets the end of the text, not another heading,
  // where atom 6 should be.
  EXPECT_FALSE(parse_psf(with(kHead, "       5 !NATOM", "9999999999 !NATOM"), &psf, &error));
  EXPECT_EQ(error.message, "the file ends after 5 of the 9999999999 atoms of !NATOM");
  // Two numbers per bond make 2 x 9999999999 = 19999999998, so the product needs more than 32 bits
  // too.
  EXPECT_FALSE(parse_psf(kHead + "9999999999 !NBOND\n 1 2\n", &psf, &error));
  EXPECT_EQ(error.message,
            "expected 19999999998 atom numbers for the 9999999999 bonds of !NBOND, found 2");
}

TEST(ReadPsf, ReadsAFileAndNamesWhyOneCannotBeRead) {
  const common::testing::TempDir temp("psf");
  const auto path = temp.path() / "tiny.psf";
  common::testing::write_file(path, kHead + kTerms + kTail);
  Psf psf;
  PsfError error;
  EXPECT_TRUE(read_psf(path.c_str(), &psf, &error)) << error.message;
  EXPECT_EQ(psf.terms[kBond].size(), 4u);
  EXPECT_FALSE(read_psf((temp.path() / "none.psf").c_str(), &psf, &error));
  EXPECT_EQ(error.line, 0);
  // This is the system's wording for ENOENT, and the one below for EISDIR; a platform that words
  // them differently would fail these checks.
  EXPECT_EQ(error.message, "No such file or directory");
  // On Linux a directory can be opened for reading and the error comes only from the read, so
  // checking the open alone would not be enough.
  EXPECT_FALSE(read_psf(temp.path().c_str(), &psf, &error));
  EXPECT_EQ(error.message, "Is a directory");
}

}  // namespace
}  // namespace parvex
