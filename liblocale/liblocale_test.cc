/*
 * Follows a language name to a message text: first the helpers that choose the catalog language
 * and the candidate paths, then the C interface on real files in a temporary directory. The
 * fixture writes catalogs named T.catalog into language folders, opens them with "english" as the
 * default language and reads back message 1 or the error text. The environment and the library's
 * last error belong to the whole process, so the fixture clears the language variables around each
 * test, and a test reads the error before its next open.
 */
#include "liblocale/liblocale.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_files.h"
#include "liblocale/catalog_files.h"

namespace liblocale {
namespace {

namespace fs = std::filesystem;

TEST(CatalogLanguage, Table) {
  struct Case {
    const char* language;
    const char* default_language;
    const char* expected;
  };
  // The encoding and the modifier are cut off, also when both are present, as in
  // sr_RS.UTF-8@latin. The default is either a name that is translated ("english" gives en) or a
  // code kept as it is ("it"). The last row matters because the language becomes a folder name: a
  // value with path parts gives way to the default.
  const Case cases[] = {
      {"it_IT.UTF-8", "english", "it_IT"},
      {"de_DE@euro", "english", "de_DE"},
      {"sr_RS.UTF-8@latin", "english", "sr_RS"},
      {"it", "english", "it"},
      {"C", "english", "en"},
      {"C.UTF-8", "english", "en"},
      {"POSIX", "english", "en"},
      {"", "english", "en"},
      {nullptr, "english", "en"},
      {"C", "it", "it"},
      {"../../etc", "english", "en"},
  };
  for (const auto& c : cases) {
    // The trace needs a real string, and one row has a null language.
    SCOPED_TRACE(c.language ? c.language : "(null)");
    EXPECT_EQ(catalog_language(c.language, c.default_language), c.expected);
  }
}

// A language without a territory has a single candidate, an empty one has none, and a slash at the
// end of the directory is not doubled.
TEST(CatalogPaths, TerritoryFirstThenLanguage) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(catalog_paths("/d", "it_IT", "P.catalog"),
            (Paths{"/d/it_IT/P.catalog", "/d/it/P.catalog"}));
  EXPECT_EQ(catalog_paths("/d/", "it", "P.catalog"), (Paths{"/d/it/P.catalog"}));
  EXPECT_EQ(catalog_paths("/d", "", "P.catalog"), Paths{});
}

// Each test gets a fresh catalog directory and a clean language environment.
class LocOpenCatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables of the shell that runs the tests would otherwise decide which catalog "auto"
    // opens.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(variable);
  }
  void TearDown() override {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(variable);
  }

  // Replaces an earlier catalog of the same language, which lets one test go through several
  // contents. The stream is a temporary, so the file is flushed and closed before the next
  // statement opens it; binary mode keeps the bytes as given.
  void write(const std::string& language, const std::string& text) {
    fs::create_directories(dir_ / language);
    std::ofstream(dir_ / language / "T.catalog", std::ios::binary) << text;
  }

  LocCatalog* open(const char* language = "auto") {
    return LocOpenCat("T.catalog", dir_.c_str(), language, 1, "english");
  }

  // Holds at most 255 bytes of text; a longer message would come back cut and fail a comparison
  // with the full one.
  std::string error_text() {
    std::array<char, 256> buffer;
    EXPECT_EQ(LocGetErrStr(buffer.data(), static_cast<int>(buffer.size())), 1);
    return buffer.data();
  }

  // The text of message 1 in the catalog that opens, or what went wrong.
  std::string first_message(const char* language = "auto") {
    LocCatalog* catalog = open(language);
    if (catalog == nullptr) return "error " + std::to_string(LocGetErr());
    std::string text = LocGetCatStr(catalog, 1, "(none)");
    // The text was copied into a std::string first, because the catalog's own pointer ends with
    // this call.
    LocCloseCat(catalog);
    return text;
  }

  // Must stay declared before dir_, which is initialized from it.
  common::testing::TempDir temp_{"liblocale"};
  fs::path dir_ = temp_.path();
};

TEST_F(LocOpenCatTest, TerritoryCatalogBeforeLanguageCatalog) {
  write("it", "1 it\n");
  setenv("LANG", "it_IT.UTF-8", 1);
  EXPECT_EQ(first_message(), "it");
  write("it_IT", "1 it_IT\n");
  EXPECT_EQ(first_message(), "it_IT");
  // it_CH has no folder of its own, so the plain it catalog answers, and not that of another
  // territory.
  setenv("LANG", "it_CH", 1);
  EXPECT_EQ(first_message(), "it");
}

TEST_F(LocOpenCatTest, LcAllBeforeLcMessagesBeforeLang) {
  write("it", "1 it\n");
  write("de", "1 de\n");
  write("fr", "1 fr\n");
  write("en", "1 en\n");
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(first_message(), "fr");
  setenv("LC_MESSAGES", "de_DE", 1);
  EXPECT_EQ(first_message(), "de");
  setenv("LC_ALL", "it_IT@euro", 1);
  EXPECT_EQ(first_message(), "it");
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(first_message(), "de");
  // "C.UTF-8" is not empty, so it ends the search and stands for the default language; the fr_FR
  // still in LANG is not reached.
  setenv("LC_MESSAGES", "C.UTF-8", 1);
  EXPECT_EQ(first_message(), "en");
  // A language passed by the caller wins over the environment, where LC_MESSAGES still asks for
  // "C".
  EXPECT_EQ(first_message("fr"), "fr");
}

TEST_F(LocOpenCatTest, NoCatalogForTheLanguageIsCodeNine) {
  write("it", "1 it\n");
  setenv("LANG", "de_DE.UTF-8", 1);
  // The it catalog that does exist is not offered in place of the missing de one.
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_NOT_FOUND);
  unsetenv("LANG");
  EXPECT_EQ(open(), nullptr);  // the default language, en, has none either
  EXPECT_EQ(LocGetErr(), LOC_ERR_NOT_FOUND);
}

TEST_F(LocOpenCatTest, EmptyDirectoryMeansTheCatalogsFoundFromTheCodesOwnFolder) {
  // The library's code is linked into this test program, so its folder is the program's.
  const fs::path folder = fs::canonical("/proc/self/exe").parent_path();
  EXPECT_EQ(installed_catalog_dir("."), folder.string());
  EXPECT_EQ(installed_catalog_dir(".."), folder.parent_path().string());
  // The text checked below names the installed directory, which shows that the empty string was
  // replaced by it and not used as a path.
  EXPECT_EQ(LocOpenCat("NoSuch.catalog", "", "xx", 1, "english"), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_NOT_FOUND);
  EXPECT_EQ(error_text(), "no catalog NoSuch.catalog for language \"xx\" in " +
                              installed_catalog_dir(LIBLOCALE_CATALOG_RELATIVE_DIR));
}

TEST_F(LocOpenCatTest, FaultyCatalogsNameTheFileAndTheReason) {
  const std::string path = (dir_ / "en" / "T.catalog").string();
  struct Case {
    const char* text;
    int code;
    std::string message;
  };
  // With the language variables cleared, "auto" leads to en, the folder each row overwrites. In
  // the first row the two valid messages before the bad line do not save the catalog. The other
  // rows parse without error but leave set 1 empty, even where set 2 has a message.
  const Case cases[] = {
      {"1 a\n2 b\nbad line\n", LOC_ERR_SYNTAX,
       path + ", line 3: not a directive, a comment or a message"},
      {"$ only a comment\n", LOC_ERR_EMPTY, path + " holds no message in set 1"},
      {"$set 2\n1 other set\n", LOC_ERR_EMPTY, path + " holds no message in set 1"},
      {"", LOC_ERR_EMPTY, path + " holds no message in set 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write("en", c.text);
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(LocGetErr(), c.code);
    EXPECT_EQ(error_text(), c.message);
  }
}

TEST_F(LocOpenCatTest, UnreadableCatalogIsAnErrorNotAFallback) {
  // A directory where the file should be; the language-only catalog behind it is not tried.
  write("it", "1 it\n");
  fs::create_directories(dir_ / "it_IT" / "T.catalog");
  setenv("LANG", "it_IT", 1);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_READ);
  // The ending is the system's text for the error number of the failed read, so this goes through
  // the failed case and not through not_regular.
  EXPECT_EQ(error_text(),
            "cannot read " + (dir_ / "it_IT" / "T.catalog").string() + ": Is a directory");
}

TEST_F(LocOpenCatTest, CatalogThatIsNotARegularFileIsRefusedWithoutWaiting) {
  // A FIFO with no writer would block a plain open or read for ever; a device is never read.
  write("it", "1 it\n");
  setenv("LANG", "it_IT", 1);
  const fs::path path = dir_ / "it_IT" / "T.catalog";
  fs::create_directories(path.parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_READ);
  EXPECT_EQ(error_text(), "cannot read " + path.string() + ": not a regular file");
  // The FIFO has to go first, since a link cannot be created over an existing name.
  fs::remove(path);
  fs::create_symlink("/dev/zero", path);
  // The check looks through the link at the device behind it; reading /dev/zero would never reach
  // an end.
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_READ);
  EXPECT_EQ(error_text(), "cannot read " + path.string() + ": not a regular file");
}

TEST_F(LocOpenCatTest, SuccessClearsTheLastError) {
  // No catalog exists yet, so this failure leaves the error that the later success has to clear.
  EXPECT_EQ(open(), nullptr);
  write("en", "0 zero\n1 one\n");
  LocCatalog* catalog = open();
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(LocGetErr(), LOC_OK);
  EXPECT_EQ(error_text(), "");
  EXPECT_STREQ(LocGetCatStr(catalog, 0, nullptr), "zero");
  EXPECT_EQ(LocGetCatStr(catalog, 2, nullptr), nullptr);
  // A negative id needs no special case: it is just a key the map does not hold.
  EXPECT_EQ(LocGetCatStr(catalog, -1, nullptr), nullptr);
  EXPECT_EQ(LocCloseCat(catalog), 1);
  EXPECT_EQ(LocCloseCat(nullptr), 1);
}

TEST_F(LocOpenCatTest, MissingIdGivesTheCallersFallbackText) {
  write("en", "1 one\n3 three\n");
  LocCatalog* catalog = open();
  ASSERT_NE(catalog, nullptr);
  static const char kFallback[] = "Done\n";
  // The caller's own text comes back, the same string and not a copy, for every id the catalog
  // lacks; an id it holds gives the catalog's text.
  for (int id : {0, 2, 4, -1, 1 << 30}) {
    SCOPED_TRACE(id);
    // On char pointers EXPECT_EQ compares addresses, which is what proves that no copy was made;
    // EXPECT_STREQ below compares the characters.
    EXPECT_EQ(LocGetCatStr(catalog, id, kFallback), kFallback);
  }
  EXPECT_STREQ(LocGetCatStr(catalog, 3, kFallback), "three");
  EXPECT_EQ(LocGetCatStr(nullptr, 1, kFallback), kFallback);
  LocCloseCat(catalog);
}

TEST_F(LocOpenCatTest, CatalogOverTheSizeBoundIsRefusedUnread) {
  const fs::path path = dir_ / "en" / "T.catalog";
  const std::string refused =
      "cannot read " + path.string() + ": larger than a catalog may be (1 MiB)";
  // One message whose text fills the file to the bound exactly: still a catalog.
  write("en", "1 " + std::string(kMaxCatalogSize - 3, 'x') + "\n");
  // The number, the blank and the newline take 3 bytes, so kMaxCatalogSize - 3 letters fill the
  // file exactly. This check makes sure the file really sits on the bound before the result is
  // judged.
  ASSERT_EQ(fs::file_size(path), kMaxCatalogSize);
  LocCatalog* catalog = open();
  ASSERT_NE(catalog, nullptr);
  // The full length shows that the text was neither cut nor left partly unread.
  EXPECT_EQ(std::string(LocGetCatStr(catalog, 1, "")).size(), kMaxCatalogSize - 3);
  LocCloseCat(catalog);
  // One byte more is refused.
  write("en", "1 " + std::string(kMaxCatalogSize - 2, 'x') + "\n");
  // With kMaxCatalogSize - 2 letters the file is one byte over, so the bound itself is the largest
  // size accepted.
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_TOO_LARGE);
  EXPECT_EQ(error_text(), refused);
  // A sparse file of 3 GB is refused from its size: reading it first would take gigabytes of
  // memory and tens of seconds.
  fs::resize_file(path, 3'000'000'000);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(LocGetErr(), LOC_ERR_TOO_LARGE);
  EXPECT_EQ(error_text(), refused);
}

TEST_F(LocOpenCatTest, ErrorTextIsCutToTheBuffer) {
  write("en", "bad\n");
  EXPECT_EQ(open(), nullptr);
  std::array<char, 8> small;
  // Fills the buffer with something other than zeros, so the string can end correctly only if the
  // terminator is written.
  small.fill('#');
  EXPECT_EQ(LocGetErrStr(small.data(), 8), 1);
  // Seven bytes of text and the terminator fill the 8-byte buffer. Reading the error does not
  // clear it, so error_text() can fetch the same message again in full.
  EXPECT_EQ(std::string(small.data()), error_text().substr(0, 7));
  EXPECT_EQ(LocGetErrStr(small.data(), 0), 0);
  EXPECT_EQ(LocGetErrStr(nullptr, 8), 0);
}

TEST_F(LocOpenCatTest, LongDirectoryIsUsedWhole) {
  fs::path saved = dir_;
  // Each name stays within the usual limit of 255 bytes for one path component, while the path as
  // a whole exceeds 400, so a path buffer of 256 bytes would not hold it.
  dir_ = dir_ / std::string(200, 'd') / std::string(200, 'e');
  write("en", "1 deep\n");
  EXPECT_EQ(first_message(), "deep");
  dir_ = saved;
}

}  // namespace
}  // namespace liblocale
