#include "pagrel/assemble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "common/test_memory_stream.h"
#include "common/test_seams.h"

namespace pagrel {
namespace {

// Every line of `list` as read_list_line gives it; "!" stands for a line that was too long, "0"
// for one that holds a NUL byte.
std::vector<std::string> lines_of(std::string list) {
  std::FILE* in = list.empty() ? std::tmpfile() : fmemopen(list.data(), list.size(), "r");
  std::vector<std::string> lines;
  std::array<char, kListLineSize> line;
  for (ListLine got; (got = read_list_line(in, line)) != ListLine::kEnd;) {
    lines.push_back(got == ListLine::kTooLong ? "!" : got == ListLine::kNul ? "0" : line.data());
  }
  std::fclose(in);
  return lines;
}

TEST(ReadListLine, LineEnds) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(lines_of(""), Lines{});
  EXPECT_EQ(lines_of("a\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\n\r\n\nb"), (Lines{"a", "", "", "b"}));
  EXPECT_EQ(lines_of("a\r"), (Lines{"a"}));
  EXPECT_EQ(lines_of("a\rb\n"), (Lines{"a\rb"}));
  EXPECT_EQ(lines_of("a\r\r\n"), (Lines{"a\r"}));
  EXPECT_EQ(lines_of(" spaced name.html \n"), (Lines{" spaced name.html "}));
  EXPECT_EQ(lines_of("sub\\page.html\n"), (Lines{"sub\\page.html"}));
  EXPECT_EQ(lines_of(std::string("a.html\0evil\r\n\0\nb", 16)), (Lines{"0", "0", "b"}));
}

TEST(ReadListLine, LongLines) {
  using Lines = std::vector<std::string>;
  std::string longest(1023, 'n');
  EXPECT_EQ(lines_of(longest + "\r\nnext"), (Lines{longest, "next"}));
  EXPECT_EQ(lines_of(longest), (Lines{longest}));
  // One character more: the whole line goes, and the next one is read as it stands.
  EXPECT_EQ(lines_of(longest + "x\r\nnext\n"), (Lines{"!", "next"}));
  EXPECT_EQ(lines_of(std::string(5000, 'n') + "\nnext"), (Lines{"!", "next"}));
}

// Everything a run writes goes to the streams it is given, its messages and the filter's alike.
TEST(Run, WritesOnlyToItsStreams) {
  char missing[] = "/nonexistent/pagrel/input.html";
  char* inputs[] = {missing};
  Options options;
  options.title = "T";
  options.strip = true;
  options.inputs = inputs;
  common::MemoryStream out;
  common::MemoryStream err;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(options, {out.stream(), err.stream()}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), "<html><head><title>T</title></head><body></body></html>");
  EXPECT_EQ(err.text(), "File not found\n");

  Options no_inputs;
  EXPECT_EQ(run(no_inputs, {out.stream(), err.stream()}), 1);
  EXPECT_EQ(err.text(), "File not found\nMissing files to concatenate\n");
}

// Runs pagrel -s -o OUTPUT PAGE; its standard error in `err`.
int run_into(const std::string& output, const std::string& page, std::string& err) {
  std::string name = page;
  char* inputs[] = {name.data()};
  Options options;
  options.strip = true;
  options.output_name = output.c_str();
  options.inputs = inputs;
  common::MemoryStream out;
  common::MemoryStream errors;
  int status = run(options, {out.stream(), errors.stream()});
  err = errors.text();
  return status;
}

// Each system call of the -o output's replace failing in turn: a failure keeps the old output
// whole, leaves no temporary file, says so and ends with status 1; the calls whose failure a
// replace goes on without give what they leave out.
TEST(Run, EachFailingCallOfTheReplace) {
  using common::testing::Outcome;
  const common::testing::TempDir in("pagrel-in");
  common::testing::write_file(in / "page.html", "<p>new</p>");
  std::string err;
  ASSERT_EQ(run_into(in / "expected.html", in / "page.html", err), 0);
  const std::string expected = common::testing::read_file(in / "expected.html");
  for (const auto& c : common::testing::kReplaceCalls) {
    SCOPED_TRACE(c.name);
    const common::testing::TempDir out("pagrel-calls");
    const std::string output = out / "book.html";
    if (!common::testing::write_old_output(output, c)) continue;
    int status = 0;
    {
      common::testing::FailingCall failing(c.call, c.error);
      status = run_into(output, in / "page.html", err);
    }
    common::testing::expect_outcome(out.path(), output, expected, c, status == 0);
    EXPECT_EQ(status, c.outcome == Outcome::kFails ? 1 : 0);
    EXPECT_EQ(err, c.outcome == Outcome::kFails ? "Unable to write the output\n" : "");
  }
}

}  // namespace
}  // namespace pagrel
