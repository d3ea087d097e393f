// The report of a check: one line per term without a parameter, byte for byte.
#include "parvex/check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/test_memory_stream.h"

namespace parvex {
namespace {

Psf tiny_structure() {
  Psf psf;
  psf.atoms = {{"N", "NH1"}, {"CA", "CT1"}, {"C", "C"}, {"O", "O"}, {"HN", "H"}};
  psf.terms[kBond] = {{1, 2, 2, 3, 3, 4}, {15, 15, 16}};
  psf.terms[kAngle] = {{1, 2, 3, 2, 3, 4}, {20, 20}};
  psf.terms[kDihedral] = {{5, 1, 2, 3, 1, 2, 3, 4}, {24, 24}};
  psf.terms[kImproper] = {{3, 2, 4, 1}, {27}};
  // One cross-term of eight atoms: the dihedrals 5-1-2-3 and 1-2-3-4, one after the other.
  psf.terms[kCrossTerm] = {{5, 1, 2, 3, 1, 2, 3, 4}, {40}};
  return psf;
}

// Joins the kind's name and the types with spaces, as in "bond CT1 C"; the entries of `lacking`
// must be spelled the same way to match.
std::string key_text(TermKind kind, TypeList key) {
  std::string text = kTermKinds[kind].name;
  for (std::string_view type : key) text += " " + std::string(type);
  return text;
}

TEST(ReportMissing, OneLinePerTermWithItsAtomsAndTheKeysLookedFor) {
  // Every key is held but these, each as the term names it.
  const std::set<std::string> lacking = {
      "bond CT1 C",           "angle CT1 C O",
      "dihedral H NH1 CT1 C", "dihedral X NH1 CT1 X",
      "improper C CT1 O NH1", "improper C X X NH1",
      "improper X CT1 O NH1", "improper X CT1 O X",
      "improper X X O NH1",   "cross-term H NH1 CT1 C NH1 CT1 C O",
  };
  common::MemoryStream out;
  // A term is reported only when all its keys are lacking: dihedral 1-2-3-4 gets no line, since
  // its key NH1 CT1 C O is held.
  const size_t missing = report_missing(
      "sys.psf", tiny_structure(),
      [&](TermKind kind, TypeList key) { return lacking.count(key_text(kind, key)) == 0; },
      out.stream());
  // Of the nine terms, one of each of the five kinds is missing.
  EXPECT_EQ(missing, 5u);
  EXPECT_EQ(out.text(),
            "sys.psf:15: bond 2 CA - 3 C: no parameter for CT1-C\n"
            "sys.psf:20: angle 2 CA - 3 C - 4 O: no parameter for CT1-C-O\n"
            "sys.psf:24: dihedral 5 HN - 1 N - 2 CA - 3 C: no parameter for H-NH1-CT1-C or "
            "X-NH1-CT1-X\n"
            "sys.psf:27: improper 3 C - 2 CA - 4 O - 1 N: no parameter for C-CT1-O-NH1 or "
            "C-X-X-NH1 or X-CT1-O-NH1 or X-CT1-O-X or X-X-O-NH1\n"
            "sys.psf:40: cross-term 5 HN - 1 N - 2 CA - 3 C - 1 N - 2 CA - 3 C - 4 O: no "
            "parameter for H-NH1-CT1-C-NH1-CT1-C-O\n");
}

TEST(ReportMissing, NothingForAStructureWhoseTermsAreAllFound) {
  common::MemoryStream out;
  // This lookup holds every key, so the count must be zero and the stream stay empty.
  EXPECT_EQ(report_missing(
                "sys.psf", tiny_structure(), [](TermKind, TypeList) { return true; }, out.stream()),
            0u);
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace parvex
