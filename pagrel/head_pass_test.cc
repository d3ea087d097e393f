/*
 * Compares the head that HeadPass generates, as one exact string, with what small in-memory pages
 * should give. The fixture sets the link base before each test, since the pass itself is not told
 * the output's directory. head_of then puts each page in a temporary file, passes them in order to
 * one HeadPass, and captures what write_head prints. Blanks, line ends and attribute order
 * therefore count in the expected strings.
 */
#include "pagrel/head_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pagrel/path_algebra.h"

namespace pagrel {
namespace {

// The generated head for inputs with the contents `pages`, each a file in /srv/site/docs/ as far
// as its links go (the files are read through /proc/self/fd).
std::string head_of(const std::vector<std::string>& pages, bool strip = false) {
  // Files stay open until the head is written, so that each page has a descriptor number, and so a
  // name, of its own.
  std::vector<std::FILE*> files;
  HeadPass pass(strip, stderr, nullptr);
  EXPECT_TRUE(pass.ready());
  for (const std::string& page : pages) {
    std::FILE* file = std::tmpfile();
    std::fwrite(page.data(), 1, page.size(), file);
    // The pass opens the file anew by name and would miss bytes still in this stream's buffer.
    std::fflush(file);
    files.push_back(file);
    std::string name = "/proc/self/fd/" + std::to_string(fileno(file));
    pass.read_input(name.c_str());
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  pass.write_head(out, "T");
  // Closing brings text and size up to date; the buffer then belongs to the caller, hence the free
  // below.
  std::fclose(out);
  for (std::FILE* file : files) std::fclose(file);
  std::string head(text, size);
  std::free(text);
  return head;
}

class HeadPassTest : public ::testing::Test {
 protected:
  // With this base, a.css in a page is /proc/self/fd/a.css and comes out as fd/a.css.
  void SetUp() override {
    // Inputs named /proc/self/fd/N lie in /proc/self/fd/; the output in /proc/self/.
    ASSERT_EQ(init_link_base_in("/proc/self", "all.html"), LinkBaseStatus::kOk);
  }
};

TEST_F(HeadPassTest, WhatTheHeadsGive) {
  struct Case {
    const char* what;
    std::vector<std::string> pages;
    std::string head;  // between <title>T</title> and </head>, or the whole head
  };
  const std::string plain = "<html>\n<head>\n<title>T</title>\n</head>\n<body>\n";
  // Charsets are compared without regard to case: utf-8 and UTF-8 agree, while utf-8 and
  // iso-8859-1 leave the meta tag out.
  const Case cases[] = {
      {"nothing declared", {"<p>x", "<head></head>y"}, plain},
      {"DOCTYPE and set in every input",
       {"<!DOCTYPE html><head><META CHARSET='utf-8'></head>",
        "<!doctype HTML>\n<head><meta http-equiv=Content-Type content=\"text/html; "
        "charset=UTF-8\"></head>"},
       "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>T</title>\n</head>\n"
       "<body>\n"},
      {"one input without a DOCTYPE, sets that differ",
       {"<!DOCTYPE html><head><meta charset=utf-8></head>",
        "<head><meta charset=iso-8859-1></head>"},
       plain},
      {"a set that could not be written as it stands",
       {"<head><meta charset='a\"b'></head>"},
       plain},
      {"sheets: linked (alternate ones too) and held; not icons, hrefless links, or what a "
       "comment or a script holds",
       {"<head><LINK REL=\"alternate Stylesheet\" HREF=\"a.css\"><link rel=icon href=i.png>"
        "<link rel=stylesheet><!-- <link rel=stylesheet href=c.css> -->"
        "<script>s = '<link rel=stylesheet href=d.css>';</script>"
        "<style>p { background: url(b.png) }</style></head>"
        "<style>q {}</style><link rel=stylesheet href=body.css>"},
       "<html>\n<head>\n<title>T</title>\n<link rel=\"alternate Stylesheet\" href=\"fd/a.css\">\n"
       "<style>p { background: url(fd/b.png) }</style>\n</head>\n<body>\n"},
      {"each sheet once",
       {"<head><link rel=stylesheet href=a.css><style>p{}</style></head>",
        "<head><link rel=stylesheet href=./a.css><style>p{}</style><style>q{}</style></head>"},
       "<html>\n<head>\n<title>T</title>\n<link rel=stylesheet href=fd/a.css>\n"
       "<style>p{}</style>\n<style>q{}</style>\n</head>\n<body>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(head_of(c.pages), c.head);
  }
}

// Line ends go from both the generated tags and the held sheet, but the blank in "p {}" stays.
TEST_F(HeadPassTest, StripMode) {
  EXPECT_EQ(head_of({"<!DOCTYPE html>\n<head>\n<style>\np {}\n</style>\n</head>"}, true),
            "<!DOCTYPE html><html><head><title>T</title><style>p {}</style></head><body>");
}

}  // namespace
}  // namespace pagrel
