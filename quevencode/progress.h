// The progress line of a transfer with flow control or replies, for a person watching: the
// file, the bytes so far and the rate, drawn on standard error only when it is a terminal.
#ifndef QUEVENCODE_PROGRESS_H_
#define QUEVENCODE_PROGRESS_H_

#include <cstdint>
#include <string>

namespace quevencode {

class Progress {
 public:
  // Draws on `fd` only when it is a terminal; otherwise every call does nothing, so scripts that
  // read standard error see only error lines.
  explicit Progress(int fd);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new file of `total` bytes begins.
  void start(const std::string& name, std::uint64_t total);
  // `done` bytes of it have gone through; drawn at most a few times a second.
  void update(std::uint64_t done);
  // Removes the line, as at the end of a file and before any error line.
  void clear();

 private:
  void draw(std::uint64_t done);

  int fd_;
  bool enabled_;
  bool shown_ = false;
  std::string name_;
  std::uint64_t total_ = 0;
  std::int64_t started_ms_ = 0;
  std::int64_t drawn_ms_ = 0;
};

// Clears the progress line in use, if any; report_error calls it before its line.
void clear_progress_line();

}  // namespace quevencode

#endif  // QUEVENCODE_PROGRESS_H_
