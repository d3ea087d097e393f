#include "kintor/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/test_as_nobody.h"
#include "kintor/kintor.h"
#include "kintor/line_reader.h"
#include "kintor/writer.h"

namespace kintor {
namespace {

std::string fixture(const char* name) {
  return std::string(KINTOR_FIXTURES_DIR) + "/" + name;
}

TEST(ReadFile, EverySectionInEverySpellingCharmmAccepts) {
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(read_file(fixture("sections.prm").c_str(), set, &error)) << error.message;
  EXPECT_EQ(describe_set(set),
            "ANGLE CT2 OT HT : 50.0 109.5 30.0 1.99\n"
            "ANGLE HT OT HT : 55.0 104.52\n"
            "BOND CT2 OT : 1.5D2 1.43\n"
            "BOND HT OT : 450.0 0.9572\n"
            "CMAP HT OT CT2 HT OT CT2 HT OT : 2 0.1 0.2 0.3 0.4\n"
            "DIHEDRAL HT OT CT2 X : 0.10 3 180.0\n"
            "DIHEDRAL HT OT CT2 X : 0.20 1 0.0\n"
            "HBOND OT HT : -0.5 2.9\n"
            "IMPROPER CT2 X X OT : 96.0 0 0.0\n"
            "MASS CT2 : 12.01100\n"
            "MASS HT : 1.00800 H\n"
            "MASS OT : 15.99940\n"
            "NBFIX HT OT : -0.2 3.1\n"
            "NONBONDED CT2 : 0.0 -0.056 2.010\n"
            "NONBONDED HT : 0.0 -0.046 0.2245\n"
            "NONBONDED OT : 0.0 -0.1521 1.7682 0.0 -0.1 1.6\n"
            "NONBONDED options: nbxmod 5 atom cdiel fshift vatom vdistance vfswitch cutnb 14.0 "
            "ctofnb 12.0 ctonnb 10.0 eps 1.0 e14fac 0.5 geom wmin 1.5\n"
            "HBOND options: CUTHB 0.5\n"
            "raw: THOLE\n"
            "raw: OT   HT   1.3   ! kept as written\n");
  // Comments stay with their entries.
  EXPECT_EQ(set.comment(set.tables[kBonds].term(0, 0)), "! from TIPS3P geometry");
  const auto notes = set.notes(set.tables[kBonds].term(1, 0));
  EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.end()),
            std::vector<std::string>{"                ! an indented comment stays with the bond "
                                     "above"});
}

TEST(ReadFile, StreamReadsEveryInlineParameterBlockAndSkipsTheRest) {
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(read_file(fixture("water_ions.str").c_str(), set, &error)) << error.message;
  // The topology's MASS line, the read from unit 10 and everything after "return" bring nothing.
  EXPECT_EQ(describe_set(set),
            "MASS CLA : 35.45\n"
            "MASS SOD : 22.98977\n"
            "NBFIX CLA SOD : -0.0839 3.7310\n"
            "NONBONDED CLA : 0.0 -0.150 2.27\n"
            "NONBONDED SOD : 0.0 -0.0469 1.41075\n"
            "NONBONDED options: nbxmod 5 atom cdiel fshift vatom vdistance vfswitch cutnb 14.0 "
            "ctofnb 12.0 ctonnb 10.0 eps 1.0 e14fac 1.0 wmin 1.5\n"
            "HBOND options: \n");
}

TEST(ParseText, MalformedInputNamesTheLineAndWhatWasExpected) {
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"missing field", "BONDS\nHT OT 450.0\n", 2, "2 atom types, then Kb and b0"},
      {"type where a number belongs", "BONDS\nHT OT 450.0 abc\n", 2, "'abc' where a number"},
      {"number where a type belongs", "BONDS\nHT 450.0 0.9 1.0\n", 2, "found a number as type"},
      {"fractional periodicity", "DIHE\nA B C D 0.2 2.5 0.0\n", 2, "whole number"},
      {"half a Urey-Bradley pair", "ANGLES\nA B C 1.0 2.0 3.0\n", 2, "optionally Kub and S0"},
      {"MASS without its mass", "ATOMS\nMASS -1 HT\n", 2, "MASS, an index"},
      {"CMAP grid too short", "CMAP\nA B C D B C D E 2\n0.1 0.2 0.3\nNONBONDED\n", 2,
       "1 more values in the CMAP grid"},
      {"CMAP grid too long", "CMAP\nA B C D B C D E 2\n0.1 0.2 0.3 0.4\n0.5\n", 4,
       "the grid above has all its values"},
      {"CMAP grid too long on one line", "CMAP\nA B C D B C D E 1\n0.1 0.2\n", 3,
       "the CMAP grid is full"},
      {"CMAP without resolution", "CMAP\nA B C D B C D E\n", 2, "8 atom types and the grid"},
      {"CMAP resolution zero", "CMAP\nA B C D B C D E 0\n", 2, "resolution from 1 to 360"},
      {"CMAP word in the grid", "CMAP\nA B C D B C D E 1\nx\n", 3, "a CMAP grid value"},
      {"entry before any section", "* title\n*\nREAD PARA CARD\nHT OT 450.0 0.9572\n", 4,
       "section keyword"},
      {"binary garbage", std::string("BONDS\nHT OT 4\x01\x02\0\x7f", 17), 2, "control character"},
      // Some hundred bytes in, where the text is tested in blocks.
      {"control character further on",
       "BONDS\n" + std::string(90, ' ') + "\n" + std::string(90, ' ') + "\n" +
           "HT OT 450.0 \x1b 0.9572\n" + std::string(90, ' ') + "\n",
       4, "control character"},
      {"numbers before any section", "* title\n*\n3.14 2.71\n", 3, "section keyword"},
      // Only NONBONDED and HBOND take options: other words there would be lost.
      {"words after a section keyword", "BONDS A B 1.0 2.0\n", 1, "nothing after the section"},
      {"a dihedral joined to a lone '-' that begins with a keyword", "DIHE\n-\npHI X X X 1 3 0\n",
       3, "nothing after the section keyword 'pHI', found 'X'"},
      // A word continued by nothing is no keyword standing alone, which a save would write.
      {"a continued word that is no section", "DIHEDRALS\nQQQQ -\n\nA B C D 1 2 0\n", 2,
       "4 atom types"},
      {"a block without its END", "read para card\nBONDS\nA B 1 2\nread para card\nEND\n", 4,
       "expected the END of the parameter block"},
      {"a section keyword swapped about", "CMPA\nA B C D B C D E 1\n0.5\n", 1, "(CMAP misspelt?)"},
      // Parameters that no READ takes in are refused, not skipped as commands.
      {"a section among the commands of a stream",
       "set a -\n1\nBONDS\nA B 1.0 2.0\nread rtf card\nEND\n", 3,
       "expected a READ command before the parameter section 'BONDS'"},
      {"a READ continued into the command before it",
       "read rtf card\nEND\nset foo bar-\nread para card flex append\n* b\n*\nBONDS\nA B 1.0 "
       "2.0\nEND\n",
       7, "expected a READ command before the parameter section 'BONDS'"},
      {"a kept section among the commands of a stream", "read rtf card\nEND\nTHOLE\nA B 1.0\n", 3,
       "before the parameter section 'THOLE'"},
      {"a section before the READ of a file that reads its parameters",
       "BONDS\nA B 1.0 2.0\nread para card\nBONDS\nC D 1.0 2.0\n", 1,
       "expected a READ command before the parameter section 'BONDS'"},
      // Without a READ of its own that is not continued, the file is a parameter file.
      {"the only READ continued into a command",
       "set foo bar-\nread para card\nBONDS\nA B 1 2\nEND\n", 1, "expected a section keyword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamSet set;
    ReadError error;
    EXPECT_FALSE(parse_text(c.text, "bad.prm", set, &error));
    EXPECT_EQ(error.code, KT_ERR_MALFORMED);
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.expected), std::string::npos) << error.message;
  }
}

TEST(ParseText, LinesOfWindowsFilesAndFilesWithoutFinalNewlineRead) {
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(parse_text("* t\r\n*\r\nBONDS\r\nA B 1.0 2.0 ! c\r\nC D 3.0 4.0", "f", set, &error))
      << error.message;
  EXPECT_EQ(describe_set(set),
            "BOND A B : 1.0 2.0\nBOND C D : 3.0 4.0\nNONBONDED options: \nHBOND options: \n");
  EXPECT_EQ(set.comment(set.tables[kBonds].term(0, 0)), "! c");
}

// The words of an entry as a split of its data finds them.
std::vector<std::string_view> split(std::string_view data) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < data.size()) {
    while (i < data.size() && std::string_view(" \t\r\f\v").find(data[i]) != data.npos) ++i;
    const size_t start = i;
    while (i < data.size() && std::string_view(" \t\r\f\v").find(data[i]) == data.npos) ++i;
    if (i > start) words.push_back(data.substr(start, i - start));
  }
  return words;
}

TEST(ParseText, WordsKeptFromTheReadAreTheWordsOfEachEntry) {
  // Every kind of blank between words, long data, and lines continued with '-' (with a
  // comment, a lone mark, a '-' that is a word of its own) whose data spans several lines.
  const std::string text =
      "ATOMS\nMASS  -1  HT \t 1.008 H\n"
      "BONDS\nA\tB\v1.0\f2.0 ! c\r\nC D 3.0 4.0\n"
      "G H" +
      std::string(300, ' ') +
      "1.0 2.0\n"
      "I J 1.0 - ! first\n  2.0\nK - \n L 1.5 2.5\n"
      "DIHEDRALS\nA - -\r\n -\n C D 0.3 -\n 2 -\n 180.0\n"
      "CMAP\nA B C D B C D E 2\n0.1 0.2 0.3 0.4\nEND\n";
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(parse_text(text, "f", set, &error)) << error.message;
  size_t continued = 0;
  for (int s = 0; s < kSectionCount; ++s) {
    const Section section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    for (const Entry& e : table.entries) {
      const Fields fields = set.fields(section, e);
      const std::vector<std::string_view> words(fields.word.begin(),
                                                fields.word.begin() + fields.count);
      if (e.data.find('\n') != std::string_view::npos) {
        ++continued;
      } else {
        EXPECT_EQ(words, split(e.data)) << e.data;
      }
    }
  }
  EXPECT_EQ(continued, 3u);
  EXPECT_EQ(describe_set(set),
            "BOND A B : 1.0 2.0\nBOND C D : 3.0 4.0\nBOND G H : 1.0 2.0\n"
            "BOND I J : 1.0 2.0\nBOND K L : 1.5 2.5\n"
            "CMAP A B C D B C D E : 2 0.1 0.2 0.3 0.4\n"
            "DIHEDRAL A - C D : 0.3 2 180.0\n"
            "MASS HT : 1.008 H\nNONBONDED options: \nHBOND options: \n");
  EXPECT_EQ(set.comment(set.tables[kBonds].term(3, 0)), "! first");
  // What a save writes comes from the same words.
  ParamSet again;
  ASSERT_TRUE(parse_text(format_set(set, ""), "saved", again, &error)) << error.message;
  EXPECT_EQ(describe_set(again), describe_set(set));
}

TEST(ParseText, FileWithAFaultLeavesTheSetAsItWasWhateverItChangedBeforeTheFault) {
  const std::string base =
      "ATOMS\nMASS -1 CT 12.011\n"
      "BONDS\nA B 1.0 2.0\nC D 1.5 2.5\n"
      "DIHEDRALS\nA B C D 0.2 1 0.0\nA B C D 0.3 2 180.0\n"
      "NONBONDED nbxmod 5 e14fac 1.0\nCT 0.0 -0.02 2.27\n"
      "HBOND CUTHB 0.5\nTHOLE\nA B 1.3\nEND\n";
  const std::string later = "BONDS\nB A 3.0 4.0\nC D 1.5 2.5\n";
  // Each faulty text changes the set in its own way before its last line, which is faulty.
  const char* const cases[] = {
      "BONDS\nB A 9.0 9.0\nB A 8.0 8.0\nX Y\n",    // replaced twice
      "BONDS\nD C 1.50 2.50\nE F 1.0 1.0\nX Y\n",  // same value, new key
      "DIHEDRALS\nD C B A 0.5 2 0.0\nD C B A 0.1 3 0.0\nD C B A 0.9 3 0.0\nX\n",
      "NONBONDED cutnb 12.0\nCT 0.0 -0.1 2.0\nHBOND CUTHB 0.9\nX Y\n",  // options
      "THOLE\nC D 2.6\nBONDS\nX Y\n",                                   // a kept section
      "CMAP\nA B C D B C D E 1\n0.5\nCMAP\nA B C D B C D E 2\n0.1\n",   // a short grid
      "BONDS\nT0 T1 1 1\nT1 T2 1 1\nT2 T3 1 1\nT3 T4 1 1\nT4 T5 1 1\nT5 T6 1 1\n"
      "T6 T7 1 1\nT7 T8 1 1\nT8 T9 1 1\nT9 T10 1 1\nT10 T11 1 1\nX Y\n",  // the index grows
      "BONDS\nA B 5.0 5.0\n\x01\n",                                       // binary data
  };
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(parse_text(base, "base.prm", set, &error)) << error.message;
  ASSERT_TRUE(parse_text(later, "later.prm", set, &error)) << error.message;
  const std::string listing = describe_set(set), saved = format_set(set, "* t\n*\n");
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_text(text, "bad.prm", set, &error));
    EXPECT_EQ(describe_set(set), listing);
    EXPECT_EQ(format_set(set, "* t\n*\n"), saved);
    EXPECT_EQ(set.files.size(), 2u);
  }
  // The set still takes a good file afterwards.
  ASSERT_TRUE(parse_text("BONDS\nE F 1.0 1.0\n", "good.prm", set, &error)) << error.message;
  EXPECT_NE(describe_set(set).find("BOND E F : 1.0 1.0"), std::string::npos);
}

TEST(ParseText, CommentOfALoneDashLineStaysWithTheLineThatContinuesIt) {
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(
      parse_text("BONDS\n   - ! above\nA B 1.0 2.0 ! own\nC D 3.0 4.0 ! next\n", "f", set, &error))
      << error.message;
  EXPECT_EQ(set.comment(set.tables[kBonds].term(0, 0)), "! above");
  EXPECT_EQ(set.comment(set.tables[kBonds].term(1, 0)), "! next");
  EXPECT_EQ(format_set(set, ""), "BONDS\nA B  1.0  2.0 ! above\nC D  3.0  4.0 ! next\n\nEND\n");
}

// The one rule for a continued line, which commands, parameter lines, option lines and the
// search for READ commands share.
TEST(ContinuesLine, ALineEndingInADashBeforeItsCommentContinues) {
  struct Case {
    const char* line;
    bool continues;
  };
  const Case cases[] = {
      {"set foo bar-", true},
      {"set foo bar -", true},
      {"-", true},
      {"   -   ", true},
      {"NONBONDED nbxmod 5 atom cdiel fshift vatom vdistance vfswitch -", true},
      {"coor stat sele -   ! a comment after the mark", true},
      {"define nter select (type ht*) .and. .not. -! N-termini", true},
      {"A B 1.0 -\t", true},
      {"HGA2 CG321 -O-", true},
      // A dash in a comment, or anywhere but at the end, continues nothing.
      {"! ester -O-", false},
      {"CG2O2 OG2D1 ! ester -O-", false},
      {"BONDS ! -", false},
      {"a - b", false},
      {"-x", false},
      {"", false},
      {"   ", false},
      {"!-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(continues_line(c.line), c.continues);
  }
}

TEST(ReadFile, StreamsParameterFilesAndTheirOddLinesReadAsCharmmReadsThem) {
  struct Case {
    const char* name;
    const char* listing;
  };
  const Case cases[] = {
      // Both models of an if ... return ... endif count, the later block winning; the return,
      // goto, label and stop around them end nothing.
      {"two_models.str",
       "BOND CA CB : 300.0 1.52\nBOND CA CC : 200.0 1.40\n"
       "NONBONDED options: \nHBOND options: \n"},
      // Commands continued over lines ('-!' included) are skipped, whatever their continuation
      // lines begin with: "bonds" and "read para card" there are no commands of their own.
      {"commands.str", "BOND HT OT : 450.0 0.9572\nNONBONDED options: \nHBOND options: \n"},
      // A section the library does not model is kept as written, also first in its block.
      {"unmodelled_first.str",
       "BOND CA CB : 100.0 1.50\nHBOND NALL OALL : -3.0 2.9\nNONBONDED options: \n"
       "HBOND options: CUTHB 0.5\nraw: EQUIVALENCE\nraw: NALL 10 N*       ! every nitrogen\n"
       "raw: OALL 10 O*\nraw: WOBBLE\nraw: CA  1.5  2.5\n"},
      // A joined line that begins with "pHI" starts the PHI section; elsewhere it is a type.
      {"phi_after_dash.prm",
       "BOND CA CB : 100.0 1.50\nDIHEDRAL CA CB CC PHI : 0.10 2 180.0\n"
       "DIHEDRAL X CA PHI X : 0.20 3 0.0\nNONBONDED options: \nHBOND options: \n"},
      {"continued_comment.prm",
       "BOND CA CB : 100.0 1.50\nBOND CA CC : 200.0 1.40\nBOND CA CD : 300.0 1.30\n"
       "NONBONDED options: \nHBOND options: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamSet set;
    ReadError error;
    ASSERT_TRUE(read_file(fixture(c.name).c_str(), set, &error))
        << error.message << " at line " << error.line;
    EXPECT_EQ(describe_set(set), c.listing);
    // Saved and read again, it is the same set and saves to the same bytes.
    const std::string saved = format_set(set, "* saved\n*\n");
    ParamSet again;
    ASSERT_TRUE(parse_text(saved, "saved.prm", again, &error)) << error.message;
    EXPECT_EQ(describe_set(again), describe_set(set));
    EXPECT_EQ(format_set(again, "* saved\n*\n"), saved);
  }
}

TEST(ReadFile, ParametersOutsideAnySectionAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    int line;
    const char* expected;
  };
  const Case cases[] = {
      {"stray_line.prm", 4, "expected a section keyword such as ATOMS or BONDS"},
      {"misspelt_keyword.prm", 4, "expected a section keyword, found 'BNDS' (BONDS misspelt?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamSet set;
    ReadError error;
    EXPECT_FALSE(read_file(fixture(c.name).c_str(), set, &error));
    EXPECT_EQ(error.code, KT_ERR_MALFORMED);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.expected);
  }
}

TEST(ParseText, WhereReadingEndsInParameterFilesAndStreams) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    const char* bonds;  // the BOND lines of the listing
  };
  const Case cases[] = {
      {"RETURN ends a parameter file", "a.prm", "BONDS\nA B 1.0 2.0\nRETURN\nC D 1.0 2.0\n",
       "BOND A B : 1.0 2.0\n"},
      {"END ends a parameter file", "a.prm", "BONDS\nA B 1.0 2.0\nEND\nBONDS\nC D 1.0 2.0\n",
       "BOND A B : 1.0 2.0\n"},
      {"RETURN ends only the block of a stream", "a.str",
       "read para card\nBONDS\nA B 1.0 2.0\nRETURN\nread para card\nBONDS\nC D 1.0 2.0\n",
       "BOND A B : 1.0 2.0\nBOND C D : 1.0 2.0\n"},
      {"a stream without parameter blocks", "a.str", "* s\n*\nset a 1\nreturn\n", ""},
      {"a command continued at the end of a word takes in the next line", "a.str",
       "read rtf card\nEND\nset a b-\nBONDS\nread para card\nBONDS\nA B 1.0 2.0\nEND\n",
       "BOND A B : 1.0 2.0\n"},
      {"a parameter line continued at the end of a word", "a.prm", "BONDS\nA B 1.0-\n2.0\n",
       "BOND A B : 1.0 2.0\n"},
      {"a file named as a stream that holds sections is a parameter file", "merged.str",
       "BONDS\nA B 1.0 2.0\n", "BOND A B : 1.0 2.0\n"},
      {"a file that reads its parameters is a stream, whatever its name", "a.prm",
       "set a 1\nread para card\nBONDS\nC D 1.0 2.0\n", "BOND C D : 1.0 2.0\n"},
      {"a header that opens with a lone '*'", "a.prm",
       "*\n*File generated by Parvix 1.0\n*\n\nBONDS\nA B 1.0 2.0\n", "BOND A B : 1.0 2.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamSet set;
    ReadError error;
    ASSERT_TRUE(parse_text(c.text, c.file, set, &error)) << error.message;
    EXPECT_EQ(describe_set(set), std::string(c.bonds) + "NONBONDED options: \nHBOND options: \n");
  }
}

TEST(ReadFile, MissingFileAndDirectoryHaveTheirOwnCodes) {
  ParamSet set;
  ReadError error;
  EXPECT_FALSE(read_file(fixture("no-such-file.prm").c_str(), set, &error));
  EXPECT_EQ(error.code, KT_ERR_NOT_FOUND);
  EXPECT_FALSE(read_file(fixture("sections.prm/below-a-file").c_str(), set, &error));
  EXPECT_EQ(error.code, KT_ERR_NOT_FOUND);
  EXPECT_FALSE(read_file(KINTOR_FIXTURES_DIR, set, &error));
  EXPECT_EQ(error.code, KT_ERR_UNREADABLE);
}

// What is not a regular file (here a named pipe) cannot be measured; it is read to
// its end and parsed like the same text from a file.
TEST(ReadFile, NamedPipeReadsLikeAFile) {
  const std::string path =
      ::testing::TempDir() + "kintor_pipe_" + std::to_string(getpid()) + ".prm";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::ifstream in(fixture("sections.prm"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // More than one read's worth, so that the text arrives in pieces.
  std::string repeated;
  while (repeated.size() < (size_t{200} << 10)) repeated += text + "\n";
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << repeated; });
  ParamSet from_pipe, from_text;
  ReadError error;
  const bool read = read_file(path.c_str(), from_pipe, &error);
  writer.join();
  std::filesystem::remove(path);
  ASSERT_TRUE(read) << error.message << " at line " << error.line;
  ASSERT_TRUE(parse_text(repeated, "text.prm", from_text, &error)) << error.message;
  EXPECT_EQ(describe_set(from_pipe), describe_set(from_text));
}

// The set keeps the bytes it read: a file rewritten or cut short after it was read changes
// nothing of what the set holds or saves.
TEST(ReadFile, SetHoldsTheBytesReadWhateverTheFileBecomesAfter) {
  const std::string path = ::testing::TempDir() + "kintor_changing_" + std::to_string(getpid());
  const std::string text = "BONDS\nA B 1.0 2.0 ! first\nC D 3.0 4.0\nEND\n";
  const std::string rewritten = "BONDS\nE F 5.0 6.0 ! later\nG H 7.0 8.0\nEND\n";
  ASSERT_EQ(rewritten.size(), text.size());
  ParamSet expected;
  ReadError error;
  ASSERT_TRUE(parse_text(text, "in.prm", expected, &error)) << error.message;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut short" : "rewritten in place");
    std::ofstream(path, std::ios::binary) << text;
    ParamSet set;
    ASSERT_TRUE(read_file(path.c_str(), set, &error)) << error.message;
    if (cut) {
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
    } else {
      std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << rewritten;
    }
    EXPECT_EQ(describe_set(set), describe_set(expected));
    EXPECT_EQ(format_set(set, "* t\n*\n"), format_set(expected, "* t\n*\n"));
  }
  std::filesystem::remove(path);
}

// Root reads every file: as root, the test runs as nobody.
TEST(ReadFile, FileWithoutReadPermissionIsUnreadable) {
  if (common::testing::ran_as_nobody()) return;
  std::string path = ::testing::TempDir() + "kintor_unreadable.prm";
  std::ofstream(path) << "BONDS\nA B 1.0 2.0\n";
  std::filesystem::permissions(path, std::filesystem::perms::none);
  ParamSet set;
  ReadError error;
  EXPECT_FALSE(read_file(path.c_str(), set, &error));
  EXPECT_EQ(error.code, KT_ERR_UNREADABLE);
  std::filesystem::remove(path);
}

// A large file, and a small one read after it into the same set, are kept in memory apart from
// the files themselves; the texts must read like the files did and stay with the entries that
// point into them when the set is copied and goes away.
TEST(ReadFile, LargeFilesReadLikeTheirTextAndOutliveTheSetTheyWereReadInto) {
  std::string large = "* large\n*\nBONDS\n";
  for (int i = 0; large.size() < (300 << 10); ++i) {
    large += "T" + std::to_string(i) + " U" + std::to_string(i % 97) + "  250.0  1.5" +
             std::to_string(i % 10) + " ! bond " + std::to_string(i) + "\n";
  }
  // A line longer than the save's buffer, which it must outgrow.
  large += "DIHEDRALS\nA B C D 0.2 1 0.0\nTHOLE\nA B 1.3 ! " + std::string(70000, 'x') + "\nEND\n";
  const std::string small = "BONDS\nU3 T3 300.0 1.60\nDIHEDRALS\nD C B A 0.5 3 0.0\nEND\n";
  const std::string large_path = ::testing::TempDir() + "kintor_large.prm";
  const std::string small_path = ::testing::TempDir() + "kintor_small.prm";
  std::ofstream(large_path) << large;
  std::ofstream(small_path) << small;

  ParamSet expected;
  ReadError error;
  ASSERT_TRUE(parse_text(large, "kintor_large.prm", expected, &error)) << error.message;
  ASSERT_TRUE(parse_text(small, "kintor_small.prm", expected, &error)) << error.message;

  ParamSet merged;
  {
    ParamSet read;
    ASSERT_TRUE(read_file(large_path.c_str(), read, &error)) << error.message;
    ASSERT_TRUE(read_file(small_path.c_str(), read, &error)) << error.message;
    EXPECT_EQ(format_set(read, "* t\n*\n"), format_set(expected, "* t\n*\n"));
    merged = read;  // a copy, which shares the texts
  }
  EXPECT_EQ(describe_set(merged), describe_set(expected));
  EXPECT_EQ(format_set(merged, "* t\n*\n"), format_set(expected, "* t\n*\n"));

  ParamSet again;
  ASSERT_TRUE(read_file(large_path.c_str(), again, &error)) << error.message;
  ASSERT_TRUE(read_file(small_path.c_str(), again, &error)) << error.message;
  const std::string saved_path = ::testing::TempDir() + "kintor_saved.prm";
  std::string message;
  ASSERT_TRUE(save_set(again, saved_path.c_str(), "* t\n*\n", &message)) << message;
  std::ifstream saved(saved_path);
  const std::string bytes((std::istreambuf_iterator<char>(saved)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, format_set(expected, "* t\n*\n"));
  std::filesystem::remove(large_path);
  std::filesystem::remove(small_path);
  std::filesystem::remove(saved_path);
}

}  // namespace
}  // namespace kintor
