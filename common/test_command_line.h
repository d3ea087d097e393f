// For tests: a command line held as strings, handed out as the argc and argv that main receives.
#ifndef COMMON_TEST_COMMAND_LINE_H_
#define COMMON_TEST_COMMAND_LINE_H_

#include <string>
#include <utility>
#include <vector>

namespace common {

class TestCommandLine {
 public:
  explicit TestCommandLine(std::vector<std::string> args) : args_(std::move(args)) {
    for (auto& arg : args_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
  }
  // argv points into the strings it holds.
  TestCommandLine(const TestCommandLine&) = delete;
  TestCommandLine& operator=(const TestCommandLine&) = delete;

  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

}  // namespace common

#endif  // COMMON_TEST_COMMAND_LINE_H_
