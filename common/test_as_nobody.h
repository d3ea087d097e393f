// For the unit tests whose case needs an ordinary user (an unreadable input, a write-protected
// output): run as root, such a test runs itself again as the user nobody instead of being
// skipped. Only tests include this.
#ifndef COMMON_TEST_AS_NOBODY_H_
#define COMMON_TEST_AS_NOBODY_H_

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace common::testing {

namespace as_nobody {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The shared libraries the program loaded from outside the system's folders: those of the build.
inline std::vector<std::string> own_libraries() {
  std::vector<std::string> found;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* data) {
        std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (!name.empty() && name.front() == '/' && name.rfind("/usr/", 0) != 0 &&
            name.rfind("/lib", 0) != 0) {
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        }
        return 0;
      },
      &found);
  return found;
}

// Copies this test program and its own libraries into `dir`, which every user may reach.
inline void copy_program(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directory(dir / "lib");
  fs::copy_file("/proc/self/exe", dir / "test");
  for (const std::string& library : own_libraries()) {
    fs::copy_file(library, dir / "lib" / fs::path(library).filename());
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  }
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

// Runs `program` with --gtest_filter=`test` as nobody; its standard output, and its status.
inline int run(const std::string& program, const std::string& libraries, const std::string& test,
               std::string& output) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    std::string filter = "--gtest_filter=" + test;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      _exit(125);
    }
    ::execl(program.c_str(), program.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace as_nobody

// Run as root, runs the current test alone as the user nobody, in a copy of the test program
// that nobody may reach, expects it to pass there, and returns true: the caller's body is then
// done. Run as anyone else, returns false, and the caller runs its body itself.
inline bool ran_as_nobody() {
  if (::geteuid() != 0) return false;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = std::string(info->test_suite_name()) + "." + info->name();
  std::string pattern = "/tmp/quev-as-nobody-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern;
    return true;
  }
  const std::filesystem::path dir = pattern;
  as_nobody::copy_program(dir);
  std::string output;
  int status = as_nobody::run(dir / "test", dir / "lib", test, output);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_EQ(status, 0) << output;
  // A filter that matched nothing would pass too: the one test must have run and passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  return true;
}

}  // namespace common::testing

#endif  // COMMON_TEST_AS_NOBODY_H_
