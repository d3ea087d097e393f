#include "pagrel/page_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "common/test_memory_stream.h"
#include "pagrel/path_algebra.h"

namespace pagrel {
namespace {

using common::testing::TempDir;
using common::testing::write_file;

// Three pages in two folders, joined in this order: index.html, guide/b.html, guide/c.html, and a
// fourth name that does not exist. "shared" is in all three; c.html has an id that equals b.html's
// natural start id and one that equals the prefixed form of its own "shared". Ids in the head, in
// comments and in scripts are none of the document's.
class JoinedSite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "guide");
    write_file(dir_.path() / "index.html",
               "<html><head><title>\n Home  page </title><meta id=\"head-only\"></head><body>"
               "<h1 id=\"shared\">Home</h1><p id=\"Intro\">\n"
               "<!-- <p id=\"commented\"> --><script>let s = '<p id=\"scripted\">';</script>\n");
    write_file(dir_.path() / "guide/b.html",
               "<h1>Guide <code>B</code>\n one</h1><p id=shared><p ID='Mixed'><a name=\"n1\">"
               "<input name=\"form-field\"><p id=\"b1\" id=\"second\">\n");
    write_file(dir_.path() / "guide/c.html",
               "<p id=\"shared\"><p id=\"guide/b.html\"><p id=\"guide/c.html:shared\">"
               "<map name=\"m\"></map>\n");
    ASSERT_EQ(init_link_base_in(dir_.path().c_str(), "out/all.html"), LinkBaseStatus::kOk);
    for (const char* name : kNames) pages_.add((dir_ / name).c_str(), false);
    pages_.assign_ids();
  }

  // The tag as the second pass over input `index` rewrites it; the -c lines in `*messages`.
  std::string rewritten(std::size_t index, const std::string& tag,
                        std::string* messages = nullptr) {
    PageLinks links(pages_, index);
    PathBuffer dir;
    input_directory((dir_ / kNames[index]).c_str(), dir);
    common::MemoryStream err;
    LinkCheck check{kNames[index], err.stream()};
    common::MemoryStream document;
    OutputStorage storage;
    common::BufferedWriter out(document.stream(), storage);
    std::string_view result = links.rewrite_tag(out, tag.data(), tag.size(), dir.data(), &check);
    std::string lines = err.text();
    if (messages != nullptr) *messages = lines;
    EXPECT_EQ(check.missing, static_cast<int>(std::count(lines.begin(), lines.end(), '\n')));
    return std::string(result);
  }

  static constexpr const char* kNames[] = {"index.html", "guide/b.html", "guide/c.html",
                                           "gone.html"};
  TempDir dir_;
  JoinedPages pages_;
};

TEST_F(JoinedSite, StartIdsComeFromTheNamesBelowTheCommonFolderAndAvoidEveryId) {
  ASSERT_EQ(pages_.size(), 4u);
  EXPECT_EQ(pages_.input(0).start_id, "index.html");
  EXPECT_EQ(pages_.input(1).start_id, "guide/b.html~2");
  EXPECT_EQ(pages_.input(2).start_id, "guide/c.html");
  EXPECT_FALSE(pages_.input(3).joined);
  EXPECT_EQ(pages_.find((dir_ / "guide/b.html")), &pages_.input(1));
  EXPECT_EQ(pages_.find((dir_ / "gone.html")), nullptr);
}

TEST_F(JoinedSite, FirstPassFindsIdsOutsideTheHeadAndTheNamesOfAnchorsAndMaps) {
  struct Case {
    std::size_t page;
    const char* id;
    const char* expected;  // nullptr: the page has no such id; "": it stays
  };
  const Case cases[] = {
      {0, "shared", ""},
      {0, "Intro", ""},
      {0, "head-only", nullptr},
      {0, "commented", nullptr},
      {0, "scripted", nullptr},
      {0, "intro", nullptr},  // ids are compared as written
      {1, "shared", "guide/b.html~2:shared"},
      {1, "Mixed", ""},
      {1, "n1", ""},
      {1, "b1", ""},
      {1, "second", nullptr},  // the second id attribute of a tag
      {1, "form-field", nullptr},
      {2, "shared", "guide/c.html:shared~2"},
      {2, "guide/b.html", ""},
      {2, "guide/c.html:shared", ""},
      {2, "m", ""},
      {3, "shared", nullptr},
  };
  for (const Case& c : cases) {
    const std::string_view* id = pages_.document_id(pages_.input(c.page), c.id);
    if (c.expected == nullptr) {
      EXPECT_EQ(id, nullptr) << c.id << " in " << kNames[c.page];
    } else {
      ASSERT_NE(id, nullptr) << c.id << " in " << kNames[c.page];
      EXPECT_EQ(*id, c.expected) << c.id << " in " << kNames[c.page];
    }
  }
  EXPECT_EQ(pages_.input(0).title, "Home page");
  EXPECT_EQ(pages_.input(1).title, "");
  EXPECT_EQ(pages_.input(1).h1, "Guide B one");
}

TEST_F(JoinedSite, TagsAreRewrittenForTheDocument) {
  struct Case {
    std::size_t page;
    const char* tag;
    const char* expected;
  };
  const Case cases[] = {
      // Ids: a later input's clashing id gets its start id as prefix; a taken result gets "~2".
      {0, "<h1 id=\"shared\">", "<h1 id=\"shared\">"},
      {1, "<p id=shared class=X>", "<p id=\"guide/b.html~2:shared\" class=X>"},
      {2, "<p ID='shared'>", "<p ID='guide/c.html:shared~2'>"},
      {1, "<p id=Mixed>", "<p id=\"Mixed\">"},            // quoted, so that lowering keeps its case
      {1, "<p id=b1 id=shared>", "<p id=b1 id=shared>"},  // the second id is not the element's
      {1, "<a name=shared>", "<a name=\"guide/b.html~2:shared\">"},
      {1, "<input name=shared>", "<input name=shared>"},  // a form field's name is no id
      {1, "<p data-id=\"shared\" title=\"id=shared\">",
       "<p data-id=\"shared\" title=\"id=shared\">"},
      // References within the page follow its ids.
      {1, "<label for=shared>", "<label for=\"guide/b.html~2:shared\">"},
      {1, "<td headers=\"b1  shared\">", "<td headers=\"b1  guide/b.html~2:shared\">"},
      {1, "<div aria-labelledby='shared' aria-describedby=\"b1\">",
       "<div aria-labelledby='guide/b.html~2:shared' aria-describedby=\"b1\">"},
      {1, "<img usemap=\"#shared\">", "<img usemap=\"#guide/b.html~2:shared\">"},
      {1, "<a href=\"#shared\">", "<a href=\"#guide/b.html~2:shared\">"},
      {1, "<a href=\"#sh%61red\">", "<a href=\"#guide/b.html~2:shared\">"},
      {0, "<a href=\"#Intro\">", "<a href=\"#Intro\">"},
      // Links to a joined page become fragments: its start, or the fragment as it is there.
      {0, "<a href=\"guide/b.html\">", "<a href=\"#guide/b.html~2\">"},
      {0, "<A HREF=guide/c.html#shared>", "<A HREF=\"#guide/c.html:shared~2\">"},
      {0, "<a href=\"./guide/../guide/b.html?x=1#Mixed\">", "<a href=\"#Mixed\">"},
      {0, "<a href=\"guide/c.html#guide/b.html\">", "<a href=\"#guide/b.html\">"},
      {1, "<a href=\"../index.html#shared\">", "<a href=\"#shared\">"},
      {1, "<a href=\"c.html#m\">", "<a href=\"#m\">"},
      {1, "<area href=\"?page=2\">", "<area href=\"#guide/b.html~2\">"},
      {1, "<a href=b%2Ehtml>", "<a href=\"#guide/b.html~2\">"},  // escapes decoded as for -c
      // Anything else is left to the link rewriting of every kept tag.
      {0, "<a href=\"gone.html#x\">", "<a href=\"gone.html#x\">"},
      {0, "<a href=\"http://host/guide/b.html\">", "<a href=\"http://host/guide/b.html\">"},
      {0, "<a href=\"guide/\">", "<a href=\"guide/\">"},
      {0, "<img src=\"guide/b.html\">", "<img src=\"guide/b.html\">"},
      {0, "</a>", "</a>"},
      {0, "<!-- id=\"shared\" -->", "<!-- id=\"shared\" -->"},
      {1, "<p title=\"a>\" id=shared>", "<p title=\"a>\" id=\"guide/b.html~2:shared\">"},
      {1, "<p title=\"unclosed id=shared>", "<p title=\"unclosed id=shared>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewritten(c.page, c.tag), c.expected) << c.tag << " in " << kNames[c.page];
  }
}

TEST_F(JoinedSite, CheckReportsFragmentsThatTheirPageLacks) {
  struct Case {
    std::size_t page;
    const char* tag;
    const char* expected;
    const char* message;
  };
  const Case cases[] = {
      {0, "<a href=\"guide/b.html#gone\">", "<a href=\"#guide/b.html~2\">",
       "Link target not found: \"guide/b.html#gone\" in \"index.html\"\n"},
      {1, "<a href=\"#gone\">", "<a href=\"#gone\">",
       "Link target not found: \"#gone\" in \"guide/b.html\"\n"},
      {0, "<a href=\"#head-only\">", "<a href=\"#head-only\">",
       "Link target not found: \"#head-only\" in \"index.html\"\n"},
      {0, "<a href=\"#\">", "<a href=\"#\">", ""},
      {0, "<a href=\"#Top\">", "<a href=\"#Top\">", ""},
      {0, "<a href=\"guide/b.html#\">", "<a href=\"#guide/b.html~2\">", ""},
      {0, "<a href=\"guide/b.html#n1\">", "<a href=\"#n1\">", ""},
  };
  for (const Case& c : cases) {
    std::string messages;
    EXPECT_EQ(rewritten(c.page, c.tag, &messages), c.expected) << c.tag;
    EXPECT_EQ(messages, c.message) << c.tag;
  }
}

TEST_F(JoinedSite, TableOfContentsListsTheJoinedInputsByTitleH1OrName) {
  common::MemoryStream out;
  pages_.write_toc(out.stream(), false);
  std::string c_name = dir_ / "guide/c.html";
  EXPECT_EQ(out.text(),
            "<nav><ul>\n"
            "<li><a href=\"#index.html\">Home page</a></li>\n"
            "<li><a href=\"#guide/b.html~2\">Guide B one</a></li>\n"
            "<li><a href=\"#guide/c.html\">" +
                c_name +
                "</a></li>\n"
                "</ul></nav>\n");
  common::MemoryStream stripped;
  pages_.write_toc(stripped.stream(), true);
  EXPECT_EQ(stripped.text().find('\n'), std::string::npos);
}

TEST(JoinedPages, NoTextOfAnInputBecomesMarkupInTheContents) {
  TempDir dir;
  ASSERT_EQ(init_link_base_in(dir.path().c_str(), "all.html"), LinkBaseStatus::kOk);
  write_file(dir.path() / "t.html", "<title>A &amp; </a><script>x()</script></title>");
  write_file(dir.path() / "h.html", "<h1>x <<i></i>script>y()<</i>/script></h1>");
  write_file(dir.path() / "a&<b>.html", "<p>");
  JoinedPages pages;
  for (const char* name : {"t.html", "h.html", "a&<b>.html"})
    pages.add((dir / name).c_str(), false);
  pages.assign_ids();
  common::MemoryStream out;
  pages.write_toc(out.stream(), true);
  EXPECT_EQ(out.text(),
            "<nav><ul><li><a href=\"#t.html\">A &amp; &lt;/a&gt;&lt;script&gt;x()&lt;/script&gt;"
            "</a></li><li><a href=\"#h.html\">x &lt;script&gt;y()&lt;/script&gt;</a></li>"
            "<li><a href=\"#a__b_.html\">" +
                (dir / "a&amp;&lt;b&gt;.html") + "</a></li></ul></nav>");
}

// A stream that gives its text and then fails, as a disk that cannot read on.
struct ReadThenFail {
  std::string text;
  std::size_t at = 0;

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* self = static_cast<ReadThenFail*>(cookie);
    if (self->at >= self->text.size()) {
      errno = EIO;
      return -1;
    }
    std::size_t count = std::min(size, self->text.size() - self->at);
    std::memcpy(buffer, self->text.data() + self->at, count);
    self->at += count;
    return static_cast<ssize_t>(count);
  }
};

// An input whose reading fails part way is no joined input: the ids read before the failure are
// none of the document's, so no later input is prefixed or numbered because of them.
TEST(JoinedPages, AnInputThatFailsPartWayLeavesNoIdTaken) {
  TempDir dir;
  ASSERT_EQ(init_link_base_in(dir.path().c_str(), "all.html"), LinkBaseStatus::kOk);
  write_file(dir.path() / "a.html", "<p id=\"first\">");
  write_file(dir.path() / "c.html", "<p id=\"first\"><p id=\"cut\"><p id=\"later\">");
  JoinedPages pages;
  pages.add((dir / "a.html").c_str(), false);
  ReadThenFail failing{"<p id=\"cut\"><p id=\"first\"><p id=\"c.html\"><p id=\"only-b\">"};
  std::FILE* in = fopencookie(&failing, "r", {ReadThenFail::read, nullptr, nullptr, nullptr});
  ASSERT_NE(in, nullptr);
  pages.add_stream((dir / "b.html").c_str(), in, false);
  std::fclose(in);
  pages.add((dir / "c.html").c_str(), false);
  pages.assign_ids();
  EXPECT_FALSE(pages.input(1).joined);
  EXPECT_EQ(pages.input(2).start_id, "c.html");
  EXPECT_EQ(pages.find((dir / "b.html")), nullptr);
  struct Case {
    std::size_t page;
    const char* id;
    const char* expected;  // nullptr: the page has no such id; "": it stays
  };
  const Case cases[] = {
      {0, "first", ""}, {1, "cut", nullptr}, {1, "only-b", nullptr}, {2, "first", "c.html:first"},
      {2, "cut", ""},   {2, "later", ""},    {2, "only-b", nullptr},
  };
  for (const Case& c : cases) {
    const std::string_view* id = pages.document_id(pages.input(c.page), c.id);
    if (c.expected == nullptr) {
      EXPECT_EQ(id, nullptr) << c.id << " in input " << c.page;
    } else {
      ASSERT_NE(id, nullptr) << c.id << " in input " << c.page;
      EXPECT_EQ(*id, c.expected) << c.id << " in input " << c.page;
    }
  }
}

TEST(JoinedPages, HeadingsFoldBlanksAndAreCutOutsideCharactersAndReferences) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string x252(kHeadingMaxBytes - 4, 'x');
  const Case cases[] = {
      {"  a \n\t b  ", "a b"},
      {x252 + "xx\xC3\xA9z", x252 + "xx\xC3\xA9"},  // the last character fits whole
      {x252 + "xxx\xC3\xA9", x252 + "xxx"},         // only its first byte would
      {x252 + "&amp;", x252},
      {x252 + "&lt;x", x252 + "&lt;"},
  };
  TempDir dir;
  ASSERT_EQ(init_link_base_in(dir.path().c_str(), "all.html"), LinkBaseStatus::kOk);
  JoinedPages pages;
  for (const Case& c : cases) {
    write_file(dir.path() / "p.html", "<title>" + c.text + "</title>");
    pages.add((dir / "p.html").c_str(), false);
    EXPECT_EQ(pages.input(pages.size() - 1).title, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace pagrel
