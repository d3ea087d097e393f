#include "kintor/paramset.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "kintor/reader.h"
#include "kintor/writer.h"

namespace kintor {
namespace {

template <typename Views>
std::vector<std::string> strings(const Views& views) {
  return std::vector<std::string>(views.begin(), views.end());
}

// The set of the given file texts read in order, as parvex would merge them.
ParamSet merged(const std::vector<std::string>& texts) {
  ParamSet set;
  for (size_t i = 0; i < texts.size(); ++i) {
    ReadError error;
    EXPECT_TRUE(parse_text(texts[i], "file" + std::to_string(i + 1) + ".prm", set, &error))
        << error.message << " at line " << error.line;
  }
  return set;
}

// The parameters of a set without the two option lines that close every listing.
std::string parameters(const ParamSet& set) {
  std::string text = describe_set(set);
  return text.substr(0, text.find("NONBONDED options:"));
}

TEST(EntryKey, ReversedTypesNameTheSameParameterWhereCharmmReadsThemBothWays) {
  struct Case {
    Section section;
    std::vector<std::string> a, b;
    bool same;
  };
  const Case cases[] = {
      {kBonds, {"HT", "OT"}, {"OT", "HT"}, true},
      {kBonds, {"ht", "OT"}, {"OT", "HT"}, true},
      {kAngles, {"A", "B", "C"}, {"C", "B", "A"}, true},
      {kAngles, {"A", "B", "C"}, {"B", "A", "C"}, false},
      {kDihedrals, {"X", "A", "B", "X"}, {"X", "B", "A", "X"}, true},
      {kDihedrals, {"A", "B", "C", "D"}, {"A", "C", "B", "D"}, false},
      {kImpropers, {"O", "X", "X", "C"}, {"C", "X", "X", "O"}, true},
      {kCmap,
       {"A", "B", "C", "D", "E", "F", "G", "H"},
       {"H", "G", "F", "E", "D", "C", "B", "A"},
       true},
      {kNbfix, {"SOD", "CLA"}, {"CLA", "SOD"}, true},
      {kHbond, {"D", "A"}, {"A", "D"}, false},
      {kBonds, {"LongTypeName1", "x"}, {"X", "LONGTYPENAME1"}, true},
      {kBonds, {"LongTypeName1", "x"}, {"X", "LONGTYPENAME2"}, false},
      {kDihedrals, {"ca", "Cb", "CC", "cd"}, {"CD", "cc", "cB", "CA"}, true},
      // '@' and '`' differ only in the bit that tells the case of a letter, but neither is a
      // letter: not the same types.
      {kBonds, {"C@", "H"}, {"C`", "H"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a[0] + " " + c.a[1] + " section " + std::to_string(c.section));
    std::vector<std::string_view> a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
    const std::string key_a = entry_key(c.section, a), key_b = entry_key(c.section, b);
    EXPECT_EQ(key_a == key_b, c.same);
    // The index compares keys without making them: it must agree.
    EXPECT_EQ(same_key(c.section, a, b), c.same);
    if (c.same) {
      EXPECT_EQ(key_hash(c.section, a), key_hash(c.section, b));
    }
  }
}

TEST(ParseNumber, AcceptsCharmmNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1", true, 1},
      {"-0.046", true, -0.046},
      {"+2.", true, 2},
      {".5", true, 0.5},
      {"1.5e-3", true, 1.5e-3},
      {"1.5D2", true, 150},
      {"1E+2", true, 100},
      {"", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"1.2.3", false, 0},
      {"1e", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
      {"+1.5d-3", true, 1.5e-3},
      {"-2.5D+1", true, -25},
      {"007.50", true, 7.5},
      {"-0", true, 0},
      // Past the range of a double: infinity or zero, as strtod gives them.
      {"1e999", true, HUGE_VAL},
      {"-1.5D400", true, -HUGE_VAL},
      {"1e-999", true, 0},
      {"0.0001e-321", true, 0},
      {"123456789012345678901234567890e290", true, HUGE_VAL},
      {"0.00000e999", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 0;
    EXPECT_EQ(parse_number(c.text, &value), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value);
    }
  }
}

TEST(MergeSets, LaterEntryReplacesTheWholeEarlierOneWhateverTheAtomOrder) {
  ParamSet set = merged({
      "BONDS\nHT OT 450.0 0.9572\n"
      "ANGLES\nA B C 50.0 109.5 30.0 1.99 ! with UB\n"
      "IMPROPER\nO X X C 120.0 0 0.0\n"
      "NONBONDED\nCT 0.0 -0.02 2.27 0.0 -0.01 1.9\n"
      "NBFIX\nSOD CLA -0.08 3.7\n",
      "BONDS\nOT HT 545.0 0.97\n"
      "ANGLES\nC B A 55.0 104.5\n"
      "IMPROPER\nC X X O 100.0 0 0.0\n"
      "NONBONDED\nct 0.0 -0.03 2.1\n"
      "NBFIX\nCLA SOD -0.09 3.8\n",
  });
  // One entry per key, the later values, no Urey-Bradley or 1-4 terms left from the first file.
  EXPECT_EQ(parameters(set),
            "ANGLE A B C : 55.0 104.5\n"
            "BOND HT OT : 545.0 0.97\n"
            "IMPROPER C X X O : 100.0 0 0.0\n"
            "NBFIX CLA SOD : -0.09 3.8\n"
            "NONBONDED CT : 0.0 -0.03 2.1\n");
  // The entry is written as the later file wrote it, and says what it replaced.
  const Entry& bond = set.tables[kBonds].term(0, 0);
  EXPECT_EQ(strings(set.fields(kBonds, bond).types()), (std::vector<std::string>{"OT", "HT"}));
  EXPECT_EQ(set.replaced_note(bond),
            "! value from file2.prm, replacing 450.0 0.9572 from file1.prm");
  EXPECT_EQ(set.comment(set.tables[kAngles].term(0, 0)), "");
}

TEST(MergeSets, DihedralTermReplacedByPeriodicityNewPeriodicityAdded) {
  ParamSet set = merged({
      // Tabs between the words, and a term continued just before its last word.
      "DIHEDRALS\n"
      "CT1\tCT2 CT2 HA 0.20\t1\t0.0 ! one\n"
      "CT1 CT2 CT2 HA 0.30 2 -\n"
      "   180.0\n"
      "X CT1 CT1 X 0.15 1 0.0\n"
      "X CT1 CT1 X 0.25  3  0.0\n",
      "DIHEDRALS\n"
      "HA CT2 CT2 CT1 0.40 2 0.0\n"
      "HA CT2 CT2 CT1 0.10 3 0.0\n"
      "X CT1 CT1 X 0.35 3 0.0\n",
  });
  const Table& table = set.tables[kDihedrals];
  ASSERT_EQ(table.group_size(0), 3u);
  auto values = [&](size_t i) {
    return strings(set.fields(kDihedrals, table.term(0, i)).values());
  };
  EXPECT_EQ(values(0), (std::vector<std::string>{"0.20", "1", "0.0"}));
  EXPECT_EQ(values(1), (std::vector<std::string>{"0.40", "2", "0.0"}));
  EXPECT_EQ(values(2), (std::vector<std::string>{"0.10", "3", "0.0"}));
  EXPECT_TRUE(set.replaced_note(table.term(0, 0)).empty());
  EXPECT_NE(set.replaced_note(table.term(0, 1)).find("replacing 0.30 2 180.0 from file1.prm"),
            std::string::npos);
  // A term on a line of its own is replaced by its periodicity too.
  ASSERT_EQ(table.group_size(1), 2u);
  EXPECT_EQ(strings(set.fields(kDihedrals, table.term(1, 0)).values()),
            (std::vector<std::string>{"0.15", "1", "0.0"}));
  EXPECT_EQ(strings(set.fields(kDihedrals, table.term(1, 1)).values()),
            (std::vector<std::string>{"0.35", "3", "0.0"}));
}

TEST(MergeSets, SameValueWrittenDifferentlyIsNoReplacement) {
  ParamSet set = merged({"BONDS\nA B 450.0 1.5\n", "BONDS\nB A 450 1.50\n"});
  const Entry& bond = set.tables[kBonds].term(0, 0);
  EXPECT_EQ(strings(set.fields(kBonds, bond).values()), (std::vector<std::string>{"450", "1.50"}));
  EXPECT_TRUE(set.replaced_note(bond).empty());
}

TEST(ParamSet, LargeTableKeepsEveryEntryAndAFaultyFileLeavesItAsItWas) {
  // Tens of thousands of groups and dihedral terms, so that the index grows many times; a
  // faulty file after that leaves no trace.
  constexpr int kCount = 40000;
  std::string text = "BONDS\n", dihedrals = "DIHEDRALS\n";
  for (int i = 0; i < kCount; ++i) {
    const std::string a = "A" + std::to_string(i), b = "B" + std::to_string(i);
    text += a + " " + b + " 1.0 2.0\n";
    dihedrals += "X " + a + " " + b + " X 0.1 1 0.0\nX " + a + " " + b + " X 0.2 2 0.0\n";
  }
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(parse_text(text + dihedrals, "big.prm", set, &error)) << error.message;
  ASSERT_EQ(set.tables[kBonds].size(), static_cast<size_t>(kCount));
  ASSERT_EQ(set.tables[kDihedrals].size(), static_cast<size_t>(kCount));
  EXPECT_EQ(set.tables[kDihedrals].group_size(kCount - 1), 2u);
  const std::string listing = describe_set(set);
  EXPECT_NE(listing.find("DIHEDRAL X A39999 B39999 X : 0.2 2 0.0"), std::string::npos);
  std::string more = "BONDS\n";
  for (int i = 0; i < kCount; ++i) more += "C" + std::to_string(i) + " D 1.0 2.0\n";
  EXPECT_FALSE(parse_text(more + "DIHEDRALS\nX A1 B1 X 0.5 3 0.0\nX Y\n", "bad.prm", set, &error));
  EXPECT_EQ(describe_set(set), listing);
  ParamSet again;
  ASSERT_TRUE(parse_text(format_set(set, ""), "saved.prm", again, &error)) << error.message;
  EXPECT_EQ(describe_set(again), listing);
}

// A file read over a set gives what its lines say one by one, notes on replaced values included:
// a value repeated keeps the note it has, one replaced within the file names that file twice.
TEST(MergeSets, AFileMergedOverASetGivesWhatReadingItLineByLineWould) {
  const std::string base = "BONDS\nA B 1.0 2.0\nC D 1.0 2.0\nE F 1.0 2.0 ! old\n";
  const std::string later =
      "BONDS\nA B 3.0 4.0\nA B 3.0 4.0\n"  // twice the same: the note on the base value stays
      "C D 3.0 4.0\nC D 5.0 6.0\n"         // replaced within the file: that note
      "E F 1.0 2.0\nE F 1.00 2.0 ! new\n"  // no value changes at all: no note
      "DIHEDRALS\nX A B X 0.1 1 0.0\nX A B X 0.2 2 0.0\nX A B X 0.3 1 0.0\n";
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(parse_text(base, "base.prm", set, &error)) << error.message;
  ASSERT_TRUE(parse_text(later, "later.prm", set, &error)) << error.message;
  EXPECT_EQ(format_set(set, ""),
            "BONDS\n"
            "A B   3.0  4.0\n"
            "                ! value from later.prm, replacing 1.0 2.0 from base.prm\n"
            "C D   5.0  6.0\n"
            "                ! value from later.prm, replacing 3.0 4.0 from later.prm\n"
            "E F  1.00  2.0 ! new\n"
            "\n"
            "DIHEDRALS\n"
            "X A B X  0.3  1  0.0\n"
            "                ! value from later.prm, replacing 0.1 1 0.0 from later.prm\n"
            "X A B X  0.2  2  0.0\n"
            "\n"
            "END\n");
}

// A file that repeats a value with its types the other way round changes nothing: the note that
// the value before it left stays.
TEST(MergeSets, NoteOnAReplacedValueIsCarriedAcrossAFileThatRepeatsTheValue) {
  ParamSet set = merged({"BONDS\nA B 1.0 2.0\n", "BONDS\nA B 3.0 4.0\n", "BONDS\nB A 3.0 4.0\n"});
  EXPECT_EQ(format_set(set, ""),
            "BONDS\nB A  3.0  4.0\n"
            "                ! value from file2.prm, replacing 1.0 2.0 from file1.prm\n\nEND\n");
}

// Words longer than most and entries that span many bytes (a line continued after a long run of
// blanks) have their words taken like any other: a continuation mark is no word of theirs.
TEST(MergeSets, LongWordsAndLargeEntriesGiveTheirWords) {
  const std::string long_number = "2." + std::string(300, '0');
  const std::string blanks(70000, ' ');
  ParamSet set = merged({
      "BONDS\nA B 1.0 -\n " + long_number + "\nC D 1.0 -" + blanks + "\n 2.0\n" + "E" +
          std::string(300, 'e') + " F 1.0 2.0\n",
      "BONDS\nA B 3.0 4.0\nC D 5.0 6.0\nF E" + std::string(300, 'E') + " 7.0 8.0\n",
  });
  const Table& table = set.tables[kBonds];
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(set.replaced_note(table.term(0, 0)),
            "! value from file2.prm, replacing 1.0 " + long_number + " from file1.prm");
  EXPECT_EQ(set.replaced_note(table.term(1, 0)),
            "! value from file2.prm, replacing 1.0 2.0 from file1.prm");
  EXPECT_EQ(set.replaced_note(table.term(2, 0)),
            "! value from file2.prm, replacing 1.0 2.0 from file1.prm");
  ParamSet first =
      merged({"BONDS\nA B 1.0 -\n " + long_number + "\nC D 1.0 -" + blanks + "\n 2.0\n"});
  EXPECT_EQ(parameters(first), "BOND A B : 1.0 " + long_number + "\nBOND C D : 1.0 2.0\n");
  EXPECT_EQ(format_set(first, ""), "BONDS\nA B  1.0  " + long_number + "\nC D  1.0  " +
                                       std::string(299, ' ') + "2.0\n\nEND\n");
}

TEST(MergeSets, OptionsOfTheLastFileThatHasThemAndEntriesOfTypesWithoutMass) {
  ParamSet set = merged({
      "ATOMS\nMASS -1 CT 12.011\n"
      "NONBONDED nbxmod 5 atom geom e14fac 0.5\nCT 0.0 -0.02 2.27\n"
      "HBOND CUTHB 0.5\nTHOLE\nA B 1.3\n",
      "NONBONDED\nCH1E 0.0 -0.1 2.4\nNBFIX\nCH1E CT -0.1 3.0\n",
      "THOLE\nC D 2.6\nEND\n",
  });
  EXPECT_EQ(strings(set.options[kNonbonded]),
            (std::vector<std::string>{"nbxmod", "5", "atom", "geom", "e14fac", "0.5"}));
  EXPECT_EQ(strings(set.options[kHbond]), (std::vector<std::string>{"CUTHB", "0.5"}));
  EXPECT_EQ(parameters(set),
            "MASS CT : 12.011\n"
            "NBFIX CH1E CT : -0.1 3.0\n"
            "NONBONDED CH1E : 0.0 -0.1 2.4\n"
            "NONBONDED CT : 0.0 -0.02 2.27\n");
  ASSERT_EQ(set.kept_sections.size(), 2u);
  EXPECT_EQ(strings(set.kept_sections[1].lines), (std::vector<std::string>{"THOLE", "C D 2.6"}));

  ParamSet later = merged({"NONBONDED nbxmod 5 e14fac 1.0\n", "NONBONDED cutnb 12.0\n"});
  EXPECT_EQ(strings(later.options[kNonbonded]), (std::vector<std::string>{"cutnb", "12.0"}));
}

}  // namespace
}  // namespace kintor
