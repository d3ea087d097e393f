/*
 * Runs read_whole_fd on real descriptors: regular files, a file already advanced, a pipe fed by a
 * second thread, and a directory. Regular files reach the refusal made from the size alone, the
 * pipe the one made after reading too much. The tests close the descriptors themselves, as
 * read_whole_fd leaves them open.
 */
#include "common/read_whole.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/test_files.h"

namespace {

TEST(ReadWholeFd, RegularFilesOfEverySizeUpToTheLimit) {
  const common::testing::TempDir dir;
  struct Case {
    size_t size, limit;
    bool ok;
  };
  // At 65536 bytes with an equal limit the first buffer is 65537 long, so one spare byte remains
  // for the read that finds the end. With SIZE_MAX, limit + 1 would wrap to 0.
  const Case cases[] = {
      {0, 0, true},
      {0, 10, true},
      {10, 10, true},
      {11, 10, false},
      {65536, 65536, true},
      {65537, 65536, false},
      {200000, SIZE_MAX, true},
      {300000, 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::string text(c.size, 'x');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    common::testing::write_file(dir / "in.txt", text);
    const int fd = open((dir / "in.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string out = "earlier content";
    errno = 0;
    EXPECT_EQ(common::read_whole_fd(fd, out, c.limit), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, text);
    } else {
      EXPECT_EQ(errno, EFBIG);
      EXPECT_EQ(out, "");
      // Refused from its size: nothing was read.
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    }
    close(fd);
  }
}

TEST(ReadWholeFd, FromTheOffsetOfTheDescriptor) {
  const common::testing::TempDir dir;
  common::testing::write_file(dir / "in.txt", "header;body");
  const int fd = open((dir / "in.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Skips "header;", 7 of 11 bytes; the limit of 4 counts only what is left.
  ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
  std::string out;
  EXPECT_TRUE(common::read_whole_fd(fd, out, 4));
  EXPECT_EQ(out, "body");
  close(fd);
}

// A pipe tells nothing of its size: it is read in pieces to its end, and the limit is found by
// reading past it.
TEST(ReadWholeFd, PipesAreReadInPiecesAndStopPastTheLimit) {
  // The writer finds the pipe closed once the reader gives up.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  for (size_t limit : {size_t{1} << 20, size_t{100000}}) {
    SCOPED_TRACE(limit);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string text;
    while (text.size() < 300000) text += std::to_string(text.size()) + "\n";
    // The text outgrows a pipe's usual capacity, so writing it all before reading would block.
    std::thread writer([&] {
      for (size_t at = 0; at < text.size();) {
        const ssize_t n =
            write(ends[1], text.data() + at, std::min<size_t>(4000, text.size() - at));
        if (n <= 0) break;  // the reader gave up
        at += static_cast<size_t>(n);
      }
      // Without this close the reader would never see the end.
      close(ends[1]);
    });
    std::string out;
    errno = 0;
    const bool ok = common::read_whole_fd(ends[0], out, limit);
    // Saved before close and join can change errno.
    const int error = errno;
    // Must precede the join: a writer blocked on a full pipe wakes only when the read end closes.
    close(ends[0]);
    writer.join();
    EXPECT_EQ(ok, text.size() <= limit);
    EXPECT_EQ(out, ok ? text : "");
    if (!ok) {
      EXPECT_EQ(error, EFBIG);
    }
  }
  std::signal(SIGPIPE, old_handler);
}

// A directory opens and passes fstat, but counts as size 0, so the failure comes from read itself.
TEST(ReadWholeFd, AReadErrorFails) {
  const int fd = open(::testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string out;
  EXPECT_FALSE(common::read_whole_fd(fd, out, 100));
  EXPECT_EQ(errno, EISDIR);
  close(fd);
}

}  // namespace
