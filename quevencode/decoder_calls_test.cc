// The decoder when a system call of the file layer fails: each call of a replace in turn, and the
// check that the -C folder may be searched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/test_seams.h"
#include "quevencode/decoder.h"
#include "quevencode/test_support.h"

namespace quevencode {
namespace {

using common::testing::Call;
using common::testing::FailingCall;
using common::testing::Outcome;

const std::string kStream = testing::header("got.txt", 5) + testing::block(1, "hello");

// A failure keeps the old file whole, leaves no temporary file and says that the decoded file
// could not be written; the calls whose failure a replace goes on without give what they leave
// out (and a decoded file keeps no special bit anyway).
TEST(DecodeStream, EachFailingCallOfTheReplace) {
  for (const auto& c : common::testing::kReplaceCalls) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    testing::write_file(dir.path() / "stream", kStream);
    const std::string old = dir / "out/got.txt";
    if (!common::testing::write_old_output(old, c)) continue;
    testing::InDirectory in_out(dir.path() / "out");
    bool ok = false;
    ::testing::internal::CaptureStderr();
    {
      FailingCall failing(c.call, c.error);
      ok = decode_stream((dir / "stream").c_str());
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    common::testing::expect_outcome(dir.path() / "out", old, "hello", c, ok);
    EXPECT_EQ(errors,
              c.outcome == Outcome::kFails ? "#ERROR 113 Unable to write the decoded block\n" : "");
  }
}

// A -C folder that cannot be entered ends the run with 115 before anything is written, in the
// starting folder or in that one.
TEST(DecodeStream, FolderThatCannotBeEntered) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "start");
  std::filesystem::create_directory(dir.path() / "into");
  testing::write_file(dir.path() / "stream", kStream);
  testing::write_file(dir.path() / "into/got.txt", "old");
  testing::InDirectory in_start(dir.path() / "start");
  DecodeOptions options;
  const std::string into = dir / "into";
  options.directory = into.c_str();
  bool ok = true;
  ::testing::internal::CaptureStderr();
  {
    FailingCall failing(Call::kFaccessat, EACCES);
    ok = decode_stream((dir / "stream").c_str(), options);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 115 Unable to use the directory\n");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(testing::files_in(dir.path() / "start").empty());
  EXPECT_EQ(testing::files_in(dir.path() / "into"),
            (std::map<std::string, std::string>{{"got.txt", "old"}}));
}

}  // namespace
}  // namespace quevencode
