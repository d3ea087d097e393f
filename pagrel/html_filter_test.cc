#include "pagrel/html_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "pagrel/path_algebra.h"

namespace pagrel {
namespace {

// Runs the filter over `input` as if it were a file in `dir`; returns what it wrote.
std::string filter(const std::string& input, bool strip = false,
                   const char* dir = "/srv/site/docs/", std::size_t block = kReadBlockSize) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  // fmemopen refuses an empty buffer; one unread byte stands in for it.
  std::string data = input.empty() ? std::string(1, '\0') : input;
  std::FILE* in = fmemopen(data.data(), input.empty() ? 0 : data.size(), "rb");
  if (input.empty()) {
    std::fclose(in);
    in = std::tmpfile();
  }
  filter_html_stream(in, out, dir, strip, block);
  std::fclose(in);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

class HtmlFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output's directory becomes /srv/site/out, a sibling of the default input directory:
    // "b.png" joins to /srv/site/docs/b.png and comes out as "../docs/b.png". A fatal failure here
    // keeps the test body from running with a wrong base.
    ASSERT_EQ(init_link_base_in("/srv/site", "out/all.html"), LinkBaseStatus::kOk);
  }
};

struct Case {
  std::string in;
  std::string out;
};

TEST_F(HtmlFilter, Examples) {
  const Case cases[] = {
      {"<HTML><BODY BGCOLOR=\"White\">text</Body></html>", "text"},
      {"<a href=\"next.html\">Next</a>", "Next"},
      {"<B>b</B><BR><HR/><HEADER>", "<b>b</b><br><hr/><header>"},
      {"x<HEAD><TITLE>T</TITLE><style>p{}</style><script>1<2</script></head>y", "xy"},
      {"<head>everything after is lost<p>", ""},
      {"<></>", "<></>"},
      {"<P CLASS=Intro TITLE='Mixed Case'>", "<p class=intro title='Mixed Case'>"},
      {"x < y <i>z</i>", "x < y <i>z</i>"},
      {"a > b", "a > b"},
      {"<IMG SRC=\"data:,x\">", "<img src=\"data:,x\">"},
      {"<img src=\"C:/pics/a.png\">", "<img src=\"C:/pics/a.png\">"},
      {"<img src=\"http://x.org/a.png\">", "<img src=\"http://x.org/a.png\">"},
      // A quoted value runs to its closing quote: without one the tag never ends and, as a browser
      // does, the end of input drops it.
      {"<img src=\"a.png>", ""},
      {"<img src=\"a.png>\">", "<img src=\"../docs/a.png>\">"},
      {"<IMG SRC = 'Pics/Logo.png' ALT=\"Logo\">",
       "<img src='../docs/Pics/Logo.png' alt=\"Logo\">"},
      {"<link href=\"s.css\" src=\"i.png\">",
       "<link href=\"../docs/s.css\" src=\"../docs/i.png\">"},
      {"<link HREF=\"../out/x.html\">", "<link href=\"x.html\">"},
      // Only a whole attribute name outside quotes, with its own value, is a link.
      {"<img data-src=\"a.png\" src=\"b.png\">", "<img data-src=\"a.png\" src=\"../docs/b.png\">"},
      {"<img alt=\"src='x'\" src=\"b.png\">", "<img alt=\"src='x'\" src=\"../docs/b.png\">"},
      {"<img srcset=\"a.png 2x\">", "<img srcset=\"../docs/a.png 2x\">"},
      {"<link\nhref\n=\n\"s.css\">", "<link\nhref=\"../docs/s.css\">"},
      {"<img src=\"\">", "<img src=\"../docs\">"},
      {"<img src=\"..\">", "<img src=\"/srv/site\">"},
      {"<script src='/js/a.js'></script>", "<script src='../docs/js/a.js'></script>"},
      {"<img src=\"a\\b.png\">", "<img src=\"../docs/a/b.png\">"},
      {"end inside a tag<p class", "end inside a tag"},
      {"<h1\nclass=x>", "<h1\nclass=x>"},
      {"<table\tBORDER>", "<table\tborder>"},
      {"<html\tlang=en>", "<html\tlang=en>"},  // a tab does not end the name
      {"<a\nhref=x>A</a\n>", "A"},
      {"</HEAD\n>skipped<HEAD >shown</head>", "shown"},
      {"</ HEAD>shown<HEAD >skipped", "</ HEAD>shown"},  // "</ " opens no tag
      // A zero byte is a byte of the tag: what follows it is lowered too, but attribute names
      // are looked for only before it.
      {std::string("<P\0CLASS=X>", 11), std::string("<p\0class=x>", 11)},
      {std::string("<IMG\0 SRC=\"A.png\">", 18), std::string("<img\0 src=\"A.png\">", 18)},
      {std::string("<img src=\"a\0b\">", 15), std::string("<img src=\"a\0b\">", 15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filter(c.in), c.out);
  }
}

// Markup is read as a browser's tokenizer reads it: a '<' opens a tag only before a letter, "/"
// and a letter, '!' or '?'; quoted values hold '<' and '>'; comments, scripts, styles, titles and
// text areas pass unchanged; an input's own DOCTYPE is left out.
TEST_F(HtmlFilter, ReadAsABrowserReadsIt) {
  const std::string long_comment = "<!-- " + std::string(1500, 'C') + " <IMG SRC=\"x.png\"> -->";
  const Case cases[] = {
      // Scripts and styles: raw text up to their own end tag, ASCII case ignored.
      {"<script>if (i<N && M>0) go();</script>", "<script>if (i<N && M>0) go();</script>"},
      {"<SCRIPT>s = '</B>' + \"<A HREF=x>\";</ScRiPt >x",
       "<script>s = '</B>' + \"<A HREF=x>\";</script >x"},
      {"<script>a = '</SCR' + 'IPT>'; b</SCRIPTS> c</script\t/>",
       "<script>a = '</SCR' + 'IPT>'; b</SCRIPTS> c</script\t/>"},
      {"<script src='a.js'/>if (a<b) {}</script>",
       "<script src='../docs/a.js'/>if (a<b) {}</script>"},
      {"<style>/* <B> */ P>A { color: red }<!-- --></style>",
       "<style>/* <B> */ P>A { color: red }<!-- --></style>"},
      // Title and textarea recognise no tag but their own end tag.
      {"<TITLE>A <B>c</B> </head></TITLE>", "<title>A <B>c</B> </head></title>"},
      {"<textarea><A HREF=x>y</a></textarea><A HREF=x>z</A>",
       "<textarea><A HREF=x>y</a></textarea>z"},
      // A head's script is left out with the head, and a "</head>" inside it ends nothing.
      {"<head><script>d.write('</head>')</script></head>shown", "shown"},
      // An element left open at the end of the input is closed there, so that the inputs that
      // follow are not read as its content.
      {"<script>if (a<b", "<script>if (a<b</script>"},
      {"<title>T</tit", "<title>T</tit</title>"},
      // Comments are written whole and unchanged; inside a head they go with it.
      {"<!-- <img src=\"old.png\"> -->", "<!-- <img src=\"old.png\"> -->"},
      {"a<!--X<B>--->b<!---->c<!-->d<!--->e<B>", "a<!--X<B>--->b<!---->c<!-->d<!--->e<b>"},
      {"<!-- a -> <B> -- > c -->e", "<!-- a -> <B> -- > c -->e"},
      {long_comment + "<B>", long_comment + "<b>"},
      {"x<head><!-- </head> --></head>y", "xy"},
      {"<!-- open to the end <B>", "<!-- open to the end <B>-->"},
      // A '<' that opens no tag is text.
      {"x < y <i>z</i>", "x < y <i>z</i>"},
      {"a <3 b<=c <<B>d<", "a <3 b<=c <<b>d<"},
      {"1 </ 2 <//B>x</", "1 </ 2 <//B>x</"},
      // Quoted values keep '<' and '>'; a quote opens a value only after '='.
      {"<img alt=\"1 > 0\" src=\"a.png\">", "<img alt=\"1 > 0\" src=\"../docs/a.png\">"},
      {"<P TITLE=\"a<b\">x<B>", "<p title=\"a<b\">x<b>"},
      {"<a title=\"a<b\" href=\"n.html\">Next</a>", "Next"},
      {"<P CLASS=It's>x</P>'<B>", "<p class=it's>x</p>'<b>"},
      // (The quote in the name still stops the lowering, as it always has.)
      {"<P A\"B>x</P>\">", "<p a\"B>x</p>\">"},
      // Declarations: an input's DOCTYPE is left out; others are kept as tags.
      {"<!DOCTYPE html>\n<HTML>x</HTML>", "\nx"},
      {"<!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">x", "x"},
      {"<?XML VERSION=\"1.0\"?><!ELEMENT X>", "<?xml version=\"1.0\"?><!element x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filter(c.in), c.out);
    EXPECT_EQ(filter(c.in, false, "/srv/site/docs/", 3), c.out);
  }
}

// In strip mode a script keeps its line ends: without them a // comment would run on over the
// code that follows it. Everything else loses them.
TEST_F(HtmlFilter, StripModeKeepsScriptLineEnds) {
  const Case cases[] = {
      {"<script>\r\nx = 1; // one\r\ny = 2;\n</script\n>\r\n",
       "<script>\r\nx = 1; // one\r\ny = 2;\n</script>"},
      {"<style>\np {}\r\n</style>\n<!--\r\nc\n-->\n<title>\nT</title>",
       "<style>p {}</style><!--c--><title>T</title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filter(c.in, true), c.out);
  }
}

// Every link of a kept tag is rewritten: each link attribute, each candidate of a srcset, and
// each url(...) and @import of CSS in a style attribute or element, where nothing else changes.
TEST_F(HtmlFilter, EveryLinkOfAKeptTag) {
  const Case cases[] = {
      {"<IMG SRCSET=\"a.png 1x, Pics/B.png 2x\" SRC=\"a.png\">",
       "<img srcset=\"../docs/a.png 1x, ../docs/Pics/B.png 2x\" src=\"../docs/a.png\">"},
      // A link runs to a blank: "a.png,b.png" is one, as browsers read it.
      {"<img srcset=\" a.png,b.png 480w , http://x.org/c.png 2x,d.png\">",
       "<img srcset=\" ../docs/a.png,b.png 480w , http://x.org/c.png 2x,../docs/d.png\">"},
      {"<img srcset=\"a.png, b.png\">", "<img srcset=\"../docs/a.png, ../docs/b.png\">"},
      {"<video poster=\"p.jpg\" src=\"v.mp4\">",
       "<video poster=\"../docs/p.jpg\" src=\"../docs/v.mp4\">"},
      // Of an attribute given twice, browsers use the first: the second stays as written.
      {"<img src=a.png SRC=\"b.png\" srcset=\"c.png\" srcset=\"d.png\">",
       "<img src=../docs/a.png src=\"b.png\" srcset=\"../docs/c.png\" srcset=\"d.png\">"},
      {"<object data=\"m.svg\" data-x=\"n.svg\">",
       "<object data=\"../docs/m.svg\" data-x=\"n.svg\">"},
      {"<TD BACKGROUND=bg.png>", "<td background=../docs/bg.png>"},
      {"<form action=\"go.cgi\"><button formaction='b.cgi'>",
       "<form action=\"../docs/go.cgi\"><button formaction='../docs/b.cgi'>"},
      {"<div style=\"background: URL( 'Bg.png' ) no-repeat; color: red\">",
       "<div style=\"background: URL( '../docs/Bg.png' ) no-repeat; color: red\">"},
      {"<p style=\"b: url(a.png), url(#grad), url(data:x), url()\">",
       "<p style=\"b: url(../docs/a.png), url(#grad), url(data:x), url()\">"},
      {"<p style = 'color: red'>", "<p style = 'color: red'>"},
      {"<style>@import \"s.css\"; @IMPORT url(t.css); p { background: url(\"i/a.png\") }</style>",
       "<style>@import \"../docs/s.css\"; @IMPORT url(../docs/t.css); p { background: "
       "url(\"../docs/i/a.png\") }</style>"},
      {"<style>p{}</style><p>url(x.png)</p>", "<style>p{}</style><p>url(x.png)</p>"},
      {"<head><style>p { background: url(a.png) }</style></head>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filter(c.in), c.out);
    EXPECT_EQ(filter(c.in, false, "/srv/site/docs/", 5), c.out);
  }
  // A style element longer than the buffer that gathers it keeps every link whole.
  std::string rules;
  for (int i = 0; i < 3000; ++i) rules += "p" + std::to_string(i) + " { background: url(a.png) }\n";
  std::string rewritten = rules;
  for (std::size_t at = 0; (at = rewritten.find("url(a.png)", at)) != std::string::npos; at += 4) {
    rewritten.replace(at, 10, "url(../docs/a.png)");
  }
  EXPECT_EQ(filter("<style>" + rules + "</style>"), "<style>" + rewritten + "</style>");
}

// An unquoted src or href value runs from its '=' to the next blank or the tag's '>'; it keeps its
// case, being a file's name, and is rewritten as a quoted one is.
TEST_F(HtmlFilter, UnquotedLinks) {
  const Case cases[] = {
      {"<IMG SRC=Pics/W.png>", "<img src=../docs/Pics/W.png>"},
      {"<IMG SRC=Pics/W.png ALT=\"W\">", "<img src=../docs/Pics/W.png alt=\"W\">"},
      {"<IMG ALT=W SRC = Pics/W.png\tWIDTH=3>", "<img alt=w src=../docs/Pics/W.png\twidth=3>"},
      {"<LINK REL=Stylesheet\nHREF=\nStyle.CSS>", "<link rel=stylesheet\nhref=../docs/Style.CSS>"},
      {"<img src=A.png href='b.html'>", "<img src=../docs/A.png href='../docs/b.html'>"},
      {"<img href=A.html src=B.png>", "<img href=../docs/A.html src=../docs/B.png>"},
      {"<P CLASS=Intro SRC=X.png>", "<p class=intro src=../docs/X.png>"},
      // A '/' before the '>' belongs to the value; normalising takes a trailing '/' away.
      {"<img src=Sub/W.png/>", "<img src=../docs/Sub/W.png>"},
      {"<img src=Sub/W.png />", "<img src=../docs/Sub/W.png />"},
      // Left as they stand, case kept: a scheme.
      {"<IMG SRC=HTTP://X.org/W.png>", "<img src=HTTP://X.org/W.png>"},
      // Blanks after the '=' are skipped, as browsers do: the value is the next word.
      {"<IMG SRC= ALT=X>", "<img src=../docs/ALT=X>"},
      // A quote inside an unquoted value is part of it, as browsers read it.
      {"<IMG SRC=O'Brien.JPG ALT='X'>", "<img src=../docs/O'Brien.JPG alt='X'>"},
      {"<IMG SRC=A'B.png'>", "<img src=../docs/A'B.png'>"},
      // No value: the tag is lowered outside quotes.
      {"<IMG SRC=>", "<img src=>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filter(c.in), c.out);
  }
}

// Here the input's directory is the output's, so the relative form needs no "../". The tag still
// takes the rewriting path, as the lost blanks around '=' show.
TEST_F(HtmlFilter, LinkFromAnInputInTheOutputDirectory) {
  EXPECT_EQ(filter("<IMG SRC = 'Pics/Logo.png' ALT=\"Logo\">", false, "/srv/site/out/"),
            "<img src='Pics/Logo.png' alt=\"Logo\">");
}

TEST_F(HtmlFilter, StripMode) {
  const Case cases[] = {
      {"one\r\ntwo\nthree\r", "onetwothree"},
      {"<P\r\nCLASS=x>a\r\n</P>\r\n", "<pclass=x>a</p>"},
      {"<head>\r\n<title>t</title>\r\n</head>\r\nbody", "body"},
      // A quoted value loses its line ends too, whichever way the tag is read.
      {"<IMG SRC=\"a\r\nb.png\">", "<img src=\"../docs/ab.png\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filter(c.in, true), c.out);
  }
}

// The skipping flag is local to one call of the filter, so a head left open in one input cannot
// swallow the next.
TEST_F(HtmlFilter, SkippingStartsOffInEveryFile) {
  EXPECT_EQ(filter("<head>lost"), "");
  EXPECT_EQ(filter("kept"), "kept");
}

// The '<' and 1023 letters make exactly 1024 characters. The closing '>' is tested before the full
// buffer is, so this tag still fits and is lowered.
TEST_F(HtmlFilter, TagBufferLimit) {
  std::string exact = "<" + std::string(1023, 'X') + ">";
  EXPECT_EQ(filter(exact), "<" + std::string(1023, 'x') + ">");
  // Before the buffer is full, stripped line ends take no room.
  std::string stripped = "<" + std::string(1000, 'x') + std::string(100, '\n') + "xx>";
  // 1103 bytes precede the '>', but only 1 + 1000 + 2 = 1003 of them are stored.
  EXPECT_EQ(filter(stripped, true), "<" + std::string(1002, 'x') + ">");
}

// A tag that outgrows the buffer is reported once and then passed on unchanged, or left out whole
// when it is a tag that is left out; none of it shows as text.
TEST_F(HtmlFilter, LongTags) {
  const std::string v(1100, 'V');
  struct LongCase {
    const char* what;
    std::string in;
    std::string out;
    bool strip;
    int messages;
  };
  const LongCase cases[] = {
      {"kept tag, not lowered", "a<P TITLE=\"" + v + "\">b<I>", "a<P TITLE=\"" + v + "\">b<i>",
       false, 1},
      {"link not rewritten", "<IMG SRC=\"a.png\" ALT=\"" + v + "\">",
       "<IMG SRC=\"a.png\" ALT=\"" + v + "\">", false, 1},
      {"anchor", "<A HREF=\"" + v + "\">Next</A>", "Next", false, 1},
      {"html and body", "<HTML LANG=\"" + v + "\"><BODY CLASS=\"" + v + "\">t", "t", false, 2},
      {"tag in the head", "<head><META CONTENT=\"" + v + "\">T</head>after", "after", false, 1},
      {"head tag starts skipping", "<HEAD PROFILE=\"" + v + "\">lost</head>shown", "shown", false,
       1},
      {"'<' ends it", "<P TITLE=" + v + "<B>x</B>", "<P TITLE=" + v + "<b>x</b>", false, 1},
      {"'<' ends a dropped one", "<A HREF=" + v + "<B>x</B>", "<b>x</b>", false, 1},
      {"quoted '<' and '>' belong to it", "<P TITLE=\"" + v + "<B>\">x<B>",
       "<P TITLE=\"" + v + "<B>\">x<b>", false, 1},
      {"long script tag", "<SCRIPT DATA-X=\"" + v + "\">a<b</SCRIPT>",
       "<SCRIPT DATA-X=\"" + v + "\">a<b</script>", false, 1},
      {"end of file", "x<P TITLE=\"" + v, "x<P TITLE=\"" + v, false, 1},
      {"end of file, dropped", "x<A HREF=\"" + v, "x", false, 1},
      {"two in a row", "<P A=\"" + v + "\"><P B=\"" + v + "\">",
       "<P A=\"" + v + "\"><P B=\"" + v + "\">", false, 2},
      {"strip mode", "<P\r\nTITLE=\"" + v + "\r\n\">\r\n", "<PTITLE=\"" + v + "\">", true, 1},
      // The full-buffer test comes before stripping: a line end that meets a full buffer makes
      // the tag a long one too.
      {"line end at a full buffer", "<" + std::string(1023, 'X') + "\nZ>",
       "<" + std::string(1023, 'X') + "Z>", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t block : {kReadBlockSize, std::size_t{7}}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(filter(c.in, c.strip, "/srv/site/docs/", block), c.out);
      std::string expected_messages;
      for (int i = 0; i < c.messages; ++i) expected_messages += "Tag buffer overflown\n";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_messages);
    }
  }
}

TEST_F(HtmlFilter, LinksThatWouldNotFitAreLeftUnchanged) {
  // The joined path would pass 1024 characters with one more character.
  std::string fits = std::string(1024 - 15, 'v');  // joined to /srv/site/docs/: 1024 characters
  // 15 + 1009 = 1024 characters still fit the path buffer; the next line's 1025 do not, and the
  // tag is written without a rewritten link.
  EXPECT_EQ(filter("<img src=\"" + fits + "\">"), "<img src=\"../docs/" + fits + "\">");
  EXPECT_EQ(filter("<img src=\"" + fits + "v\">"), "<img src=\"" + fits + "v\">");

  // The relative form would pass 1024 characters: the output lies 300 levels deep.
  std::string deep = "/";
  for (int i = 0; i < 300; ++i) deep += "d/";
  // Replaces the fixture's base for the rest of this test; the links below are made relative to
  // this deep directory.
  ASSERT_EQ(init_link_base_in(deep.c_str(), nullptr), LinkBaseStatus::kOk);
  std::string climb_tag = "<img src=\"" + std::string(200, 'v') + "\">";
  // The joined path is short, so the first length check passes. The relative form needs 300 * 3 +
  // 2 + 200 = 1102 characters, and make_relative refuses it.
  EXPECT_EQ(filter(climb_tag, false, "/e/"), climb_tag);
  std::string climb;
  for (int i = 0; i < 300; ++i) climb += "../";
  // 900 characters of "../" and the 3 of "e/v" make 903, which fits.
  EXPECT_EQ(filter("<img src=\"v\">", false, "/e/"), "<img src=\"" + climb + "e/v\">");

  // An input directory that did not fit: links stay as they are.
  EXPECT_EQ(filter("<IMG src=\"a.png\">", false, ""), "<img src=\"a.png\">");
}

// Leading '<', '/', blanks and line ends are skipped, and the name then runs to a space, '>', CR
// or LF. A tab or '/' therefore stays part of the name: "<a/>" is looked up as "a/" and has no
// class. Reaching the zero byte before such an end gives 0, as for "<body". Names must match in
// length, which keeps "header" apart from "head".
TEST(TagClass, Table) {
  struct ClassCase {
    const char* tag;
    int tag_class;
  };
  const ClassCase cases[] = {
      {"<body>", TAG_DROP},
      {"<BODY BGCOLOR=\"White\">", TAG_DROP},
      {"</Body>", TAG_DROP},
      {"</html>", TAG_DROP},
      {"<head>", TAG_TOGGLE_SKIP},
      {"< / HEAD\r\n>", TAG_TOGGLE_SKIP},
      {"<A href=x>", TAG_DROP},
      {"<a\nhref=x>", TAG_DROP},
      {"<b>", 0},
      {"<br>", 0},
      {"<header>", 0},
      {"<abbr>", 0},
      {"<>", 0},
      {"</>", 0},
      {"<a\thref=x>", 0},
      {"<a/>", 0},
      {"<body", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(tag_class(c.tag), c.tag_class);
  }
}

// A kept tag is written lowered outside its quoted values, an unclosed quote running to its end;
// bytes that are no ASCII letters stay as they are.
TEST(WriteTag, LowersOutsideQuotedValues) {
  const Case cases[] = {
      {"<P CLASS=Intro TITLE='Mixed Case'>", "<p class=intro title='Mixed Case'>"},
      {"<X A=\"It's\" B='say \"Hi\"' C=D>", "<x a=\"It's\" b='say \"Hi\"' c=d>"},
      {"<X A=\"OPEN>", "<x a=\"OPEN>"},
      {"<\xC4\xD6>", "<\xC4\xD6>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string tag = c.in;
    std::string written;
    common::BufferedWriter out(&written);
    bool skipping = false;
    write_tag(out, tag.data(), tag.size(), "", &skipping);
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(written, c.out);
    EXPECT_FALSE(skipping);
  }
}

// The filter gives the same bytes whatever the size of the blocks it reads: read one byte at a
// time, in blocks of any size, or whole.
TEST_F(HtmlFilter, BlockReadingMatchesByteByByteReading) {
  // Inputs made of the bytes that matter to the filter, with long runs now and then so that
  // tags and comments overflow the tag buffer and blocks split tags, comments, raw text and
  // runs of text at every place.
  const std::string pieces[] = {"<",
                                ">",
                                "<head>",
                                "</HEAD>",
                                "<a href='x'>",
                                "<Body>",
                                "SRC",
                                "href",
                                "=\"",
                                "'",
                                "p/../q",
                                ":",
                                "\r",
                                "\n",
                                " ",
                                "\t",
                                std::string(1, '\0'),
                                "Img",
                                "x",
                                "<!--",
                                "-->",
                                "-",
                                "!",
                                "?",
                                "/",
                                "<script>",
                                "</SCRIPT",
                                "<style>",
                                "</style>",
                                "<title>",
                                "</title",
                                "<textarea>",
                                "</TextArea>",
                                "<!DOCTYPE html>",
                                "alt=\"a>b\" "};
  std::mt19937 random(12345);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 300; ++round) {
    std::string input;
    int count = std::uniform_int_distribution<>(0, 400)(random);
    for (int i = 0; i < count; ++i) {
      if (std::uniform_int_distribution<>(0, 60)(random) == 0) {
        input += std::string(std::uniform_int_distribution<>(500, 1100)(random), 'k');
      } else {
        input +=
            pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
      }
    }
    bool strip = round % 2 == 1;
    std::size_t block = std::uniform_int_distribution<std::size_t>(1, 700)(random);
    SCOPED_TRACE(::testing::Message() << "round " << round << " block " << block);
    std::string expected = filter(input, strip, "/srv/site/docs/", 1);
    ASSERT_EQ(filter(input, strip, "/srv/site/docs/", block), expected);
    ASSERT_EQ(filter(input, strip, "/srv/site/docs/"), expected);
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(HtmlFilter, MissingFileWritesNothing) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  testing::internal::CaptureStderr();
  EXPECT_EQ(filter_html_file(out, "/nonexistent/pagrel/input.html", false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File not found\n");
  std::fclose(out);
  // `size` is final only after the close above; zero shows that the output was left untouched when
  // the input could not be opened.
  EXPECT_EQ(size, 0u);
  std::free(text);
}

}  // namespace
}  // namespace pagrel
