/*
 * Two tables of catalog texts drive parse_catalog_source: one of texts it must accept, compared
 * with the messages of set 1, and one of texts it must refuse, compared with the line and the
 * reason it reports. Each row gets its own CatalogSets and SourceError, so no row sees what
 * another left behind. The reasons are compared as whole strings, so rewording one in the parser
 * means changing its row too.
 */
#include "liblocale/catalog_source.h"

#include <gtest/gtest.h>

#include <string>

namespace liblocale {
namespace {

TEST(ParseCatalogSource, ReadsMessagesOfSetOne) {
  struct Case {
    const char* name;
    std::string source;
    MessageSet expected;
  };
  // Expected texts are C++ literals with octal rules of their own. The source \18\079 is read as
  // \1, 8, \07, 9, and "\0018\a9" spells those same four bytes. In the continuation row, one blank
  // before the backslash and two at the start of the next line add up to the three in "first
  // second".
  const Case cases[] = {
      {"plain texts keep inner and trailing blanks",
       "1 Done\n2 a  b \n",
       {{1, "Done"}, {2, "a  b "}}},
      {"message 0 and a last line without newline",
       "0 Translation by Ada\\n\n3 x",
       {{0, "Translation by Ada\n"}, {3, "x"}}},
      {"comments and blank lines", "$ comment\n$\n\n \t\n$\tcomment\n4 y\n", {{4, "y"}}},
      {"C escapes", "1 \\n\\t\\v\\b\\r\\f\\\\\n", {{1, "\n\t\v\b\r\f\\"}}},
      {"octal escapes take up to three digits", "1 \\101\\1012\\7x\n", {{1, "AA2\7x"}}},
      {"an octal escape ends before an 8 or a 9", "1 \\18\\079\n", {{1, "\0018\a9"}}},
      {"UTF-8 passes untouched", "1 Unità\n", {{1, "Unit\xC3\xA0"}}},
      {"an empty text", "1 \n", {{1, ""}}},
      {"a later line replaces an earlier one", "1 a\n1 b\n", {{1, "b"}}},
      {"a number alone withdraws the message", "1 a\n2 b\n1\n", {{2, "b"}}},
      {"quoted text with escaped quotes and blanks kept",
       "$quote \"\n9 \"* Loading \\\"%s\\\"\\n\"\n2 \" x \"\n",
       {{9, "* Loading \"%s\"\n"}, {2, " x "}}},
      {"blanks after the closing quote", "$quote \"\n1 \"a\"  \n", {{1, "a"}}},
      {"quoting turned off again", "$quote \"\n$quote\n1 \"a\"\n", {{1, "\"a\""}}},
      {"another quote character", "$quote '\n1 'it\\'s'\n", {{1, "it's"}}},
      {"unquoted text starting with no quote", "$quote \"\n1 say \"hi\"\n", {{1, "say \"hi\""}}},
      {"continuation keeps the next line whole",
       "1 first \\\n  second\\\n\n2 x\n",
       {{1, "first   second"}, {2, "x"}}},
      {"continuation inside quotes", "$quote \"\n1 \"a\\\nb\"\n", {{1, "ab"}}},
      {"an escaped backslash at the end is no continuation",
       "1 a\\\\\n2 b\n",
       {{1, "a\\"}, {2, "b"}}},
      {"CR LF line ends", "$quote \"\r\n1 \"a\"\r\n2 b\r\n", {{1, "a"}, {2, "b"}}},
      {"a byte order mark",
       "\xEF\xBB\xBF"
       "1 a\n",
       {{1, "a"}}},
      {"other sets stay apart",
       "1 one\n$set 2\n1 two\n$set 1 back to one\n2 again\n",
       {{1, "one"}, {2, "again"}}},
      {"$delset drops a set", "1 one\n$set 2\n$delset 1\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogSets sets;
    SourceError error;
    // Stops the whole test at the first refused row, since the sets would then be incomplete; the
    // parser's own line and reason go into the failure message.
    ASSERT_TRUE(parse_catalog_source(c.source, sets, error)) << error.line << ": " << error.reason;
    // Indexing creates set 1 when it is absent, so a dropped set compares equal to an empty one in
    // the $delset row.
    EXPECT_EQ(sets[1], c.expected);
  }
}

TEST(ParseCatalogSource, NamesTheLineAndTheReasonOfAnError) {
  struct Case {
    // A std::string and not a char pointer, because the last row holds a NUL byte: its explicit
    // length of 10 keeps the "c" and the newline behind it.
    std::string source;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"1 a\nhello\n", 2, "not a directive, a comment or a message"},
      {"1 a\n  2 b\n", 2, "not a directive, a comment or a message"},
      {"$sett 2\n", 1, "unknown directive \"$sett\""},
      {"$set\n", 1, "\"$set\": a number is missing"},
      {"$set 0\n", 1, "\"$set\": set numbers start at 1"},
      {"$set 2x\n", 1, "\"$set\": the set number is not a number"},
      {"$set 99999999999\n", 1, "\"$set\": the number is too large"},
      {"$quote ab\n", 1, "\"$quote\": more than one character"},
      {"$quote \\\n", 1, "\"$quote\": the quote character must be a printable ASCII sign"},
      {"12abc\n", 1, "a blank must follow the message number"},
      {"3000000000 a\n", 1, "message number: the number is too large"},
      {"1 a\\q\n", 1, "unknown escape \"\\q\""},
      {"1 a\\0b\n", 1, "\\0 would end the text"},
      {"1 \\400\n", 1, "octal escape larger than \\377"},
      {"$quote \"\n\n1 \"open\n", 3, "the closing quote is missing"},
      {"$quote \"\n1 \"a\" b\n", 2, "text after the closing quote"},
      {"1 a\\\n", 1, "the file ends after a continued line"},
      {"1 a\\\nb\\\nc\\q\n", 3, "unknown escape \"\\q\""},
      {std::string("1 a\n2 b\0c\n", 10), 2, "NUL byte in the line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    CatalogSets sets;
    SourceError error;
    // A row that fails here does not end the loop, so one run reports every wrong row.
    EXPECT_FALSE(parse_catalog_source(c.source, sets, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.reason, c.reason);
  }
}

}  // namespace
}  // namespace liblocale
