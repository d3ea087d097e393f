/*
 * Tests key generation from the hex conversion and the random-byte loop up to whole runs with
 * their exit status, output and error text. Most tests replace the kernel's random source with
 * scripted(), which replays the steps that load() put into file-level variables, so load() must
 * come before the code under test reads. Since the scripted bytes count up from zero, the expected
 * key is a fixed string. capture() joins the parts: it hands run() two memory streams and the
 * chosen source, then returns what came out of each.
 */
#include "quevkeygen/keygen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_command_line.h"
#include "common/test_files.h"
#include "common/test_memory_stream.h"

namespace quevkeygen {
namespace {

TEST(BytesToHex, Table) {
  struct Case {
    std::vector<unsigned char> bytes;
    const char* hex;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0xFF}, "FF"},
      {{0x09}, "09"},
      {{0x0A}, "0A"},
      {{0x9A, 0xA9}, "9AA9"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    // Two digits per byte plus one place for the terminator. The '?' fill makes a missing
    // terminator visible: for {0x9A, 0xA9} five '?' must become "9AA9" and a zero byte, and for no
    // bytes the single '?' must become the zero byte.
    std::string text(2 * c.bytes.size() + 1, '?');
    EXPECT_EQ(bytes_to_hex(text.data(), c.bytes.data(), c.bytes.size()), text.data());
    EXPECT_STREQ(text.c_str(), c.hex);
  }
}

// A scripted random source: each step either fails with an errno or delivers up to n bytes of a
// counting pattern, so the test can see that nothing was skipped or written twice.
struct Step {
  // Zero means the step delivers bytes; any other value becomes errno and `most` is ignored.
  int error;
  std::size_t most;
};
// These three are shared by all tests in the file, so a test that skips load() would go on from
// wherever the previous one stopped.
std::vector<Step> script;
std::size_t next_step;
unsigned char next_value;

ssize_t scripted(void* buffer, std::size_t count, unsigned int) {
  // A read beyond the script fails with EIO, so a caller that asks too often gets an error, not an
  // endless supply.
  if (next_step >= script.size()) {
    errno = EIO;
    return -1;
  }
  Step step = script[next_step++];
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  std::size_t n = std::min(count, step.most);
  // The value carries on from one step to the next: a step of 5 gives 0 to 4 and the following one
  // starts at 5. A gap or an overwritten part therefore shows as a wrong value at its index.
  for (std::size_t i = 0; i < n; ++i) static_cast<unsigned char*>(buffer)[i] = next_value++;
  return static_cast<ssize_t>(n);
}

void load(std::vector<Step> steps) {
  script = std::move(steps);
  next_step = 0;
  next_value = 0;
}

TEST(RandomBytes, RetriesAfterInterruptionsAndShortReads) {
  // The two interruptions deliver nothing, the short reads give bytes 0 to 4 and then 5, and the
  // last step offers more than the rest of the key needs, so scripted() cuts it to the count asked
  // for.
  load({{EINTR, 0}, {0, 5}, {EINTR, 0}, {0, 1}, {0, 100}});
  unsigned char buffer[kKeyBytes] = {};
  ASSERT_TRUE(random_bytes(buffer, sizeof buffer, scripted));
  for (std::size_t i = 0; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], i) << i;
}

TEST(RandomBytes, FailsWhenTheSourceFailsOrStalls) {
  unsigned char buffer[kKeyBytes];
  // The failure comes after 8 good bytes, so a partly filled buffer must still count as failure,
  // with errno left for the caller to report.
  load({{0, 8}, {ENOSYS, 0}});
  EXPECT_FALSE(random_bytes(buffer, sizeof buffer, scripted));
  EXPECT_EQ(errno, ENOSYS);
  // A read of zero bytes sets no errno, so only the result is checked here.
  load({{0, 8}, {0, 0}});
  EXPECT_FALSE(random_bytes(buffer, sizeof buffer, scripted));
}

TEST(RandomBytes, KernelSourceGivesDifferentKeys) {
  unsigned char a[kKeyBytes], b[kKeyBytes];
  ASSERT_TRUE(random_bytes(a, sizeof a));
  ASSERT_TRUE(random_bytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

struct Captured {
  int status;
  std::string out;
  std::string err;
};

Captured capture(RandomRead read, const Options& options = {}) {
  common::MemoryStream out;
  common::MemoryStream err;
  Captured result;
  result.status = run(options, {out.stream(), err.stream()}, read);
  result.out = out.text();
  result.err = err.text();
  return result;
}

TEST(Run, PrintsFiveLinesWithTheKeyLast) {
  load({{0, 100}});
  Captured r = capture(scripted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  ASSERT_EQ(r.out.rfind("QuevKeyGen 1.1\n", 0), 0u);
  EXPECT_NE(r.out.find(
                "\n\nQuevKey:\n000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"),
            std::string::npos);
}

TEST(Run, SourceFailurePrintsNoKey) {
  // Half a key arrives before the error. Standard output must stay empty, without even the banner.
  load({{0, 16}, {EIO, 0}});
  Captured r = capture(scripted);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            std::string("quevkeygen: cannot get random bytes: ") + std::strerror(EIO) + "\n");
}

TEST(Run, OutputFailureIsAFailure) {
  // /dev/full opens normally but refuses written data with ENOSPC. As stdio buffers, the error may
  // appear only when the stream is flushed, and run() must still return 1.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run({}, {full, err}), 1);
  std::fclose(full);
  std::fclose(err);
}

TEST(ParseCommandLine, ALoneHelpOrVersionTheKeyFormOrAnError) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    KeyForm form;
    const char* file;
  };
  constexpr auto kKey = Action::kKey, kBad = Action::kBadUsage;
  // Help and version count only when spelled out in full and alone; otherwise they are ignored and
  // a key is made. What follows -o is its value even if it looks like an option, so "-o --raw"
  // names a file. A missing value, a second -o, or --raw together with -o is an error.
  const Case cases[] = {
      {{"quevkeygen"}, kKey, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--help"}, Action::kHelp, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--version"}, Action::kVersion, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--he"}, kKey, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "-h"}, kKey, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--version=2"}, kKey, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "-x", "--help", "extra"}, kKey, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--help", "--version"}, kKey, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--raw"}, kKey, KeyForm::kRaw, nullptr},
      {{"quevkeygen", "extra", "--raw"}, kKey, KeyForm::kRaw, nullptr},
      {{"quevkeygen", "-o", "key"}, kKey, KeyForm::kFile, "key"},
      {{"quevkeygen", "-okey"}, kKey, KeyForm::kFile, "key"},
      {{"quevkeygen", "-o", "--raw"}, kKey, KeyForm::kFile, "--raw"},
      {{"quevkeygen", "-o"}, kBad, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "-o", "a", "-o", "b"}, kBad, KeyForm::kBanner, nullptr},
      {{"quevkeygen", "--raw", "-o", "key"}, kBad, KeyForm::kBanner, nullptr},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    common::TestCommandLine command_line(c.args);
    const Options options = parse_command_line(command_line.argc(), command_line.argv());
    EXPECT_EQ(options.action, c.action);
    // Form and file matter only when a key is to be made.
    if (c.action != kKey) continue;
    EXPECT_EQ(options.form, c.form);
    // Two null pointers compare equal here, while null against a string fails, so rows without a
    // file are checked too.
    EXPECT_STREQ(options.file, c.file);
  }
}

TEST(Run, RawAndFileFormsGiveTheKeyLineAlone) {
  const common::testing::TempDir dir("quevkeygen");
  const std::string key_line = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n";
  load({{0, 100}});
  Captured raw = capture(scripted, {Action::kKey, KeyForm::kRaw});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, key_line);
  EXPECT_EQ(raw.err, "");

  const std::string file = dir / "key";
  // Reloading restarts the pattern at zero, so the file must hold the same line as the raw output.
  load({{0, 100}});
  Captured written = capture(scripted, {Action::kKey, KeyForm::kFile, file.c_str()});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(common::testing::read_file(file), key_line);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so the mode must be exactly read and write
  // for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An existing file, or a link to a file that is not there yet, is never written.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  for (const std::string& taken : {file, dir / "link"}) {
    SCOPED_TRACE(taken);
    load({{0, 100}});
    Captured refused = capture(scripted, {Action::kKey, KeyForm::kFile, taken.c_str()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "quevkeygen: " + taken + ": exists already; a key file is never replaced\n");
  }
  EXPECT_EQ(common::testing::read_file(file), key_line);
  // Creating a file through the dangling link would have made its target appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  // A source that fails creates no file.
  load({{EIO, 0}});
  const std::string never = dir / "never";
  EXPECT_EQ(capture(scripted, {Action::kKey, KeyForm::kFile, never.c_str()}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(never));
}

TEST(Run, BadUsageIsOneLineAndNoKey) {
  load({});
  Captured r = capture(scripted, {Action::kBadUsage, KeyForm::kBanner, nullptr, "what is wrong"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quevkeygen: what is wrong (see quevkeygen --help)\n");
  EXPECT_EQ(next_step, 0u);
}

TEST(Run, HelpAndVersionPrintNoKeyAndReadNoRandomBytes) {
  load({});  // any read fails
  Captured help = capture(scripted, {Action::kHelp});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Only the first line of the help is fixed; the version text below is compared whole.
  EXPECT_EQ(help.out.rfind("Usage: quevkeygen [--raw | -o FILE]\n", 0), 0u);
  Captured version = capture(scripted, {Action::kVersion});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out,
            "quevkeygen (Quev Tools) 1.1\nCopyright (C) 2026 The Quev Tools authors\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n");
  EXPECT_EQ(next_step, 0u);
}

TEST(Run, HelpThatCannotBeWrittenIsAFailure) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run({Action::kHelp}, {full, err}), 1);
  std::fclose(full);
  std::fclose(err);
}

}  // namespace
}  // namespace quevkeygen
