#include "quevencode/progress.h"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "common/file.h"
#include "quevencode/stream_io.h"

namespace quevencode {
namespace {

// The line drawn at most this often.
constexpr std::int64_t kDrawEveryMs = 250;

// The progress line that an error line must clear first; one program run has one at a time.
Progress* active = nullptr;

}  // namespace

Progress::Progress(int fd) : fd_(fd), enabled_(::isatty(fd) == 1) {
  if (enabled_) active = this;
}

Progress::~Progress() {
  clear();
  if (active == this) active = nullptr;
}

void Progress::start(const std::string& name, std::uint64_t total) {
  name_ = name;
  total_ = total;
  started_ms_ = monotonic_ms();
  drawn_ms_ = 0;
}

void Progress::update(std::uint64_t done) {
  if (!enabled_) return;
  std::int64_t now = monotonic_ms();
  if (shown_ && now - drawn_ms_ < kDrawEveryMs) return;
  drawn_ms_ = now;
  draw(done);
}

void Progress::draw(std::uint64_t done) {
  double seconds = static_cast<double>(monotonic_ms() - started_ms_) / 1000.0;
  double rate = seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0.0;
  std::array<char, 160> line;
  // The name is cut so that the line fits a terminal of 80 columns; CR goes back to its start
  // and the escape clears what a longer line before left.
  int n = std::snprintf(line.data(), line.size(), "\r%.40s  %llu/%llu bytes  %.2f MB/s\033[K",
                        name_.c_str(), static_cast<unsigned long long>(done),
                        static_cast<unsigned long long>(total_), rate);
  if (n > 0) common::write_all(fd_, line.data(), std::min<std::size_t>(n, line.size() - 1));
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  common::write_all(fd_, "\r\033[K", 4);
  shown_ = false;
}

void clear_progress_line() {
  if (active != nullptr) active->clear();
}

}  // namespace quevencode
