#include "quevencode/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/file.h"
#include "quevencode/test_support.h"

namespace quevencode {
namespace {

const ReadAhead::Mode kModes[] = {ReadAhead::kAhead, ReadAhead::kInline};

const char* mode_name(ReadAhead::Mode mode) {
  return mode == ReadAhead::kAhead ? "ahead" : "inline";
}

// Runs of random length, within one buffer, across several and longer than the whole ring, are
// the file's consecutive pieces; the run the file cannot complete is refused. A second file
// attached halfway through the first starts at its own first byte.
TEST(ReadAhead, TakeGivesConsecutiveRunsOfEachFile) {
  std::mt19937 rng(3);
  testing::TempDir dir;
  for (ReadAhead::Mode mode : kModes) {
    for (std::size_t buffer_size : {1u, 5u, 64u, 4096u}) {
      SCOPED_TRACE(::testing::Message() << mode_name(mode) << ", buffers of " << buffer_size);
      ReadAhead reader(buffer_size, mode);
      ASSERT_TRUE(reader.allocated());
      for (int file = 0; file < 3; ++file) {
        std::string bytes = testing::random_bytes(30000, static_cast<unsigned>(rng()));
        testing::write_file(dir.path() / "in", bytes);
        common::UniqueFd fd(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.is_open());
        reader.attach(fd.get());
        // The last file is read to its end, the others only halfway.
        std::size_t stop = file == 2 ? bytes.size() + 1 : bytes.size() / 2;
        std::size_t pos = 0;
        while (pos < stop) {
          std::size_t count = 1 + rng() % (buffer_size * ReadAhead::kBuffers * 2 + 100);
          std::vector<unsigned char> spare(count);
          const unsigned char* run = reader.take(count, spare.data());
          if (pos + count > bytes.size()) {
            EXPECT_EQ(run, nullptr);
            EXPECT_FALSE(reader.fill());
            EXPECT_FALSE(reader.failed());
            break;
          }
          ASSERT_NE(run, nullptr);
          ASSERT_EQ(bytes.compare(pos, count, reinterpret_cast<const char*>(run), count), 0);
          pos += count;
        }
        reader.detach();
      }
    }
  }
}

// Bytes a file gains after its end was seen are read at the next look, and the reading goes on
// behind them: the encoder finds a file that grows while it is read that way. A read that fails
// ends the file for good.
TEST(ReadAhead, EndIsLookedAtAgainAndFailureIsFinal) {
  testing::TempDir dir;
  for (ReadAhead::Mode mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    testing::write_file(dir.path() / "in", "abcdef");
    common::UniqueFd fd(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
    ReadAhead reader(4, mode);
    reader.attach(fd.get());
    std::vector<unsigned char> spare(32);
    const unsigned char* run = reader.take(6, spare.data());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run), 6), "abcdef");
    EXPECT_FALSE(reader.fill());
    std::string more = testing::random_bytes(30, 9);
    std::ofstream(dir.path() / "in", std::ios::binary | std::ios::app) << more;
    run = reader.take(30, spare.data());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run), 30), more);
    EXPECT_FALSE(reader.fill());
    EXPECT_FALSE(reader.failed());

    // A directory opens, but reading it fails.
    common::UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
    reader.attach(directory.get());
    EXPECT_EQ(reader.take(1, spare.data()), nullptr);
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.fill());
    reader.detach();
  }
}

}  // namespace
}  // namespace quevencode
