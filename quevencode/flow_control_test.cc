// The flow-control dialogue through real pipes: the built program runs as a child process, and
// the test plays the reader on the far side of its standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quevencode/block_format.h"
#include "quevencode/crc32.h"
#include "quevencode/decoder.h"
#include "quevencode/encoder.h"
#include "quevencode/test_support.h"

namespace quevencode {
namespace {

std::string program() {
  const char* bin = std::getenv("QUEV_BIN");
  return std::string(bin ? bin : ".") + "/quevencode";
}

// One run of the encoder with its standard input and output connected to the test and its
// standard error sent to a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& errors) {
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(from_child), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], err}) ::close(fd);
      std::vector<char*> argv;
      std::string name = program();
      argv.push_back(name.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(name.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    replies_ = ::fdopen(to_child[1], "w");
    stream_ = ::fdopen(from_child[0], "r");
  }
  ~Child() {
    close_replies();
    if (stream_) std::fclose(stream_);
    if (pid_ > 0) wait();
  }

  // The next line of the encoder's output without its LF, or nothing at its end.
  std::optional<std::string> line() {
    char* text = nullptr;
    std::size_t capacity = 0;
    ssize_t n = ::getline(&text, &capacity, stream_);
    std::optional<std::string> result;
    if (n > 0) result = std::string(text, static_cast<std::size_t>(n) - 1);
    std::free(text);
    return result;
  }

  // True when the encoder has written something (or ended its output) within the time given.
  bool has_output(int milliseconds) {
    pollfd p{::fileno(stream_), POLLIN, 0};
    return ::poll(&p, 1, milliseconds) > 0;
  }

  void reply(const std::string& text) {
    std::fputs(text.c_str(), replies_);
    std::fflush(replies_);
  }
  void close_replies() {
    if (replies_) std::fclose(replies_);
    replies_ = nullptr;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* replies_ = nullptr;
  std::FILE* stream_ = nullptr;
};

struct Block {
  std::string line;  // the block line
  std::string body;  // its body lines, each with its LF
  unsigned number = 0;
  std::size_t length = 0;
  std::uint32_t crc = 0;
};

// Reads the header lines: the four of every stream and the mode.
std::string read_header(Child& child) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += child.line().value_or("<end>") + "\n";
  return text;
}

// Reads one block line and as many body lines as its length needs.
Block read_block(Child& child) {
  Block b;
  b.line = child.line().value_or("<end>");
  if (std::sscanf(b.line.c_str(), "#BLOCK %u %zu %u", &b.number, &b.length, &b.crc) != 3) return b;
  std::size_t chars = 0;
  while (chars < base64_length(b.length)) {
    std::optional<std::string> l = child.line();
    if (!l) break;
    chars += l->size();
    b.body += *l + "\n";
  }
  return b;
}

// What a careful reader does: decode the body and check its length and CRC.
bool block_is_intact(const Block& b) {
  std::string bytes = testing::plain_unbase64(b.body);
  return bytes.size() == b.length && block_crc32_bytewise(bytes.data(), bytes.size()) == b.crc;
}

class FlowControl : public ::testing::Test {
 protected:
  // An encoder that waits where it should not, or a test that waits for output that never comes,
  // ends the test process instead of hanging it.
  void SetUp() override { ::alarm(60); }
  void TearDown() override { ::alarm(0); }

  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    testing::write_file(dir_.path() / name, bytes);
    std::filesystem::permissions(dir_.path() / name, std::filesystem::perms(0644));
    return dir_.path() / name;
  }
  std::string errors() { return testing::read_file(dir_.path() / "errors"); }
  std::filesystem::path errors_path() { return dir_.path() / "errors"; }

  testing::TempDir dir_;
};

TEST_F(FlowControl, WaitsForOkAfterEveryBlockIncludingTheLast) {
  std::string bytes = testing::random_bytes(300, 1);
  Child child({"-f", "-b", "100", file("three", bytes).string()}, errors_path());
  EXPECT_EQ(read_header(child), testing::encoded_header("three", 300));
  for (unsigned n = 1; n <= 3; ++n) {
    Block b = read_block(child);
    EXPECT_EQ(b.number, n);
    EXPECT_TRUE(block_is_intact(b));
    // Nothing more comes until the block is acknowledged.
    EXPECT_FALSE(child.has_output(200)) << "block " << n;
    child.reply(n == 2 ? "OK please\n" : "ok\n");
  }
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(FlowControl, ResendRepeatsTheBlockAndUnknownRepliesAreIgnored) {
  Child child({"-f", "-b", "3", file("abcdef", "abcdef").string()}, errors_path());
  read_header(child);
  Block first = read_block(child);
  // Were "okay" or "ok," taken for "ok", block 2 would follow instead of block 1 again.
  child.reply("okay\nok,\n\n  \nresend\n");
  Block again = read_block(child);
  EXPECT_EQ(again.line + again.body, first.line + first.body);
  EXPECT_EQ(first.line + "\n" + first.body, "#BLOCK 1 3 891568578 3891017664\nYWJj\n");
  child.reply("ok\n");
  EXPECT_EQ(read_block(child).number, 2u);
  child.reply("RESEND\n");
  EXPECT_EQ(read_block(child).number, 2u);
  child.reply("Ok\n");
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(FlowControl, AbortGivesUpTheFileAndTheNextOperandFollows) {
  std::string first = file("first", testing::random_bytes(10, 2)).string();
  std::string second = file("second", "hello").string();
  Child child({"-f", "-b", "4", first, second}, errors_path());
  read_header(child);
  read_block(child);
  child.reply("Abort\n");
  EXPECT_EQ(read_header(child), testing::encoded_header("second", 5));
  EXPECT_EQ(
      read_block(child).line,
      testing::with_line_checks("#BLOCK 1 4 " + std::to_string(block_crc32_bytewise("hell", 4))));
  child.reply("ok\n");
  EXPECT_EQ(read_block(child).number, 2u);
  child.reply("ok\n");
  EXPECT_FALSE(child.line().has_value());
  // The file that was given up did not arrive: the run says so.
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 211 The reader gave the file up\n");
}

TEST_F(FlowControl, EndOfRepliesGivesUpWithoutHanging) {
  Child child({"-f", "-b", "3", file("abcdef", "abcdef").string(), file("e", "").string()},
              errors_path());
  read_header(child);
  read_block(child);
  child.close_replies();
  // The run stops there: not even the empty second file, which needs no reply, follows.
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 209 The replies ended\n");
}

TEST_F(FlowControl, EmptyFileReadsNoReply) {
  Child child({"-f", file("e", "").string()}, errors_path());
  child.close_replies();
  EXPECT_EQ(read_header(child), testing::encoded_header("e", 0));
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 0);
}

// The file shrinks between two blocks: what is missing is not made up; the file is given up.
// Blocks larger than the encoder's read buffer, so that the second block's read sees the
// shorter file.
TEST_F(FlowControl, FileThatShrinksWhileReadIsGivenUp) {
  const std::size_t block = 2 * kReadBufferSize;
  std::filesystem::path path = file("shrinking", testing::random_bytes(3 * block, 3));
  Child child({"-f", "-b", std::to_string(block), "-l", "4096", path.string()}, errors_path());
  read_header(child);
  EXPECT_EQ(read_block(child).number, 1u);
  std::filesystem::resize_file(path, block + 100);
  child.reply("ok\n");
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 207 File size does not match its content\n");
}

// A channel that damages some blocks on their way: the reader checks each block, asks for the
// damaged ones again and passes only intact ones on; the decoder rebuilds the file exactly.
TEST_F(FlowControl, LossyChannelEndToEnd) {
  std::string bytes = testing::random_bytes(40000, 4);
  Child child({"-f", "-b", "1000", "-l", "60", file("payload.bin", bytes).string()}, errors_path());
  std::string passed_on = read_header(child);
  unsigned damaged = 0, resent = 0;
  std::vector<bool> damaged_once(41, false);
  for (;;) {
    Block b = read_block(child);
    ASSERT_EQ(b.line.rfind("#BLOCK ", 0), 0u) << b.line;
    if (b.number % 3 == 0 && !damaged_once[b.number]) {
      damaged_once[b.number] = true;
      std::size_t at = (b.number * 7) % b.body.size();
      while (kBase64Values[static_cast<unsigned char>(b.body[at])] == kBase64Skip) ++at;
      b.body[at] = b.body[at] == 'A' ? 'B' : 'A';
      ++damaged;
    }
    if (!block_is_intact(b)) {
      ++resent;
      child.reply("resend\n");
      continue;
    }
    passed_on += b.line + "\n" + b.body;
    child.reply("ok\n");
    if (b.number == 40) break;
  }
  EXPECT_EQ(damaged, 13u);
  EXPECT_EQ(resent, damaged);
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 0);

  testing::write_file(dir_.path() / "stream", passed_on);
  std::filesystem::create_directory(dir_.path() / "out");
  testing::InDirectory out(dir_.path() / "out");
  EXPECT_TRUE(decode_stream((dir_.path() / "stream").c_str()));
  EXPECT_TRUE(testing::read_file("payload.bin") == bytes);
}

// Replies that name a block count only for the block waited for: a late or duplicated "ok"
// never acknowledges the next block. Without a reply in time the block is sent again, and a
// block is sent at most kMaxSends times.
TEST_F(FlowControl, NumberedRepliesTimeoutsAndTheSendLimit) {
  Child child({"-f", "-T", "1", "-b", "3", file("abcdef", "abcdef").string()}, errors_path());
  read_header(child);
  Block first = read_block(child);
  child.reply("ok 2\nresend 2\nok 0\n");
  EXPECT_FALSE(child.has_output(300));
  child.reply("ok 1\n");
  EXPECT_EQ(read_block(child).number, 2u);
  // A stale reply for block 1 now counts for nothing; no reply at all sends block 2 again.
  child.reply("ok 1\nresend 1\n");
  Block again = read_block(child);
  EXPECT_EQ(again.number, 2u);
  for (unsigned sends = 2; sends < kMaxSends; ++sends) {
    child.reply("resend 2\n");
    EXPECT_EQ(read_block(child).number, 2u) << sends;
  }
  child.reply("resend\n");
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 210 Block not acknowledged (2)\n");
  EXPECT_EQ(first.number, 1u);
}

// A window of blocks in flight: replies are taken in order, a number names the block and those
// before it, a reply without one stands for the oldest block waiting, a number outside the
// window is passed over, and "resend N" or a timeout sends N and every block after it again,
// read again from the file.
TEST_F(FlowControl, WindowSendsAheadAndTakesRepliesInOrder) {
  std::string bytes = testing::random_bytes(30, 9);
  Child child({"-f", "-w", "4", "-T", "1", "-b", "3", file("ten", bytes).string()}, errors_path());
  read_header(child);
  std::vector<Block> first(11);
  auto expect_blocks = [&](unsigned from, unsigned to) {
    for (unsigned n = from; n <= to; ++n) {
      Block b = read_block(child);
      EXPECT_EQ(b.number, n);
      EXPECT_TRUE(block_is_intact(b)) << n;
      if (first[n].line.empty()) first[n] = b;
      EXPECT_EQ(b.line + b.body, first[n].line + first[n].body) << n;
    }
    EXPECT_FALSE(child.has_output(200)) << "after block " << to;
  };
  expect_blocks(1, 4);
  child.reply("ok 2\n");
  expect_blocks(5, 6);
  child.reply("ok\n");  // block 3
  expect_blocks(7, 7);
  child.reply("ok 9\nresend 1\nok 0\n");  // none of them in the window
  EXPECT_FALSE(child.has_output(200));
  child.reply("resend 5\n");  // block 4 arrived; 5 and what follows again
  expect_blocks(5, 8);
  child.reply("ok 8\n");
  expect_blocks(9, 10);
  // No reply within the timeout: the oldest block waiting and those after it again.
  expect_blocks(9, 10);
  child.reply("ok 10\n");
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(errors(), "");
}

// A block read again for a resend must be the block sent before.
TEST_F(FlowControl, WindowRefusesAFileChangedUnderABlockInFlight) {
  std::filesystem::path path = file("six", "abcdef");
  Child child({"-f", "-w", "2", "-b", "3", path.string()}, errors_path());
  read_header(child);
  EXPECT_EQ(read_block(child).number, 1u);
  EXPECT_EQ(read_block(child).number, 2u);
  testing::write_file(path, "abXdef");
  child.reply("resend 1\n");
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 212 The file changed while it was sent\n");
}

// The receiver: the test plays the encoder on the far side of its standard input and reads its
// replies.
class Receiver : public FlowControl {
 protected:
  Receiver() { std::filesystem::create_directory(dir_.path() / "out"); }
  std::vector<std::string> start_args() const {
    return {"-d", "-r", "-T", "1", "-C", (dir_.path() / "out").string()};
  }
  std::string out(const std::string& name) {
    return testing::read_file(dir_.path() / "out" / name);
  }
  bool stored(const std::string& name) {
    return std::filesystem::exists(dir_.path() / "out" / name);
  }
};

std::string damaged(std::string block_text) {
  block_text[block_text.find('\n') + 2] ^= 1;
  return block_text;
}

TEST_F(Receiver, AnswersEveryBlockAndStoresTheFileBeforeTheLastOk) {
  Child child(start_args(), errors_path());
  const std::string abc = testing::block(1, "abc"), def = testing::block(2, "def");
  child.reply(testing::encoded_header("f", 6) + abc);
  EXPECT_EQ(child.line(), "ok 1");
  child.reply(damaged(def));
  EXPECT_EQ(child.line(), "resend 2");
  // A block of another number stands for a damaged copy of the block due.
  child.reply(testing::block(3, "ghi"));
  EXPECT_EQ(child.line(), "resend 2");
  child.reply(abc);
  EXPECT_EQ(child.line(), "ok 1");
  EXPECT_FALSE(stored("f"));
  child.reply(def);
  EXPECT_EQ(child.line(), "ok 2");
  EXPECT_TRUE(stored("f"));
  EXPECT_EQ(out("f"), "abcdef");
  // The sender did not get that "ok": it sends the block again, and hears it again.
  child.reply(def);
  EXPECT_EQ(child.line(), "ok 2");
  // An empty file needs no reply; the next one is answered again from block 1.
  child.reply(testing::encoded_header("e", 0) + testing::encoded_header("g", 3) +
              testing::block(1, "xyz"));
  EXPECT_EQ(child.line(), "ok 1");
  child.close_replies();
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(out("e"), "");
  EXPECT_EQ(out("g"), "xyz");
}

// With a window the receiver asks for a damaged block once and passes over the intact blocks in
// flight after it. A block whose line cannot be read, and body lines without a block line, stand
// for the block due and ask for it at once; so does a lower number than the one before, which
// shows that the sender went back without the block due arriving. A body that a changed
// character made short is known damaged at its last line, without waiting for what follows.
TEST_F(Receiver, AsksOnceForBlocksInFlightAndAtOnceForLostCopies) {
  Child child({"-d", "-r", "-T", "30", "-C", (dir_.path() / "out").string()}, errors_path());
  const std::string b1 = testing::block(1, "abc"), b2 = testing::block(2, "def"),
                    b3 = testing::block(3, "ghi"), b4 = testing::block(4, "jkl");
  child.reply(testing::encoded_header("f", 12) + b1);
  EXPECT_EQ(child.line(), "ok 1");
  child.reply("ZGVm\n");  // block 2 with its block line lost
  EXPECT_EQ(child.line(), "resend 2");
  child.reply(damaged(b2) + b3 + b4);
  EXPECT_EQ(child.line(), "resend 2");
  EXPECT_FALSE(child.has_output(300));  // blocks 3 and 4 were in flight: no reply
  child.reply(b3);                      // the sender went back, and block 2 was lost
  EXPECT_EQ(child.line(), "resend 2");
  // Within one round of the sender, block 2 is asked for once: a line repeated on the way is no
  // new round, and neither is a copy whose line cannot be read; the next lower number is.
  child.reply(b4 + b4);
  EXPECT_FALSE(child.has_output(300));
  child.reply("#BLOCK 2 three\nZGVm\n" + b3);
  EXPECT_EQ(child.line(), "resend 2");
  EXPECT_FALSE(child.has_output(300));
  std::string short_body = b2;
  short_body[short_body.find('\n') + 2] = '\x08';  // one character changed out of the alphabet
  child.reply(short_body);
  EXPECT_EQ(child.line(), "resend 2");
  child.reply(b2 + b3 + b4);
  EXPECT_EQ(child.line(), "ok 2");
  EXPECT_EQ(child.line(), "ok 3");
  EXPECT_EQ(child.line(), "ok 4");
  child.close_replies();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(out("f"), "abcdefghijkl");
}

TEST_F(Receiver, AsksAgainAfterTheTimeoutAndGivesUpOnSilence) {
  Child child(start_args(), errors_path());
  child.reply(testing::encoded_header("f", 6) + testing::block(1, "abc"));
  EXPECT_EQ(child.line(), "ok 1");
  for (unsigned i = 0; i < kMaxResends; ++i) EXPECT_EQ(child.line(), "resend 2") << i;
  EXPECT_EQ(child.line(), "abort");
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 118 No block came in time (2)\n");
  // A new name keeps the first block, as after any failure.
  EXPECT_EQ(out("f"), "abc");
}

TEST_F(Receiver, GivesAFileUpAndGoesOnWithTheNext) {
  Child child(start_args(), errors_path());
  const std::string bad = damaged(testing::block(1, "abc"));
  child.reply(testing::encoded_header("f", 3) + bad);
  for (unsigned i = 0; i < kMaxResends; ++i) {
    EXPECT_EQ(child.line(), "resend 1") << i;
    child.reply(bad);
  }
  EXPECT_EQ(child.line(), "abort");
  // Up to the next magic line everything is passed over, the aborted file's blocks included.
  child.reply(testing::block(1, "abc"));
  // A file that cannot be created is given up as well.
  child.reply(testing::encoded_header("..", 3) + testing::block(1, "abc"));
  EXPECT_EQ(child.line(), "abort");
  child.reply(testing::encoded_header("g", 3) + testing::block(1, "xyz"));
  EXPECT_EQ(child.line(), "ok 1");
  child.close_replies();
  EXPECT_FALSE(child.line().has_value());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(errors(), "#ERROR 104 Corrupted block (1)\n#ERROR 106 Unable to create the file\n");
  EXPECT_FALSE(stored("f"));
  EXPECT_EQ(out("g"), "xyz");
}

}  // namespace
}  // namespace quevencode
