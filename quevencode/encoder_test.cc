#include "quevencode/encoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quevencode/decoder.h"
#include "quevencode/test_support.h"

namespace quevencode {
namespace {

struct Encoded {
  bool ok;
  std::string stream;
  std::string errors;
};

// Encodes the file at `path` without flow control into a temporary stream.
Encoded encode(const std::string& path, std::uint32_t block_size = 4096,
               std::size_t line_length = 77) {
  Encoder e;
  e.settings = {block_size, line_length};
  EXPECT_TRUE(allocate_buffers(e));
  std::FILE* out = std::tmpfile();
  ::testing::internal::CaptureStderr();
  bool ok = encode_file(e, out, path.c_str(), false);
  std::string errors = ::testing::internal::GetCapturedStderr();
  std::string stream(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(stream.data(), 1, stream.size(), out), stream.size());
  std::fclose(out);
  return {ok, stream, errors};
}

Encoded encode_bytes(const std::string& bytes, const std::string& name, std::uint32_t block_size,
                     std::size_t line_length, mode_t mode = 0644) {
  testing::TempDir dir;
  testing::write_file(dir.path() / name, bytes);
  EXPECT_EQ(::chmod((dir.path() / name).c_str(), mode), 0);
  return encode((dir.path() / name).string(), block_size, line_length);
}

TEST(EncodeFile, Streams) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t block_size;
    std::size_t line_length;
    std::string body;  // everything after the header lines
    mode_t mode = 0644;
    unsigned mode_line = 0644;  // the bits on the "#MODE" line
  };
  const Case cases[] = {
      {"hello", "hello", 4096, 77, "#BLOCK 1 5 907060870\naGVsbG8=\n"},
      // The same block line with its check written out, once, against the computation.
      {"the check of a block line", "abc", 4096, 4, "#BLOCK 1 3 891568578\nYWJj\n"},
      {"an empty file is the header alone", "", 4096, 77, ""},
      {"exactly two blocks, no third", "abcdef", 3, 77,
       "#BLOCK 1 3 891568578\nYWJj\n#BLOCK 2 3 214229345\nZGVm\n"},
      {"line length 4, block of 3", "abc", 4096, 4, "#BLOCK 1 3 891568578\nYWJj\n"},
      {"line length 4, block of 4", "abcd", 4096, 4, "#BLOCK 1 4 3984772369\nYWJj\nZA==\n"},
      {"line length 1", "hi", 4096, 1, "#BLOCK 1 2 3633523372\na\nG\nk\n=\n"},
      {"a last shorter block", "abcdefg", 3, 2,
       "#BLOCK 1 3 891568578\nYW\nJj\n#BLOCK 2 3 214229345\nZG\nVm\n#BLOCK 3 1 30677878\nZw\n"
       "==\n"},
      {"a script", "hello", 4096, 77, "#BLOCK 1 5 907060870\naGVsbG8=\n", 0755, 0755},
      {"a file that may not be read by its owner", "", 4096, 77, "", 0044, 0044},
      {"the permission bits alone, never setuid, setgid or sticky", "", 4096, 77, "", 07755, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Encoded got = encode_bytes(c.bytes, "in.dat", c.block_size, c.line_length, c.mode);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.errors, "");
    EXPECT_EQ(got.stream, testing::encoded_header("in.dat", c.bytes.size(), c.mode_line) +
                              testing::with_line_checks(c.body));
  }
}

TEST(EncodeFile, FullDefaultBlockHas70LinesOf77AndOneOf74) {
  std::string bytes = testing::random_bytes(4096, 11);
  Encoded got = encode_bytes(bytes, "r", 4096, 77);
  std::istringstream lines(got.stream);
  std::string line;
  std::vector<std::size_t> lengths;
  while (std::getline(lines, line)) lengths.push_back(line.size());
  ASSERT_EQ(lengths.size(), 5u + 1u + 71u);
  for (std::size_t i = 6; i < 76; ++i) EXPECT_EQ(lengths[i], 77u) << i;
  EXPECT_EQ(lengths[76], 74u);
}

TEST(EncodeFile, NameIsTheLastPathComponentWithItsBlanks) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  testing::write_file(dir.path() / "sub" / " my file ", "x");
  Encoded got = encode((dir.path() / "sub" / " my file ").string());
  EXPECT_EQ(got.stream.substr(0, 38), "#QUEVENCODER 1.0\n#FILENAME  my file \n#");
}

TEST(EncodeFile, OperandsThatCannotBeEncodedWriteNothing) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"line\nfeed", "escape\x1b[31m", "tab\there", "delete\x7f"}) {
    testing::write_file(dir.path() / name, "x");
  }
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {(dir.path() / "missing").string(), "#ERROR 110 File not found\n"},
      {dir.path().string(), "#ERROR 205 Not a regular file\n"},
      // A FIFO without a writer must not hold the encoder up.
      {(dir.path() / "fifo").string(), "#ERROR 205 Not a regular file\n"},
      {"/dev/null", "#ERROR 205 Not a regular file\n"},
      {"/dev/zero", "#ERROR 205 Not a regular file\n"},
      // A regular file that reports size 0 and has content.
      {"/proc/self/status", "#ERROR 207 File size does not match its content\n"},
      {(dir.path() / "line\nfeed").string(), "#ERROR 206 Control character in the file name\n"},
      {(dir.path() / "escape\x1b[31m").string(), "#ERROR 206 Control character in the file name\n"},
      {(dir.path() / "tab\there").string(), "#ERROR 206 Control character in the file name\n"},
      {(dir.path() / "delete\x7f").string(), "#ERROR 206 Control character in the file name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Encoded got = encode(c.path);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.errors, c.error);
    EXPECT_EQ(got.stream, "");
  }
}

// Within one run a name is sent whole once: the reader would replace the first file by the
// second. A file that failed or was given up does not count.
TEST(EncodeFile, ANameIsSentWholeOnlyOnce) {
  testing::TempDir dir;
  for (const char* sub : {"a", "b", "c"}) std::filesystem::create_directory(dir.path() / sub);
  testing::write_file(dir.path() / "a" / "r.txt", "first");
  testing::write_file(dir.path() / "b" / "r.txt", "second");
  testing::write_file(dir.path() / "c" / "r.txt", "third");
  Encoder e;
  e.settings.block_size = 3;
  ASSERT_TRUE(allocate_buffers(e));
  std::FILE* out = std::tmpfile();
  char replies_text[] = "abort\nok\nok\n";
  std::FILE* replies = fmemopen(replies_text, sizeof replies_text - 1, "r");
  ASSERT_NE(replies, nullptr);
  auto send = [&](const std::filesystem::path& path) {
    return encode_file(e, out, path.c_str(), true, replies);
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(send(dir.path() / "missing" / "r.txt"));
  EXPECT_FALSE(send(dir.path() / "a" / "r.txt"));  // aborted at its first block
  EXPECT_TRUE(send(dir.path() / "b" / "r.txt"));   // sent whole
  EXPECT_FALSE(send(dir.path() / "c" / "r.txt"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "#ERROR 110 File not found\n#ERROR 211 The reader gave the file up\n"
            "#ERROR 208 A file of this name was sent already\n");
  EXPECT_FALSE(e.run_stopped);
  std::fclose(replies);
  std::fclose(out);
}

// Replies that change the file being encoded before they acknowledge its first block.
struct Tamper {
  std::filesystem::path file;
  bool grow;
  bool done = false;
};

ssize_t tamper_then_ok(void* cookie, char* buffer, std::size_t size) {
  auto* t = static_cast<Tamper*>(cookie);
  if (!t->done) {
    t->done = true;
    if (t->grow) {
      std::ofstream(t->file, std::ios::binary | std::ios::app) << "more";
    } else {
      std::filesystem::resize_file(t->file, 1000);
    }
  }
  const char reply[] = "ok\n";
  std::size_t n = std::min(size, sizeof reply - 1);
  std::memcpy(buffer, reply, n);
  return static_cast<ssize_t>(n);
}

// A file that grows or shrinks while it is encoded is refused at the block where that shows.
// That block is withheld, so the blocks sent fall short of the announced size and the decoder
// cannot take them for the whole file, even with another file's stream after them.
TEST(EncodeFile, FileThatChangesSizeWhileEncoded) {
  struct Case {
    const char* what;
    std::size_t size;
    std::uint32_t block_size;
    bool grow;
  };
  const Case cases[] = {
      {"grows after its first block", 6, 3, true},
      // Blocks larger than the encoder's read buffer, so the shrinking shows at a read.
      {"shrinks after its first block", 3 * (kReadBufferSize + 1), kReadBufferSize + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    std::string bytes = testing::random_bytes(c.size, 7);
    testing::write_file(dir.path() / "in", bytes);
    testing::write_file(dir.path() / "next", "next");
    Encoder e;
    e.settings.block_size = c.block_size;
    ASSERT_TRUE(allocate_buffers(e));
    Tamper tamper{dir.path() / "in", c.grow};
    std::FILE* replies =
        fopencookie(&tamper, "r", cookie_io_functions_t{tamper_then_ok, nullptr, nullptr, nullptr});
    ASSERT_NE(replies, nullptr);
    std::FILE* out = std::fopen((dir.path() / "stream").c_str(), "w");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(encode_file(e, out, (dir.path() / "in").c_str(), true, replies));
    EXPECT_TRUE(encode_file(e, out, (dir.path() / "next").c_str(), false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "#ERROR 207 File size does not match its content\n");
    std::fclose(out);
    std::fclose(replies);
    std::string stream = testing::read_file(dir.path() / "stream");
    std::string first_file = stream.substr(0, stream.find("#QUEVENCODER", 1));
    EXPECT_NE(first_file.find("#BLOCK 1 "), std::string::npos);
    EXPECT_EQ(first_file.find("#BLOCK 2 "), std::string::npos);

    std::filesystem::create_directory(dir.path() / "out");
    testing::InDirectory in_out(dir.path() / "out");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_stream((dir.path() / "stream").c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 109 Invalid file size\n");
    EXPECT_EQ(testing::read_file("in"), bytes.substr(0, c.block_size));
  }
}

// Standard I/O buffers the stream, so a full device shows either at a block or only when the
// output is flushed at the end; either way an error line is written and the run fails.
TEST(EncodeFile, FullDeviceIsReported) {
  for (std::size_t size : {std::size_t{5}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    testing::TempDir dir;
    testing::write_file(dir.path() / "in", testing::random_bytes(size, 5));
    Encoder e;
    ASSERT_TRUE(allocate_buffers(e));
    std::FILE* out = std::fopen("/dev/full", "w");
    ASSERT_NE(out, nullptr);
    ::testing::internal::CaptureStderr();
    bool encoded = encode_file(e, out, (dir.path() / "in").c_str(), false);
    bool closed = close_output(e, out);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(encoded && closed);
    EXPECT_TRUE(errors.find("#ERROR 201 ") != std::string::npos ||
                errors.find("#ERROR 202 ") != std::string::npos)
        << errors;
  }
}

TEST(ReadReply, FirstTokenDecidesAndANumberNamesTheBlock) {
  struct Case {
    std::string input;
    Reply::Kind kind;
    bool named = false;
    std::uint32_t number = 0;
  };
  const Case cases[] = {
      {"ok\n", Reply::kOk},
      {"OK please\n", Reply::kOk},
      {" \tOk\r\n", Reply::kOk},
      {"okay\nok,\n\n  \nresend\n", Reply::kResend},
      {"Abort\n", Reply::kAbort},
      {"RESEND now", Reply::kResend},
      {"", Reply::kEnded},
      {"okay\n", Reply::kEnded},
      {"please ok\n", Reply::kEnded},
      // A line is taken in pieces of 79 characters: a word starting the second piece counts.
      {std::string(79, 'x') + "ok\n", Reply::kOk},
      {std::string(77, 'x') + " ok\n", Reply::kEnded},
      {"ok 7\n", Reply::kOk, true, 7},
      {"resend 12\r\n", Reply::kResend, true, 12},
      {"ok\t4294967295 thanks\n", Reply::kOk, true, 4294967295u},
      // Not a block number: the reply stands for the block waited for.
      {"ok 4294967296\n", Reply::kOk},
      {"ok 7x\n", Reply::kOk},
      {"ok -7\n", Reply::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Through a descriptor, with a deadline, and through a stream that has none.
    for (bool descriptor : {true, false}) {
      std::string input = c.input;
      std::FILE* replies = nullptr;
      if (descriptor) {
        replies = std::tmpfile();
        std::fputs(input.c_str(), replies);
        std::rewind(replies);
      } else {
        replies = input.empty() ? std::fopen("/dev/null", "r")
                                : fmemopen(input.data(), input.size(), "r");
      }
      ASSERT_NE(replies, nullptr);
      ReplyReader reader(replies);
      Reply got = reader.next(descriptor ? monotonic_ms() + 5000 : -1);
      EXPECT_EQ(got.kind, c.kind);
      EXPECT_EQ(got.named, c.named);
      EXPECT_EQ(got.number, c.number);
      std::fclose(replies);
    }
  }
}

// A reply that has not come by the deadline, or has come only in part, is no reply yet.
TEST(ReadReply, DeadlineOnAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* replies = ::fdopen(ends[0], "r");
  ReplyReader reader(replies);
  EXPECT_EQ(reader.next(monotonic_ms() + 50).kind, Reply::kTimedOut);
  ASSERT_EQ(::write(ends[1], "ok 3", 4), 4);
  EXPECT_EQ(reader.next(monotonic_ms() + 50).kind, Reply::kTimedOut);
  ASSERT_EQ(::write(ends[1], "\nresend 4\n", 10), 10);
  Reply first = reader.next(monotonic_ms() + 5000);
  EXPECT_EQ(first.kind, Reply::kOk);
  EXPECT_EQ(first.number, 3u);
  EXPECT_EQ(reader.next(monotonic_ms() + 5000).number, 4u);
  ::close(ends[1]);
  EXPECT_EQ(reader.next(monotonic_ms() + 5000).kind, Reply::kEnded);
  std::fclose(replies);
}

// The stream of one file as the plain arithmetic makes it: the header, then for each block its
// line and its text cut into lines of `line_length` characters, one character at a time.
std::string plain_stream(const std::string& name, const std::string& bytes,
                         std::uint32_t block_size, std::size_t line_length) {
  std::string stream = testing::encoded_header(name, bytes.size());
  unsigned number = 1;
  for (std::size_t pos = 0; pos < bytes.size(); pos += block_size, ++number) {
    std::string raw = bytes.substr(pos, block_size);
    stream += "#BLOCK " + std::to_string(number) + " " + std::to_string(raw.size()) + " " +
              std::to_string(block_crc32_bytewise(raw.data(), raw.size())) + "\n";
    std::string text = testing::plain_base64(raw);
    for (std::size_t i = 0; i < text.size(); ++i) {
      stream += text[i];
      if ((i + 1) % line_length == 0 || i + 1 == text.size()) stream += '\n';
    }
  }
  return testing::with_line_checks(stream);
}

// The encoder's buffered, vectorised output against the plain formatting, byte for byte: random
// files (two to a stream, through one encoder), block sizes and line lengths, with and without
// flow control, and blocks and bodies larger than the read and output buffers.
TEST(EncodeFile, MatchesThePlainFormatting) {
  struct Round {
    std::size_t size;
    std::uint32_t block_size;
    std::size_t line_length;
  };
  std::mt19937 random(20261217);
  std::vector<Round> rounds = {
      // A block larger than the encoder's read buffer.
      {3 * kReadBufferSize + 12345, static_cast<std::uint32_t>(kReadBufferSize + 777), 77},
      // Bodies larger than the output buffer: by the text, and by the line ends.
      {2 * kReadBufferSize, static_cast<std::uint32_t>(kReadBufferSize), 1000000},
      {1000000, 800000, 3},
      // Many blocks across several reads and writes.
      {3 * kReadBufferSize + 1, 4096, 77},
  };
  for (int i = 0; i < 60; ++i) {
    std::uint32_t block_size = i % 2 == 0
                                   ? std::uniform_int_distribution<std::uint32_t>(3, 70000)(random)
                                   : std::uniform_int_distribution<std::uint32_t>(3, 100)(random);
    std::size_t line_length = std::uniform_int_distribution<std::size_t>(1, 300)(random);
    std::size_t size = block_size * (random() % 5) + random() % 5;
    rounds.push_back({size, block_size, line_length});
  }
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    const Round& round = rounds[r];
    SCOPED_TRACE(::testing::Message() << "size " << round.size << " block " << round.block_size
                                      << " line " << round.line_length);
    testing::TempDir dir;
    std::string first = testing::random_bytes(round.size, static_cast<unsigned>(r));
    std::string second = testing::random_bytes(r % 7 * 1000 + r % 5, static_cast<unsigned>(r + 99));
    testing::write_file(dir.path() / "first", first);
    testing::write_file(dir.path() / "second", second);
    for (const char* name : {"first", "second"}) ::chmod((dir.path() / name).c_str(), 0644);
    std::string expected = plain_stream("first", first, round.block_size, round.line_length) +
                           plain_stream("second", second, round.block_size, round.line_length);

    bool flow_control = r % 3 == 1;
    std::string replies_text;
    for (std::size_t n = 0; n < first.size() + second.size(); n += round.block_size) {
      replies_text += "ok\n";
    }
    replies_text += "ok\n";
    std::FILE* replies = fmemopen(replies_text.data(), replies_text.size(), "r");
    ASSERT_NE(replies, nullptr);
    Encoder e;
    e.settings = {round.block_size, round.line_length};
    ASSERT_TRUE(allocate_buffers(e));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(encode_file(e, out, (dir.path() / "first").c_str(), flow_control, replies));
    EXPECT_TRUE(encode_file(e, out, (dir.path() / "second").c_str(), flow_control, replies));
    std::fflush(out);
    std::string stream(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(stream.data(), 1, stream.size(), out), stream.size());
    std::fclose(out);
    std::fclose(replies);
    ASSERT_EQ(stream.size(), expected.size());
    EXPECT_TRUE(stream == expected)
        << "first difference at "
        << std::distance(stream.begin(),
                         std::mismatch(stream.begin(), stream.end(), expected.begin()).first);
  }
}

// Random files, block sizes and line lengths: what the encoder writes, the decoder rebuilds.
TEST(RoundTrip, RandomFilesBlockSizesAndLineLengths) {
  std::mt19937 random(20261216);
  const std::uint32_t block_sizes[] = {3, 4, 5, 6, 7, 8, 64, 100, 4095, 4096, 4097, 65536};
  const std::size_t line_lengths[] = {1, 2, 3, 4, 5, 76, 77, 78, 1000};
  for (int round = 0; round < 120; ++round) {
    std::uint32_t block_size = round % 3 == 0
                                   ? std::uniform_int_distribution<std::uint32_t>(3, 65536)(random)
                                   : block_sizes[random() % std::size(block_sizes)];
    std::size_t line_length = round % 3 == 1
                                  ? std::uniform_int_distribution<std::size_t>(1, 1000)(random)
                                  : line_lengths[random() % std::size(line_lengths)];
    // Sizes around multiples of the block size matter most; keep files small enough to be quick.
    std::size_t blocks = random() % 4;
    std::size_t size = std::min<std::size_t>(blocks * block_size + random() % 7, 200000);
    if (round % 5 == 0) size = random() % 3000;
    SCOPED_TRACE(::testing::Message()
                 << "size " << size << " block " << block_size << " line " << line_length);
    std::string bytes = testing::random_bytes(size, static_cast<unsigned>(round));
    testing::TempDir dir;
    testing::write_file(dir.path() / "original", bytes);
    Encoded got = encode((dir.path() / "original").string(), block_size, line_length);
    ASSERT_TRUE(got.ok);
    std::filesystem::create_directory(dir.path() / "out");
    testing::write_file(dir.path() / "stream", got.stream);
    testing::InDirectory out(dir.path() / "out");
    ::testing::internal::CaptureStderr();
    bool decoded = decode_stream((dir.path() / "stream").c_str());
    std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(decoded) << errors;
    ASSERT_TRUE(std::filesystem::is_regular_file("original"));
    ASSERT_TRUE(testing::read_file("original") == bytes);
  }
}

}  // namespace
}  // namespace quevencode
