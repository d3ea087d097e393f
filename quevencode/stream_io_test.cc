#include "quevencode/stream_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "quevencode/test_support.h"

namespace quevencode {
namespace {

// Feeds `text` into a pipe from another thread in pieces of random size, so that the reader
// sees short reads at arbitrary places.
class PipeFeeder {
 public:
  explicit PipeFeeder(std::string text, unsigned seed) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd_ = fds[0];
    writer_ = std::thread([text = std::move(text), seed, fd = fds[1]] {
      // A reader that stops early makes the next write fail rather than end the process.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::mt19937 rng(seed);
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t n = std::min<std::size_t>(1 + rng() % 300, text.size() - pos);
        if (!common::write_all(fd, text.data() + pos, n)) break;
        pos += n;
      }
      ::close(fd);
    });
  }
  ~PipeFeeder() {
    ::close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }

 private:
  int read_fd_;
  std::thread writer_;
};

// The two kinds of stream the decoder reads: a pipe as the bytes come, in short reads, and a
// regular file, in reads of the buffer's size.
class Source {
 public:
  enum Kind { kPipe, kFile };

  Source(Kind kind, const std::string& text, std::size_t buffer_size, unsigned seed) {
    if (kind == kPipe) {
      feeder_.emplace(text, seed);
      reader_.emplace(feeder_->fd(), buffer_size);
      return;
    }
    testing::write_file(dir_.path() / "stream", text);
    fd_.reset(::open((dir_.path() / "stream").c_str(), O_RDONLY | O_CLOEXEC));
    reader_.emplace(fd_.get(), buffer_size);
  }
  StreamReader& reader() { return *reader_; }

 private:
  testing::TempDir dir_;
  std::optional<PipeFeeder> feeder_;
  common::UniqueFd fd_;
  std::optional<StreamReader> reader_;
};

const Source::Kind kSources[] = {Source::kPipe, Source::kFile};

std::string random_text(std::mt19937& rng, std::size_t size) {
  static const char kChars[] = "ab#\n\n\r =";
  std::string text(size, '\0');
  for (auto& c : text) c = kChars[rng() % (sizeof kChars - 1)];
  return text;
}

// Lines and raw runs taken in turns, as the decoder takes header lines and block bodies, give
// back the text exactly: each line up to its LF or the piece limit, each run up to a '#'.
TEST(StreamReader, LinesAndRunsInTurnsGiveBackTheText) {
  std::mt19937 rng(11);
  const std::size_t buffer_sizes[] = {1, 2, 7, 64, 4096, StreamReader::kDefaultSize};
  for (Source::Kind kind : kSources) {
    for (std::size_t buffer_size : buffer_sizes) {
      SCOPED_TRACE(::testing::Message()
                   << (kind == Source::kPipe ? "pipe" : "file") << ", buffer of " << buffer_size);
      std::string text = random_text(rng, 8000);
      Source source(kind, text, buffer_size, static_cast<unsigned>(buffer_size));
      StreamReader& reader = source.reader();
      ASSERT_TRUE(reader.allocated());
      std::string got;
      std::array<char, 8> line;
      bool take_line = true;
      for (;;) {
        if (take_line) {
          if (!reader.read_line(line)) break;
          std::string piece = line.data();
          ASSERT_LE(piece.size(), line.size() - 1);
          ASSERT_TRUE(piece.size() == line.size() - 1 || piece.back() == '\n' ||
                      got.size() + piece.size() == text.size());
          ASSERT_EQ(text.compare(got.size(), piece.size(), piece), 0);
          got += piece;
        } else {
          while (reader.fill()) {
            const unsigned char* p = reader.begin();
            while (p < reader.end() && *p != '#') ++p;
            got.append(reinterpret_cast<const char*>(reader.begin()),
                       static_cast<std::size_t>(p - reader.begin()));
            reader.advance_to(p);
            if (p < reader.end()) break;
          }
        }
        take_line = !take_line;
      }
      EXPECT_EQ(got, text);
      EXPECT_FALSE(reader.failed());
      EXPECT_FALSE(reader.fill());
    }
  }
}

// Runs taken by count, up to the buffer's size, mixed with lines, are the text's consecutive
// pieces, as the encoder takes a file's blocks; a run the stream cannot complete is refused and
// ends the stream.
TEST(StreamReader, TakeGivesConsecutiveRuns) {
  std::mt19937 rng(3);
  for (Source::Kind kind : kSources) {
    for (std::size_t buffer_size : {1u, 5u, 64u, 4096u}) {
      SCOPED_TRACE(::testing::Message()
                   << (kind == Source::kPipe ? "pipe" : "file") << ", buffer of " << buffer_size);
      std::string text = random_text(rng, 30000);
      Source source(kind, text, buffer_size, static_cast<unsigned>(buffer_size) + 1);
      StreamReader& reader = source.reader();
      std::size_t pos = 0;
      std::array<char, 4> line;
      for (;;) {
        if (rng() % 4 == 0) {
          if (!reader.read_line(line)) break;
          ASSERT_EQ(text.compare(pos, std::strlen(line.data()), line.data()), 0);
          pos += std::strlen(line.data());
          continue;
        }
        std::size_t count = 1 + rng() % buffer_size;
        const unsigned char* run = reader.take(count);
        if (pos + count > text.size()) {
          EXPECT_EQ(run, nullptr);
          break;
        }
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(text.compare(pos, count, reinterpret_cast<const char*>(run), count), 0);
        pos += count;
      }
      EXPECT_FALSE(reader.fill());
      EXPECT_FALSE(reader.failed());
    }
  }
}

// Block lines read as lines and bodies read as blocks, in turns, over short reads: each body
// yields its bytes and leaves its block line whole for the line reader.
TEST(StreamReader, BlockLinesAndBodiesInTurns) {
  std::mt19937 rng(9);
  std::vector<std::string> blocks;
  std::string stream;
  for (int i = 0; i < 40; ++i) {
    blocks.push_back(testing::random_bytes(1 + rng() % 3000, static_cast<unsigned>(i)));
    std::string text = testing::plain_base64(blocks.back());
    stream += "#BLOCK " + std::to_string(i) + "\n";
    for (std::size_t pos = 0; pos < text.size(); pos += 77) stream += text.substr(pos, 77) + "\r\n";
  }
  for (Source::Kind kind : kSources) {
    for (std::size_t buffer_size : {7u, 100u, 4096u}) {
      SCOPED_TRACE(::testing::Message()
                   << (kind == Source::kPipe ? "pipe" : "file") << ", buffer of " << buffer_size);
      Source source(kind, stream, buffer_size, static_cast<unsigned>(buffer_size));
      StreamReader& reader = source.reader();
      Base64BodyDecoder body;
      std::array<char, 256> line;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(reader.read_line(line));
        ASSERT_EQ(std::string(line.data()), "#BLOCK " + std::to_string(i) + "\n");
        std::vector<unsigned char> block(blocks[i].size());
        ASSERT_EQ(read_block_body(reader, body, block.data(), block.size()), block.size());
        ASSERT_EQ(std::string(block.begin(), block.end()), blocks[i]);
      }
      EXPECT_FALSE(reader.read_line(line));
    }
  }
}

// A NUL inside a line stays in the line; a line longer than the piece comes in pieces.
TEST(StreamReader, LinePieces) {
  std::string text = std::string("#BLOCK 1 3 4\n") + std::string(300, 'x') + "\nlast";
  PipeFeeder feeder(text, 1);
  StreamReader reader(feeder.fd(), 16);
  std::array<char, 256> line;
  std::vector<std::size_t> lengths;
  while (reader.read_line(line)) lengths.push_back(std::strlen(line.data()));
  EXPECT_EQ(lengths, (std::vector<std::size_t>{13, 255, 46, 4}));
}

TEST(StreamReader, ReadErrorEndsTheStream) {
  testing::TempDir dir;
  // Reading a directory fails with EISDIR.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  StreamReader reader(fd, 64);
  std::array<char, 16> line;
  EXPECT_FALSE(reader.read_line(line));
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.fill());
  // A block taken, as the encoder takes one, fails the same way, which it reports as a failed
  // read rather than a file that shrank.
  StreamReader blocks(fd, 64);
  EXPECT_EQ(blocks.take(3), nullptr);
  EXPECT_TRUE(blocks.failed());
  ::close(fd);
}

// A reader moved to another descriptor reads it from its start, with nothing of the last one.
TEST(StreamReader, AttachStartsOver) {
  PipeFeeder first("one\ntwo\n", 1);
  PipeFeeder second("three\n", 2);
  StreamReader reader(first.fd(), 64);
  std::array<char, 16> line;
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_STREQ(line.data(), "one\n");
  reader.attach(second.fd());
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_STREQ(line.data(), "three\n");
  EXPECT_FALSE(reader.read_line(line));
}

}  // namespace
}  // namespace quevencode
