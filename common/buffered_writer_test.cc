#include "common/buffered_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/read_whole.h"

namespace common {
namespace {

enum class Sink { kDescriptor, kStream, kString };

// What the writer under test sends to, and what reached it.
class Target {
 public:
  explicit Target(Sink sink) : sink_(sink), file_(std::tmpfile()) {}
  ~Target() {
    if (file_ != nullptr) std::fclose(file_);
  }

  BufferedWriter writer(std::size_t capacity) {
    switch (sink_) {
      case Sink::kDescriptor:
        return BufferedWriter(fileno(file_), capacity);
      case Sink::kStream:
        return BufferedWriter(file_, capacity);
      case Sink::kString:
        break;
    }
    return BufferedWriter(&text_, capacity);
  }

  std::string written() {
    if (sink_ == Sink::kString) return text_;
    std::fflush(file_);
    std::string bytes;
    ::lseek(fileno(file_), 0, SEEK_SET);
    read_whole_fd(fileno(file_), bytes, SIZE_MAX);
    return bytes;
  }

 private:
  Sink sink_;
  std::FILE* file_;
  std::string text_;
};

std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Appends, single bytes and reserved writes of every size, some larger than the whole buffer,
// reach each kind of output in order; nothing goes out before the buffer is full or flushed.
TEST(BufferedWriter, WritesEverythingInOrderToEveryKindOfOutput) {
  std::mt19937 rng(7);
  for (Sink sink : {Sink::kDescriptor, Sink::kStream, Sink::kString}) {
    for (std::size_t capacity : {1u, 10u, 100u, 4096u}) {
      SCOPED_TRACE(::testing::Message()
                   << "sink " << static_cast<int>(sink) << ", capacity " << capacity);
      Target target(sink);
      BufferedWriter out = target.writer(capacity);
      ASSERT_TRUE(out.allocated());
      std::string expected;
      for (int i = 0; i < 300; ++i) {
        const std::string piece = random_bytes(rng, rng() % (capacity * 3 + 2));
        switch (rng() % 3) {
          case 0:
            ASSERT_TRUE(out.append(piece));
            break;
          case 1:
            for (char c : piece) ASSERT_TRUE(out.put(c));
            break;
          default: {
            char* room = out.reserve(piece.size());
            if (piece.size() > capacity) {
              ASSERT_EQ(room, nullptr);
              continue;
            }
            ASSERT_NE(room, nullptr);
            std::memcpy(room, piece.data(), piece.size());
            out.commit(piece.size());
          }
        }
        expected += piece;
        ASSERT_LE(out.held(), capacity);
        ASSERT_EQ(target.written() + expected.substr(expected.size() - out.held()), expected);
      }
      ASSERT_TRUE(out.flush());
      EXPECT_EQ(out.held(), 0u);
      EXPECT_EQ(target.written(), expected);
      EXPECT_FALSE(out.failed());
      EXPECT_EQ(out.error(), 0);
    }
  }
}

// A refused write fails that call and every later one, keeps its errno, and lets nothing more
// out, until the writer is sent elsewhere.
TEST(BufferedWriter, FailureSticksWithItsErrnoUntilAttachedElsewhere) {
  for (bool to_stream : {false, true}) {
    SCOPED_TRACE(to_stream ? "stream" : "descriptor");
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    BufferedWriter out = to_stream ? BufferedWriter(full, 8) : BufferedWriter(fileno(full), 8);
    EXPECT_TRUE(out.append("abc", 3));
    EXPECT_TRUE(out.put('d'));
    EXPECT_FALSE(out.append("efghijkl", 8));
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_FALSE(out.append("x", 1));
    EXPECT_FALSE(out.put('x'));
    EXPECT_EQ(out.reserve(1), nullptr);
    EXPECT_FALSE(out.flush());
    std::fclose(full);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    out.attach(file);
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(out.error(), 0);
    EXPECT_TRUE(out.append("next", 4));
    EXPECT_TRUE(out.flush());
    ASSERT_EQ(std::fflush(file), 0);
    std::string bytes;
    ::lseek(fileno(file), 0, SEEK_SET);
    read_whole_fd(fileno(file), bytes, SIZE_MAX);
    EXPECT_EQ(bytes, "next");
    std::fclose(file);
  }
}

}  // namespace
}  // namespace common
