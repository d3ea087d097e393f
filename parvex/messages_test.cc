/*
 * Checks how message templates are compared, chosen, printed and closed, with fake libraries in
 * place of the real ones. Each fixture test sets up the outcome of opening a catalog, runs the
 * real Messages code, then compares the texts, the captured output or the recorded library calls.
 * The fakes' setup and call list are shared by the tests, so the fixture resets them before and
 * after each one. The setup has to be filled in before open_catalog, which reads it.
 */
#include "parvex/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "parvex/testing/fake_libraries.h"

namespace parvex {
namespace {

TEST(SameConversions, Table) {
  struct Case {
    const char* candidate;
    const char* reference;
    bool same;
  };
  // Conversions are compared as written, and the text around them is ignored: "%-20s|%.5s" and
  // "%-20s %.5s" both yield "%-20s" then "%.5s", so they match, while "%-s" differs from "%s".
  // "%m" fails even against "Done\n", because an unsupported conversion gives no list at all
  // rather than an empty one.
  const Case cases[] = {
      {"* Caricamento di \"%s\"\n", "* Loading \"%s\"\n", true},
      {"%-20s|%.5s", "%-20s %.5s", true},
      {"%-20s|%.5s", "%s %s", false},
      {"%999999999s", "%s", false},
      {"%.999999999s", "%s", false},
      {"%-s", "%s", false},
      {"100%% fatto\n", "Done\n", true},
      {"%% %s %%", "%s", true},
      {"no conversion", "%s", false},
      {"%s %s", "%s", false},
      {"%d", "%s", false},
      {"%ls", "%s", false},
      {"%s%n", "%s", false},
      {"%*s", "%s", false},
      {"%.*s", "%s", false},
      {"%1$s", "%s", false},
      {"%m", "Done\n", false},
      {"text %", "text", false},
      {"%s", "Done\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(same_conversions(c.candidate, c.reference), c.same);
  }
}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    unsetenv("QELODIR");
  }
  void TearDown() override {
    // Closing comes before the reset so that the calls it records are dropped too. It also leaves
    // the member without a catalog, so its destructor has nothing to close.
    messages.close_libraries();
    fake::reset();
  }

  Messages messages;
};

// The ids run from 0 without a gap, so the first id without a built-in text is the table's size.
constexpr int kFirstFreeId = static_cast<int>(default_messages.size());
static_assert(default_messages.back().id == kFirstFreeId - 1);

TEST_F(MessagesTest, BuiltInTextsWithoutCatalog) {
  messages.open_catalog(stderr);
  ASSERT_FALSE(messages.translated());
  for (const auto& message : default_messages)
    EXPECT_STREQ(messages.text(message.id), message.text);
  EXPECT_STREQ(messages.text(kFirstFreeId), "Unknown localized string");
  EXPECT_STREQ(messages.text(-1), "Unknown localized string");
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"LocOpenCat PARVEX.catalog dir= auto 1 english",
                                                   "LocGetErr"}));
}

TEST_F(MessagesTest, CatalogOverridesIdByIdAndUnsafeTemplatesAreIgnored) {
  // The "%s" in the directory shows that the value of QELODIR reaches LocOpenCat unformatted.
  setenv("QELODIR", "/opt/cat dir/%s", 1);
  fake::setup.catalog_opens = true;
  fake::setup.texts = {
      {1, "Fusione di parametri CHARMM\n"},
      {3, "ERRORE:"},
      {9, "* Caricamento %d\n"},          // another kind of conversion
      {10, "* Salvataggio \"%s\" %n\n"},  // writes through an argument
      {11, "\nUso: parvex <USCITA> <INGRESSO1> ...\n"},
      {kFirstFreeId, "Dodici"},
  };
  messages.open_catalog(stderr);
  ASSERT_TRUE(messages.translated());
  EXPECT_STREQ(messages.text(1), "Fusione di parametri CHARMM\n");
  EXPECT_STREQ(messages.text(MSG_DONE), "Done\n");
  EXPECT_STREQ(messages.text(3), "ERRORE:");
  EXPECT_STREQ(messages.text(9), "* Loading \"%s\"\n");
  EXPECT_STREQ(messages.text(10), "* Saving \"%s\"\n");
  // An id outside the table is compared with kUnknownMessage, which has no conversions, so a
  // catalog text without any is accepted.
  EXPECT_STREQ(messages.text(kFirstFreeId), "Dodici");
  // LocGetErr is asked only after an open that failed.
  EXPECT_EQ(
      fake::calls,
      (std::vector<std::string>{"LocOpenCat PARVEX.catalog dir=/opt/cat dir/%s auto 1 english"}));
}

TEST_F(MessagesTest, OpenFailureIsReportedUnlessTheCatalogIsJustMissing) {
  struct Case {
    int code;
    const char* text;
    const char* report;
  };
  const Case cases[] = {
      {0, "", ""},
      {9, "no catalog", ""},
      {3, "/c/it/PARVEX.catalog, line 4: unknown escape \"\\q\"",
       "\nERROR: /c/it/PARVEX.catalog, line 4: unknown escape \"\\q\".\n"},
      {2, "cannot read %s%n", "\nERROR: cannot read %s%n.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The same Messages object serves every case; the reset keeps one case's calls and setup out
    // of the next.
    fake::reset();
    fake::setup.open_error = c.code;
    fake::setup.open_error_text = c.text;
    fake::setup.texts = {{3, "ERRORE:"}};  // not open, so never used
    testing::internal::CaptureStderr();
    messages.open_catalog(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
    EXPECT_FALSE(messages.translated());
  }
  // Only the last case's calls remain here; 256 is the size of the buffer open_catalog passes for
  // the reason.
  EXPECT_EQ(fake::calls.back(), "LocGetErrStr 256");
}

TEST_F(MessagesTest, PathsArePrintedLiterallyAndWhole) {
  messages.open_catalog(stderr);
  const std::string long_path = "/" + std::string(299, 'p');
  testing::internal::CaptureStdout();
  messages.print(stdout, MSG_LOADING, "a%s%d%n.prm");
  messages.print(stdout, MSG_SAVING, long_path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "* Loading \"a%s%d%n.prm\"\n* Saving \"" + long_path + "\"\n");
}

TEST_F(MessagesTest, FatalMessageWritesTheErrorLineClosesBothLibrariesAndReturnsOne) {
  fake::setup.catalog_opens = true;
  // Text 4 has a "%s" that the built-in text lacks, so fatal falls back to "File not found", while
  // the label still comes from the catalog.
  fake::setup.texts = {{3, "ERRORE:"}, {4, "File %s non trovato"}};
  messages.open_catalog(stderr);
  testing::internal::CaptureStderr();
  // Tracing the library calls to the captured stream puts them in one sequence with the error
  // line, which proves that the line is written before either library closes.
  fake::trace = stderr;
  EXPECT_EQ(messages.fatal({stdout, stderr}, MSG_FILE_NOT_FOUND), 1);
  fake::trace = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nERRORE: File not found.\n[_KT_Close]\n[LocCloseCat catalog]\n");
}

TEST_F(MessagesTest, CatalogStillOpenWhenItsOwnerGoesIsClosed) {
  fake::setup.catalog_opens = true;
  {
    Messages run;
    run.open_catalog(stderr);
    ASSERT_TRUE(run.translated());
    // Drops the call made by opening, so that only what the destructor does is compared below.
    fake::calls.clear();
  }
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"LocCloseCat catalog"}));
}

TEST_F(MessagesTest, CloseLibrariesClosesANullCatalogToo) {
  messages.open_catalog(stderr);
  fake::calls.clear();
  messages.close_libraries();
  // A unique_ptr skips its deleter when it holds null, so this call appears only because
  // close_libraries calls LocCloseCat itself.
  EXPECT_EQ(fake::calls, (std::vector<std::string>{"_KT_Close", "LocCloseCat null"}));
  // Nothing of a closed catalog is used afterwards.
  EXPECT_STREQ(messages.text(MSG_DONE), "Done\n");
}

}  // namespace
}  // namespace parvex
