#include "common/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "common/test_files.h"

namespace fs = std::filesystem;

namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return temp_ / name; }
  static std::string read(const std::string& file) { return common::testing::read_file(file); }
  static void write(const std::string& file, const std::string& text) {
    common::testing::write_file(file, text);
  }
  // The names in the directory, so that a test sees any temporary file left behind.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
  static bool put(common::ReplaceFile& file, const std::string& text) {
    return common::write_all(file.fd(), text.data(), text.size());
  }

  common::testing::TempDir temp_{"replace"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(ReplaceFileTest, TargetAppearsOnlyWhenCommitted) {
  common::ReplaceFile file;
  ASSERT_TRUE(file.open(path("out.txt").c_str()));
  EXPECT_FALSE(file.direct());
  ASSERT_TRUE(put(file, "new"));
  EXPECT_FALSE(fs::exists(path("out.txt")));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read(path("out.txt")), "new");
  EXPECT_EQ(names(), std::set<std::string>{"out.txt"});

  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path("out.txt").c_str(), &st), 0);
  // The expected mode follows the mask of whoever runs the test, for example 0644 under 022.
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(ReplaceFileTest, ExistingFileIsKeptUntilCommitAndKeepsItsMode) {
  write(path("out.txt"), "old");
  // Under the common mask 022 a new file would get 0644, so 0640 shows that the mode came from the
  // old file.
  ASSERT_EQ(chmod(path("out.txt").c_str(), 0640), 0);
  common::ReplaceFile file;
  ASSERT_TRUE(file.open(path("out.txt").c_str()));
  ASSERT_TRUE(put(file, "new"));
  EXPECT_EQ(read(path("out.txt")), "old");
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read(path("out.txt")), "new");
  struct stat st;
  ASSERT_EQ(stat(path("out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A chosen mode wins over both the replaced file's and the creation mode, special bits never
// pass, and a later open of the same owner forgets it.
TEST_F(ReplaceFileTest, ChosenModeIsGivenToNewAndReplacedFiles) {
  struct Case {
    const char* what;
    int existing_mode;  // -1: no file there yet
    mode_t chosen;
    mode_t expected;
  };
  const Case cases[] = {
      {"new file", -1, 0750, 0750},
      {"replacing a 0644 file", 0644, 0700, 0700},
      {"replacing a setuid file", 04755, 0755, 0755},
      {"special bits asked for", -1, 07755, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path("m"));
    if (c.existing_mode >= 0) {
      write(path("m"), "old");
      ASSERT_EQ(chmod(path("m").c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    common::ReplaceFile file;
    ASSERT_TRUE(file.open(path("m").c_str()));
    file.set_mode(c.chosen);
    ASSERT_TRUE(put(file, "new"));
    ASSERT_TRUE(file.commit());
    struct stat st;
    ASSERT_EQ(stat(path("m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
  // The choice belonged to the file committed: the next file of the owner is made as usual.
  common::ReplaceFile file;
  ASSERT_TRUE(file.open(path("m").c_str()));
  file.set_mode(0700);
  file.discard();
  ASSERT_TRUE(file.open(path("n").c_str()));
  ASSERT_TRUE(file.commit());
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path("n").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(ReplaceFileTest, UncommittedReplaceLeavesNothingBehind) {
  write(path("out.txt"), "old");
  {
    // The inner scope ends without a commit, so the destructor has to do the removal before the
    // checks below.
    common::ReplaceFile file;
    ASSERT_TRUE(file.open(path("out.txt").c_str()));
    ASSERT_TRUE(put(file, "half"));
  }
  EXPECT_EQ(read(path("out.txt")), "old");
  EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
}

// Also on file systems that refuse the exclusive rename, which get a link and an unlink instead:
// the target alone, never replaced.
TEST_F(ReplaceFileTest, CommitIfAbsentNeverReplaces) {
  auto exclusive_rename = common::seams::system_calls.rename_noreplace;
  for (int refusal : {0, EINVAL, ENOSYS}) {
    SCOPED_TRACE(refusal);
    static int error;
    error = refusal;
    if (refusal != 0) {
      common::seams::system_calls.rename_noreplace = [](int, const char*, int, const char*) {
        errno = error;
        return -1;
      };
    }
    fs::remove(path("got.bin"));
    common::ReplaceFile fresh;
    ASSERT_TRUE(fresh.open(path("got.bin").c_str(), common::ExistingTarget::kRegularOnly));
    ASSERT_TRUE(put(fresh, "part"));
    EXPECT_TRUE(fresh.commit_if_absent());
    EXPECT_EQ(read(path("got.bin")), "part");
    EXPECT_EQ(names(), std::set<std::string>{"got.bin"});

    common::ReplaceFile again;
    ASSERT_TRUE(again.open(path("got.bin").c_str(), common::ExistingTarget::kRegularOnly));
    ASSERT_TRUE(put(again, "other"));
    EXPECT_FALSE(again.commit_if_absent());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read(path("got.bin")), "part");
    EXPECT_EQ(names(), std::set<std::string>{"got.bin"});
    common::seams::system_calls.rename_noreplace = exclusive_rename;
  }
}

TEST_F(ReplaceFileTest, FollowWritesThroughLinksAndIntoSpecialFiles) {
  write(path("real.txt"), "old");
  fs::create_symlink("real.txt", path("link.txt"));
  common::ReplaceFile file;
  ASSERT_TRUE(file.open(path("link.txt").c_str()));
  ASSERT_TRUE(put(file, "new"));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_EQ(read(path("real.txt")), "new");

  common::ReplaceFile null;
  ASSERT_TRUE(null.open("/dev/null"));
  EXPECT_TRUE(null.direct());
  ASSERT_TRUE(put(null, "gone"));
  ASSERT_TRUE(null.commit());
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // Had the commit renamed a file onto the device, the name would now hold a regular file.
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The reader comes first and does not block: a non-blocking open for reading returns at once,
  // and with a reader present the write-only open inside ReplaceFile does not wait either.
  int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  common::ReplaceFile fifo;
  ASSERT_TRUE(fifo.open(path("fifo").c_str()));
  ASSERT_TRUE(put(fifo, "piped"));
  ASSERT_TRUE(fifo.commit());
  // The array is zeroed and larger than the five bytes expected, so the text is terminated for the
  // string comparison.
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 5);
  EXPECT_STREQ(got, "piped");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
}

TEST_F(ReplaceFileTest, RegularOnlyRefusesOtherKindsWithoutBlocking) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The link points at nothing, so it is refused for being a link and not for what it leads to.
  // The FIFO has no reader, so opening it for writing would hang the test.
  fs::create_symlink("elsewhere", path("link"));
  fs::create_directory(path("dir"));
  for (const char* name : {"fifo", "link", "dir"}) {
    SCOPED_TRACE(name);
    common::ReplaceFile file;
    EXPECT_FALSE(file.open(path(name).c_str(), common::ExistingTarget::kRegularOnly));
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"dir", "fifo", "link"}));
}

// The temporary file is named after its target, ".NAME.XXXXXX", the name cut where it would not
// fit, never inside a character.
TEST_F(ReplaceFileTest, TemporaryIsNamedAfterItsTarget) {
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";  // 254 bytes of "é"
  const struct {
    std::string target;
    std::string kept;  // the part of it in the temporary's name
  } cases[] = {
      {"out.txt", "out.txt"},
      {std::string(247, 'n'), std::string(247, 'n')},
      {std::string(255, 'n'), std::string(247, 'n')},
      {accented + "x", accented.substr(0, 246)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.size());
    common::ReplaceFile file;
    ASSERT_TRUE(file.open(path(c.target).c_str()));
    const std::set<std::string> found = names();
    ASSERT_EQ(found.size(), 1u);
    const std::string name = *found.begin();
    ASSERT_EQ(name.size(), c.kept.size() + 8);
    EXPECT_EQ(name.substr(0, c.kept.size() + 2), "." + c.kept + ".");
    for (char letter : name.substr(c.kept.size() + 2)) EXPECT_TRUE(std::isalnum(letter)) << name;
    file.discard();
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(ReplaceFileTest, LongestNameFits) {
  // 255 bytes is the usual limit for one name on Linux, so a temporary name made by lengthening
  // the target's would be refused.
  std::string name(255, 'n');
  common::ReplaceFile file;
  ASSERT_TRUE(file.open(path(name).c_str()));
  ASSERT_TRUE(put(file, "x"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read(path(name)), "x");
}

// Runs `body` in a child process and returns its exit status (or 128 + signal).
template <typename Body>
int in_child(Body body) {
  pid_t pid = fork();
  // _exit() skips the exit handlers and stream buffers inherited from the parent, which would
  // otherwise run or be written twice.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PrepareProcessTest, ClosedStandardDescriptorsAreNotReused) {
  int status = in_child([] {
    ::close(0);
    ::close(1);
    ::close(2);
    common::prepare_process();
    int fd = ::open("/dev/null", O_RDONLY);
    // Writes to the reopened descriptors fail, so that nothing seems delivered that was not, and
    // so does a read, so that a closed input does not pass for an empty one; also through a name
    // that opens them again.
    char byte;
    bool writes_fail = ::write(1, "x", 1) < 0 && ::write(2, "x", 1) < 0 &&
                       ::open("/dev/stdout", O_WRONLY) < 0 && ::open("/dev/stderr", O_WRONLY) < 0;
    int again = ::open("/dev/stdin", O_RDONLY);
    bool read_fails = ::read(0, &byte, 1) < 0 && again >= 0 && ::read(again, &byte, 1) < 0;
    return fd > 2 && ::fcntl(0, F_GETFD) != -1 && ::fcntl(1, F_GETFD) != -1 &&
                   ::fcntl(2, F_GETFD) != -1 && writes_fail && read_fails
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(PrepareProcessTest, FileSizeLimitIsAWriteError) {
  std::string pattern = (fs::temp_directory_path() / "fsize-XXXXXX").string();
  int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  int status = in_child([fd] {
    common::prepare_process();
    // The first write can store only 1024 of the 4096 bytes; the next one starts at the limit and
    // fails with EFBIG. If the signal were not ignored, it would end the child and the status
    // would be 128 plus its number.
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string block(4096, 'x');
    return !common::write_all(fd, block.data(), block.size()) && errno == EFBIG ? 0 : 1;
  });
  ::close(fd);
  ::unlink(pattern.c_str());
  EXPECT_EQ(status, 0);
}

// Every temporary file that is gone, committed or discarded, gives back its place in the signal
// handler's table, so that one made after many others is still removed by a signal.
TEST_F(ReplaceFileTest, SignalRemovesATemporaryMadeAfterManyOthers) {
  const std::string dir = dir_.string();
  int status = in_child([dir] {
    common::remove_temporaries_on_signals();
    for (int i = 0; i < 6; ++i) {
      common::ReplaceFile file;
      const std::string target = dir + "/f" + std::to_string(i);
      if (!file.open(target.c_str())) return 2;
      if (i % 2 == 0 && !file.commit()) return 3;
    }
    common::ReplaceFile last;
    if (!last.open((dir + "/last").c_str())) return 4;
    ::raise(SIGTERM);
    return 5;
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(names(), (std::set<std::string>{"f0", "f2", "f4"}));
}

}  // namespace
