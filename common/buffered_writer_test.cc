#include "common/buffered_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/read_whole.h"

namespace common {
namespace {

// Everything written to `file`, its own buffer flushed first.
std::string file_bytes(std::FILE* file) {
  std::fflush(file);
  std::string bytes;
  ::lseek(fileno(file), 0, SEEK_SET);
  read_whole_fd(fileno(file), bytes, SIZE_MAX);
  return bytes;
}

// Where the writer under test sends its bytes; kStorage is a stream, over storage of the test's.
enum class Sink { kDescriptor, kStream, kString, kStorage };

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
      case Sink::kStorage:
        storage_.assign(capacity, '\0');
        return BufferedWriter(file_, std::span<char>(storage_));
      case Sink::kString:
        break;
    }
    return BufferedWriter(&text_, capacity);
  }

  std::string written() { return sink_ == Sink::kString ? text_ : file_bytes(file_); }

 private:
  Sink sink_;
  std::FILE* file_;
  std::string text_;
  std::vector<char> storage_;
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
  for (Sink sink : {Sink::kDescriptor, Sink::kStream, Sink::kString, Sink::kStorage}) {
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
  for (Sink sink : {Sink::kDescriptor, Sink::kStream, Sink::kStorage}) {
    SCOPED_TRACE(::testing::Message() << "sink " << static_cast<int>(sink));
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::array<char, 8> storage;
    BufferedWriter out = sink == Sink::kDescriptor ? BufferedWriter(fileno(full), 8)
                         : sink == Sink::kStream   ? BufferedWriter(full, 8)
                                                   : BufferedWriter(full, storage);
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
    EXPECT_EQ(file_bytes(file), "next");
    std::fclose(file);
  }
}

// Over storage of the caller's, the bytes held are in that storage and nowhere else: a run that
// fills it exactly stays held, the next byte sends it out, and a run larger than the storage goes
// straight through. Empty storage holds nothing: every byte goes straight through.
TEST(BufferedWriter, OverCallerStorageHoldsItsBytesThere) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::array<char, 8> storage{};
  {
    BufferedWriter out(file, storage);
    EXPECT_TRUE(out.allocated());
    EXPECT_EQ(out.capacity(), storage.size());
    ASSERT_TRUE(out.append("abc", 3));
    ASSERT_TRUE(out.put('d'));
    char* room = out.reserve(4);
    ASSERT_EQ(room, storage.data() + 4);
    std::memcpy(room, "efgh", 4);
    out.commit(4);
    EXPECT_EQ(std::string(storage.data(), storage.size()), "abcdefgh");
    EXPECT_EQ(std::ftell(file), 0);
    ASSERT_TRUE(out.put('i'));
    EXPECT_EQ(std::ftell(file), 8);
    EXPECT_EQ(storage[0], 'i');
    ASSERT_TRUE(out.append("0123456789", 10));
    EXPECT_EQ(std::ftell(file), 19);
    EXPECT_EQ(out.held(), 0u);
    ASSERT_TRUE(out.append("tail", 4));
  }
  // The writer went without a flush: its last bytes were never passed on.
  EXPECT_EQ(std::ftell(file), 19);
  EXPECT_EQ(std::string(storage.data(), 4), "tail");

  BufferedWriter none(file, std::span<char>());
  EXPECT_FALSE(none.allocated());
  ASSERT_TRUE(none.append("xy", 2));
  ASSERT_TRUE(none.put('z'));
  EXPECT_EQ(none.held(), 0u);
  EXPECT_EQ(std::ftell(file), 22);
  EXPECT_EQ(file_bytes(file), "abcdefghi0123456789xyz");
  std::fclose(file);
}

}  // namespace
}  // namespace common
