#include "quevencode/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "common/buffered_writer.h"
#include "common/file.h"
#include "common/path.h"
#include "quevencode/base64.h"
#include "quevencode/block_format.h"
#include "quevencode/crc32.h"
#include "quevencode/progress.h"
#include "quevencode/stream_io.h"

namespace quevencode {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

bool is_delimiter(char c) {
  // Compared one by one against the constant, which the compiler unrolls: a call per character
  // showed in the time of long streams.
  for (char delimiter : std::string_view(token_delimiters)) {
    if (c == delimiter) return true;
  }
  return false;
}

// Splits a NUL-terminated line into tokens at runs of token_delimiters.
class Tokens {
 public:
  explicit Tokens(const char* line) : p_(line) {}
  // The next token, or an empty view when the line holds no more.
  std::string_view next() {
    while (is_delimiter(*p_)) ++p_;
    const char* start = p_;
    while (*p_ != '\0' && !is_delimiter(*p_)) ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  // The character right after the last token returned: its ending delimiter, or the NUL.
  const char* position() const { return p_; }

 private:
  const char* p_;
};

enum class Number { kNoDigits, kOk, kTooLarge };

// Reads the decimal digits at the start of `token`; what follows them is ignored. A value
// beyond `max` is kTooLarge and `value` is then `max`.
Number leading_number(std::string_view token, std::uint64_t max, std::uint64_t& value) {
  value = 0;
  std::size_t i = 0;
  bool too_large = false;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(token[i] - '0');
    if (value > (max - digit) / 10) too_large = true;
    if (!too_large) value = value * 10 + digit;
  }
  if (i == 0) return Number::kNoDigits;
  if (too_large) {
    value = max;
    return Number::kTooLarge;
  }
  return Number::kOk;
}

// The longest header or block line read whole, its line end included. A longer line is never
// split: it is refused by the rules of its keyword, or ignored whole.
constexpr std::size_t kLineBound = 4096;
using Line = std::array<char, kLineBound + 1>;

// The longest file name Linux allows in a folder.
constexpr std::size_t kNameMax = 255;

// Everything one decoding run owns; released on every way out by the members' owners.
struct Decoder {
  std::FILE* listing = nullptr;  // testing only: the list of whole files goes here
  bool header_seen = false;      // the stream's first magic line has come
  bool failed = false;           // a file of the stream failed, and decoding went on
  bool in_block = false;
  // The file being decoded: one for every magic line. Its name may hold NUL bytes, which no
  // file name can: `file_name_length` counts them all.
  std::unique_ptr<char, FreeDeleter> file_name;
  std::size_t file_name_length = 0;
  // The name the file's first block (or its end, for an empty file) fixed, once checked and its
  // output open (a test opens none); empty until then.
  std::string output_name;
  // The names of the files this run completed: a second file of the same name would replace
  // the first.
  std::set<std::string> completed;
  bool size_seen = false;
  std::uint64_t declared_size = 0;
  std::uint64_t written_total = 0;
  bool blocks_seen = false;
  // Open from the file's first block line until it is stored; a decoded file never gets a
  // setuid or setgid bit.
  common::ReplaceFile output{common::SpecialBits::kNever};
  // The permission bits of a "#MODE" line before the file's first block, given to the file
  // under the umask.
  bool mode_seen = false;
  mode_t mode = 0;
  mode_t umask = 0;
  // The block line being handled.
  std::uint32_t block_number = 0;
  std::uint32_t block_length = 0;
  std::uint32_t block_crc = 0;
  bool crc_readable = false;
  bool line_damaged = false;  // the line's check does not match its numbers
  // Block order within the file: the blocks run 1, 2, 3, ... A copy of the block verified last
  // is passed over (`repeat`); a damaged block waits for a copy of itself (`damaged`), and fails
  // only when something else follows.
  std::uint32_t expected_block = 1;  // the number the next new block must carry
  bool verified_any = false;         // last_length and last_crc hold block expected_block - 1
  std::uint32_t last_length = 0;
  std::uint32_t last_crc = 0;
  bool damaged = false;  // block expected_block failed its check
  bool repeat = false;   // the block being read is a copy of the verified one
  bool stored = false;   // the file is whole and in place under its name
  // The receiver: reply lines go to `reply_fd` (-1: none), and a block due has `deadline` (a
  // monotonic_ms() time; -1: no reply is due) to come whole.
  int reply_fd = -1;
  std::int64_t timeout_ms = 0;
  std::int64_t deadline = -1;
  unsigned resends = 0;         // "resend" replies for the block due
  bool only_silence = true;     // every one of them came of a deadline, none of a damaged copy
  bool asked = false;           // the block due was asked for since its last copy began
  std::uint32_t last_seen = 0;  // the number of the last block line read of the file
  // Body lines that the main loop passes over: of a block passed over (`passing`), or of a block
  // whose block line was lost (`orphan`), each up to the next '#' line.
  bool passing = false;
  bool orphan = false;
  bool skipping = false;  // the file was given up: lines up to the next magic line pass
  bool stop_run = false;  // the channel is taken for dead: the run ends
  std::unique_ptr<Progress> progress;  // the receiver's line on standard error
  // The block buffer, of the longest length so far; a block that fits the output buffer is
  // decoded there instead.
  std::unique_ptr<unsigned char, FreeDeleter> block;
  std::uint32_t capacity = 0;
  Base64BodyDecoder body;
  // Verified blocks on their way to the output, passed on in large writes. Every way out of a
  // file, and every error report, lets them through first.
  std::unique_ptr<common::BufferedWriter> written;
  struct stat input_identity {};  // device and inode of the stream being read
  // The folder the files are decoded into (-C), or AT_FDCWD for the current one: every file is
  // opened, created and renamed relative to it.
  int directory = AT_FDCWD;
};

// Reports an error after letting the verified blocks before it reach the output; when they
// cannot be written, that failure came first in the stream and is the one reported.
void report(Decoder& d, const ErrorLine& error, std::uint32_t value = 0) {
  if (!d.written->flush()) {
    report_error(kCannotWriteBlock);
    return;
  }
  report_error(error, value);
}

bool output_open(const Decoder& d) {
  return !d.output_name.empty();
}

bool receiving(const Decoder& d) {
  return d.reply_fd >= 0;
}

// Writes one reply line, with the block number when `number` is not null, in one write.
void send_reply(const Decoder& d, const char* word, const std::uint32_t* number = nullptr) {
  std::array<char, 32> line;
  int n = number != nullptr ? std::snprintf(line.data(), line.size(), "%s %u\n", word, *number)
                            : std::snprintf(line.data(), line.size(), "%s\n", word);
  // A reply that cannot be written leaves the sender without an answer; it gives up by its own
  // deadline, so nothing more is done here.
  if (n > 0) common::write_all(d.reply_fd, line.data(), static_cast<std::size_t>(n));
}

// A reply is due for the current file: its next block must come whole within the timeout.
void arm(Decoder& d) {
  if (receiving(d)) d.deadline = monotonic_ms() + d.timeout_ms;
}

// The block due failed: damaged, cut, replaced by another number, or not come by its deadline
// (`silence`). It is asked for again up to kMaxResends times; then the file fails, and when
// only silence came, the channel is taken for dead. False after the error line.
bool block_due_failed(Decoder& d, bool silence) {
  d.asked = true;
  if (!silence) d.only_silence = false;
  if (d.resends < kMaxResends) {
    ++d.resends;
    send_reply(d, "resend", &d.expected_block);
    arm(d);
    return true;
  }
  if (d.only_silence) {
    report(d, kNoBlockInTime, d.expected_block);
    d.stop_run = true;
  } else {
    report(d, kCorruptedBlock, d.expected_block);
  }
  return false;
}

// What is reported when the file ends where it stands: its damaged block, or a total short of
// the declared size.
void report_incomplete(Decoder& d) {
  if (d.damaged) {
    report(d, kCorruptedBlock, d.expected_block);
  } else {
    report(d, kSizeMismatch);
  }
}

// A file is complete when its size was announced and its blocks add up to it.
bool file_complete(const Decoder& d) {
  return d.size_seen && d.written_total == d.declared_size;
}

// Opens the temporary file that the current file is decoded into. Only the last component of
// the stream's name is used, in the folder decoded into, and the name must be free or hold a
// regular file, which is replaced only when the file is complete: a stream can neither create
// nor change a file anywhere else, nor write into a FIFO, a device or through a symbolic link.
// A name with a control character is refused, as the encoder refuses to send one. The stream
// file itself is never replaced, even when it bears the name it announces.
bool open_output(Decoder& d) {
  const char* name = common::last_path_component(d.file_name ? d.file_name.get() : "newfile.txt");
  std::string_view kept(name);
  // A NUL anywhere in the stream's name would cut it short here: it is a control character.
  if (d.file_name && std::memchr(d.file_name.get(), '\0', d.file_name_length) != nullptr) {
    return false;
  }
  if (holds_control_character(kept) || kept.size() > kNameMax || kept.empty() || kept == "." ||
      kept == ".." || d.completed.count(std::string(kept)) != 0) {
    return false;
  }
  // A test looks at no file: the name only has to be one that decoding could create.
  if (d.listing != nullptr) {
    d.output_name = kept;
    return true;
  }
  struct stat existing;
  if (*name != '\0' && ::fstatat(d.directory, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      existing.st_dev == d.input_identity.st_dev && existing.st_ino == d.input_identity.st_ino) {
    return false;
  }
  if (!d.output.open(name, common::ExistingTarget::kRegularOnly, d.directory)) return false;
  d.written->attach(d.output.fd());
  d.output_name = kept;
  return true;
}

// Forgets the current file, to start the next at a magic line.
void reset_file(Decoder& d) {
  d.file_name.reset();
  d.file_name_length = 0;
  d.output_name.clear();
  d.size_seen = false;
  d.declared_size = 0;
  d.written_total = 0;
  d.blocks_seen = false;
  d.mode_seen = false;
  d.expected_block = 1;
  d.verified_any = false;
  d.damaged = false;
  d.stored = false;
  d.deadline = -1;
  d.resends = 0;
  d.only_silence = true;
  d.asked = false;
  d.last_seen = 0;
}

// Reports a rename or close that failed: a write that the file system deferred shows at the
// close, anything else is the name refused.
void report_commit_failure(int error) {
  bool write_failed = error == EIO || error == ENOSPC || error == EDQUOT || error == EFBIG;
  report_error(write_failed ? kCannotWriteBlock : kCannotCreateFile);
}

// Puts the complete current file in place under its name, with the mode its stream gave (an
// empty file is created only now). False after an error line.
bool store_file(Decoder& d) {
  if (!output_open(d) && !open_output(d)) {
    report(d, kCannotCreateFile);
    return false;
  }
  if (d.listing != nullptr) {
    std::fprintf(d.listing, "%llu\t%s\n", static_cast<unsigned long long>(d.declared_size),
                 d.output_name.c_str());
  } else {
    if (!d.written->flush()) {
      report_error(kCannotWriteBlock);
      return false;
    }
    if (d.mode_seen) d.output.set_mode(d.mode & ~d.umask);
    if (!d.output.commit()) {
      report_commit_failure(errno);
      return false;
    }
  }
  d.completed.insert(d.output_name);
  d.stored = true;
  return true;
}

// After a failure, the verified blocks of the current file appear under its name only when no
// file of that name exists: a new transfer keeps what it got, an existing file is never
// damaged. A file that got no verified block leaves nothing.
void keep_partial_file(Decoder& d) {
  if (!output_open(d) || d.stored || d.listing != nullptr) return;
  if (d.written_total == 0) {
    d.output.discard();
    return;
  }
  d.written->flush();
  d.output.commit_if_absent();
}

// A magic line ends the current file: a complete one is put in place, an incomplete one fails
// (with the error it would get at the end of the stream) and decoding goes on with the next,
// since the sender may have given it up and sent the next file whole. False after an error
// that stops decoding.
bool next_file(Decoder& d) {
  if (d.stored || file_complete(d)) {
    if (!d.stored && !store_file(d)) return false;
    reset_file(d);
    return true;
  }
  if (!d.written->flush()) {
    report_error(kCannotWriteBlock);
    return false;
  }
  report_incomplete(d);
  keep_partial_file(d);
  d.failed = true;
  reset_file(d);
  return true;
}

// Reads the number, length and CRC of a "#BLOCK" line. Null on success, else the error of the
// line, to be reported with the block number.
const ErrorLine* read_block_line(Decoder& d, Tokens& tokens) {
  d.block_number = 0;
  std::string_view token = tokens.next();
  if (token.empty()) return &kMissingBlockId;
  // A number without digits is 0, and one too large for 32 bits the largest: neither is ever
  // the block due, so both are out of order.
  std::uint64_t value = 0;
  leading_number(token, UINT32_MAX, value);
  d.block_number = static_cast<std::uint32_t>(value);

  token = tokens.next();
  if (token.empty()) return &kMissingBlockSize;
  if (leading_number(token, UINT32_MAX, value) != Number::kOk) value = 0;
  if (value == 0) return &kInvalidBlockSize;
  d.block_length = static_cast<std::uint32_t>(value);

  token = tokens.next();
  if (token.empty()) return &kMissingBlockCrc;
  Number crc = leading_number(token, UINT32_MAX, value);
  if (crc == Number::kNoDigits) return &kMissingBlockCrc;
  // A CRC too large for 32 bits matches no block: the block is reported as corrupted.
  d.crc_readable = crc == Number::kOk;
  d.block_crc = static_cast<std::uint32_t>(value);
  // The line's own check, a fourth token that begins with a digit, where the encoder wrote one:
  // it must be that number exactly. Without it the number and length are taken as they stand,
  // and a fourth token of anything else is no part of the line.
  token = tokens.next();
  d.line_damaged = false;
  if (!token.empty() && token[0] >= '0' && token[0] <= '9') {
    bool digits = leading_number(token, UINT32_MAX, value) == Number::kOk &&
                  token.find_first_not_of("0123456789") == std::string_view::npos;
    d.line_damaged = !digits || !d.crc_readable ||
                     value != block_line_check(d.block_number, d.block_length, d.block_crc);
  }
  return nullptr;
}

// For the receiver, a block line that cannot be read, or that announces more than the file
// has left, is a damaged line of the block due: it is asked for (once), not given up.
bool damaged_block_line(Decoder& d) {
  // Its number cannot be known: it is taken for the block due, which is what one block in flight
  // always is, and asked for unless it was already since its last copy began (with a window,
  // every further ask would send the sender back once more); its body lines are passed over.
  d.passing = true;
  return d.stored || d.asked || block_due_failed(d, false);
}

// For the receiver, body lines that follow no block line: the block line of a block was lost on
// the way. While a block is due it is asked for, once for these lines.
bool orphan_body_line(Decoder& d, std::string_view first) {
  if (first.empty() || d.passing || d.orphan || d.deadline < 0) return true;
  d.orphan = true;
  return d.asked || block_due_failed(d, false);
}

// The receiver's placing of a block line: the block due is read; any other is passed over
// (`repeat`), a copy of a verified block answered with "ok" for the last verified block, since
// the sender did not get that reply, and a block of another number taken for a damaged copy of
// the block due, which is asked for once.
bool place_received_block(Decoder& d) {
  if (d.block_number == d.expected_block && !d.stored) {
    // A new copy of the block due: what becomes of it decides whether it is asked for again.
    d.asked = false;
    d.last_seen = d.block_number;
    if (d.size_seen && d.block_length > d.declared_size - d.written_total) {
      d.repeat = true;
      return damaged_block_line(d);
    }
    return true;
  }
  d.repeat = true;
  // A number no higher than the one before shows that the sender went back to resend: when it
  // went back beyond the block due, and that block's copy did not come whole (its line was
  // damaged), it is asked for again at once instead of at the deadline.
  // A repeated line has the number of the one before: only a lower number shows a new round.
  bool went_back = d.block_number > d.expected_block && d.block_number < d.last_seen;
  d.last_seen = d.block_number;
  if (went_back && !d.stored) {
    d.asked = false;
    return block_due_failed(d, false);
  }
  if (d.verified_any && d.block_number < d.expected_block) {
    std::uint32_t last = d.expected_block - 1;
    send_reply(d, "ok", &last);
    // The sender is there and waits for that reply: the block due is not late.
    if (!d.stored) arm(d);
    return true;
  }
  return d.stored || d.asked || block_due_failed(d, false);
}

// Places the block line just read in the file's order: the block due, or a copy of the block
// verified last, which is passed over (`repeat`). False after an error line: a damaged block
// that is followed by anything but a copy of itself, a block of another number, a copy that is
// not the verified block, or a block beyond the declared size.
bool place_block(Decoder& d) {
  d.repeat = false;
  if (d.line_damaged) {
    // Its number cannot be trusted: it is taken for a damaged copy of the block due, which a
    // following copy may replace; its body is passed over.
    d.repeat = true;
    if (receiving(d)) return damaged_block_line(d);
    if (d.damaged || d.stored) return true;
    d.damaged = true;
    return true;
  }
  if (receiving(d)) return place_received_block(d);
  if (d.damaged && d.block_number != d.expected_block) {
    report(d, kCorruptedBlock, d.expected_block);
    return false;
  }
  if (!d.damaged && d.verified_any && d.block_number == d.expected_block - 1 && d.crc_readable &&
      d.block_length == d.last_length && d.block_crc == d.last_crc) {
    d.repeat = true;
    return true;
  }
  if (d.block_number != d.expected_block) {
    report(d, kBlockOutOfOrder, d.block_number);
    return false;
  }
  // Such a block could only make the file longer than it is announced.
  if (d.size_seen && d.block_length > d.declared_size - d.written_total) {
    report(d, kSizeMismatch);
    return false;
  }
  return true;
}

// Handles a "#BLOCK" line; false after an error line.
bool block_line(Decoder& d, Tokens& tokens) {
  if (const ErrorLine* error = read_block_line(d, tokens)) {
    if (receiving(d)) return damaged_block_line(d);
    report(d, *error, d.block_number);
    return false;
  }
  if (!place_block(d)) return false;
  // The receiver leaves the body of a block it passes over to the main loop, which ignores its
  // lines: nothing is allocated for a length that may be damaged.
  if (d.repeat && (receiving(d) || d.line_damaged)) {
    d.passing = true;
    return true;
  }
  if (d.capacity < d.block_length) {
    d.block.reset();
    d.capacity = 0;
    d.block.reset(static_cast<unsigned char*>(std::malloc(d.block_length)));
    if (!d.block) {
      report(d, kOutOfMemory);
      return false;
    }
    d.capacity = d.block_length;
  }
  if (!d.repeat && !output_open(d) && !open_output(d)) {
    report(d, kCannotCreateFile);
    return false;
  }
  d.blocks_seen = true;
  d.in_block = true;
  return true;
}

// Handles a "#FILENAME" line that ends at `end`: the value is the rest of the line after the
// delimiter that ends the keyword, without leading blanks and tabs, up to the first CR or LF.
bool name_line(Decoder& d, const char* after_keyword, const char* end) {
  // A NUL right after the keyword is no delimiter but the start of the value, and refused there.
  const char* value =
      after_keyword < end && *after_keyword != '\0' ? after_keyword + 1 : after_keyword;
  while (value < end && (*value == ' ' || *value == '\t')) ++value;
  std::size_t length = 0;
  while (value + length < end && value[length] != '\r' && value[length] != '\n') ++length;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) {
    report(d, kOutOfMemory);
    return false;
  }
  std::memcpy(copy, value, length);
  copy[length] = '\0';
  d.file_name.reset(copy);
  d.file_name_length = length;
  return true;
}

// Handles a "#SIZE" line. A value without leading digits leaves the declared size as it was,
// and is refused when no size was declared before. A size that comes after blocks of the file
// cannot be the size of the blocks already written: the file is refused.
bool size_line(Decoder& d, Tokens& tokens) {
  std::string_view token = tokens.next();
  if (token.empty()) {
    report(d, kMissingFileSize);
    return false;
  }
  if (d.blocks_seen) {
    report(d, kSizeMismatch);
    return false;
  }
  std::uint64_t value = 0;
  if (leading_number(token, UINT64_MAX, value) != Number::kNoDigits) {
    d.declared_size = value;
    d.size_seen = true;
  }
  if (!d.size_seen) {
    report(d, kSizeNotANumber);
    return false;
  }
  d.written_total = 0;
  // An empty file has no block to wait for.
  if (d.declared_size == 0) d.deadline = -1;
  return true;
}

bool encode_line(Decoder& d, Tokens& tokens) {
  std::string_view token = tokens.next();
  if (token.empty()) {
    report(d, kMissingEncoder);
    return false;
  }
  if (!equals_ignoring_case(token, "Base64")) {
    report(d, kUnknownEncoder);
    return false;
  }
  return true;
}

// Handles a "#MODE" line: the file's permission bits in octal. Only the permission bits are
// ever given to a file; the setuid, setgid and sticky bits are dropped. Like a name, a mode
// counts only before the file's first block.
bool mode_line(Decoder& d, Tokens& tokens) {
  std::string_view token = tokens.next();
  std::uint32_t value = 0;
  bool valid = !token.empty() && token.size() <= 6;
  for (char c : token) {
    if (c < '0' || c > '7') valid = false;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  if (!valid || value > 07777) {
    report(d, kInvalidFileMode);
    return false;
  }
  if (!d.blocks_seen) {
    d.mode = static_cast<mode_t>(value & 0777);
    d.mode_seen = true;
  }
  return true;
}

// The receiver reads a body line by line, and takes it as ended at the line end where its
// characters (every one but CR and LF, so a character that the channel changed into one outside
// the alphabet still counts) reach what the block needs: a damaged body is then known at once,
// instead of when the next block line or the deadline comes. A '#' starting a line ends the body
// and is left unread; one inside a line is such a changed character. Returns the bytes yielded.
std::size_t read_received_body(StreamReader& in, Base64BodyDecoder& body, unsigned char* block,
                               std::size_t length) {
  const std::size_t needed = length / 3 * 4 + (length % 3 != 0 ? length % 3 + 1 : 0);
  body.start(block, length);
  std::size_t characters = 0;
  Line piece;
  while (in.line_ready() && in.fill() && *in.begin() != '#') {
    std::size_t n = in.read_line(piece);
    if (n == 0) break;
    const auto* text = reinterpret_cast<const unsigned char*>(piece.data());
    const unsigned char* end = text + n;
    for (const unsigned char* p = text; p < end;) {
      p = body.feed(p, end);
      if (p < end && *p == '#') ++p;
      if (body.ended()) break;
    }
    for (const unsigned char* p = text; p < end; ++p) characters += *p != '\r' && *p != '\n';
    if (body.ended() || (characters >= needed && piece[n - 1] == '\n')) break;
  }
  return body.finish();
}

// Takes the verified block as the next of the file, and stores the file once it is whole.
bool block_verified(Decoder& d) {
  d.written_total += d.block_length;
  d.damaged = false;
  d.verified_any = true;
  d.last_length = d.block_length;
  d.last_crc = d.block_crc;
  ++d.expected_block;
  d.resends = 0;
  d.only_silence = true;
  d.asked = false;
  if (file_complete(d) && !store_file(d)) return false;
  if (receiving(d)) {
    // The last block is answered only once its file is in place.
    std::uint32_t number = d.expected_block - 1;
    send_reply(d, "ok", &number);
    if (d.progress) {
      if (number == 1) d.progress->start(d.output_name, d.declared_size);
      d.progress->update(d.written_total);
      if (d.stored) d.progress->clear();
    }
    d.deadline = -1;
    if (!d.stored) arm(d);
  }
  return true;
}

// Decodes the current block's body, checks its length and CRC and appends it to the output. A
// damaged block is not written and waits for a copy of itself; a copy of the verified block is
// read and passed over.
bool finish_block(Decoder& d, StreamReader& in) {
  d.in_block = false;
  if (d.repeat) {
    read_block_body(in, d.body, d.block.get(), d.block_length);
    return true;
  }
  // A block that fits is decoded straight into the output buffer, where it is kept only once
  // verified; a larger one goes through the block buffer.
  common::BufferedWriter& out = *d.written;
  unsigned char* block = d.block.get();
  // A test keeps nothing: every block goes through the block buffer alone.
  bool in_place = d.listing == nullptr && d.block_length <= out.capacity();
  if (in_place) {
    block = reinterpret_cast<unsigned char*>(out.reserve(d.block_length));
    // The room was made by writing out the blocks before, and that failed.
    if (block == nullptr) {
      report_error(kCannotWriteBlock);
      return false;
    }
  }
  std::size_t yielded = receiving(d) ? read_received_body(in, d.body, block, d.block_length)
                                     : read_block_body(in, d.body, block, d.block_length);
  // A short body leaves part of the buffer without bytes of this block: it is corrupted as
  // surely as one whose CRC differs, and nothing of it is written.
  if (yielded < d.block_length || !d.crc_readable ||
      block_crc32(block, d.block_length) != d.block_crc) {
    d.damaged = true;
    return !receiving(d) || block_due_failed(d, false);
  }
  if (in_place) {
    out.commit(d.block_length);
  } else if (d.listing == nullptr && !out.append(block, d.block_length)) {
    report_error(kCannotWriteBlock);
    return false;
  }
  return block_verified(d);
}

// Reads the next line into `line` and returns its length, 0 at the end of the stream. A line
// longer than the bound leaves its first kLineBound characters in `line`, the rest read and
// dropped up to its LF, and sets `too_long`.
std::size_t read_whole_line(StreamReader& in, Line& line, bool& too_long) {
  std::size_t length = in.read_line(line);
  too_long = false;
  if (length < kLineBound || line[length - 1] == '\n') return length;
  std::array<char, 256> rest;
  while (std::size_t n = in.read_line(rest)) {
    too_long = true;
    if (rest[n - 1] == '\n') break;
  }
  return length;
}

// Reports a line too long to be what its keyword says, by the error of that keyword; false.
// Lines of other keywords are ignored whole (true).
bool refuse_long_line(Decoder& d, std::string_view keyword, Tokens& tokens) {
  if (keyword == "FILENAME") {
    report(d, kCannotCreateFile);
  } else if (keyword == "BLOCK") {
    if (receiving(d)) return damaged_block_line(d);
    std::string_view number = tokens.next();
    report(
        d, kCorruptedBlock,
        static_cast<std::uint32_t>(number.empty() ? 0 : std::strtol(number.data(), nullptr, 10)));
  } else if (keyword == "SIZE") {
    report(d, kSizeNotANumber);
  } else if (keyword == "ENCODE") {
    report(d, kUnknownEncoder);
  } else if (keyword == "MODE") {
    report(d, kInvalidFileMode);
  } else {
    return true;
  }
  return false;
}

// A magic line: the header of the stream's next file; what follows the keyword does not
// matter. A reply is due from here on for the receiver.
bool start_next_file(Decoder& d) {
  bool ok = true;
  if (d.skipping) {
    d.skipping = false;
  } else {
    ok = next_file(d);
  }
  arm(d);
  return ok;
}

// Handles one header or block line of `length` characters; false after an error line.
bool handle_line(Decoder& d, const Line& line, std::size_t length, bool too_long) {
  Tokens tokens(line.data());
  std::string_view first = tokens.next();
  if (first.empty() || first[0] != '#') {
    return !receiving(d) || !d.header_seen || d.skipping || orphan_body_line(d, first);
  }
  d.passing = false;
  d.orphan = false;
  if (first.size() < 2) return true;
  std::string_view keyword = first.substr(1);
  if (!d.header_seen) {
    d.header_seen = keyword == "QUEVENCODER";
    if (d.header_seen) arm(d);
    return true;
  }
  if (keyword == "QUEVENCODER") return start_next_file(d);
  if (d.skipping) return true;
  if (too_long) return refuse_long_line(d, keyword, tokens);
  if (keyword == "BLOCK") return block_line(d, tokens);
  if (keyword == "FILENAME") return name_line(d, tokens.position(), line.data() + length);
  if (keyword == "SIZE") return size_line(d, tokens);
  if (keyword == "ENCODE") return encode_line(d, tokens);
  if (keyword == "MODE") return mode_line(d, tokens);
  return true;
}

// The receiver gives the current file up after its error line: "abort", what it got kept as
// after any failure, and every line up to the next magic line passed over. False when the run
// ends instead, or when not receiving: then every error ends decoding.
bool give_up_file(Decoder& d) {
  if (!receiving(d)) return false;
  send_reply(d, "abort");
  if (d.progress) d.progress->clear();
  keep_partial_file(d);
  d.failed = true;
  d.in_block = false;
  reset_file(d);
  d.skipping = true;
  return !d.stop_run;
}

// What the end of the stream makes of the run.
bool finish_stream(Decoder& d) {
  if (!d.header_seen) {
    report_error(kNoStream);
    return false;
  }
  if (d.skipping) return false;
  // The last file, begun by the last magic line, must be whole, even when nothing came after
  // that line: a stream cut there lost the file.
  if (d.stored) return !d.failed;
  if (!file_complete(d)) {
    report_incomplete(d);
    return false;
  }
  return store_file(d) && !d.failed;
}

// The main loop over one stream; false after an error line.
bool decode_input(Decoder& d, StreamReader& in) {
  Line line;
  for (;;) {
    bool ok = true;
    if (d.in_block) {
      ok = finish_block(d, in);
    } else if (in.set_deadline(d.deadline), !in.line_ready()) {
      // Only a receiver has a deadline: the block due did not come in time.
      ok = block_due_failed(d, true);
    } else {
      bool too_long = false;
      std::size_t length = read_whole_line(in, line, too_long);
      if (length == 0) break;
      ok = handle_line(d, line, length, too_long);
    }
    if (!ok && !give_up_file(d)) return false;
  }
  return finish_stream(d);
}

}  // namespace

bool decode_stream(const char* path, const DecodeOptions& options) {
  // The folder is taken first, so that a missing one is reported whatever the stream is; once
  // the stream is open, the folder must let its names be looked up (search permission), as
  // entering it would. The process stays in its own folder.
  common::UniqueFd directory;
  if (options.directory != nullptr) {
    directory.reset(::open(options.directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.is_open()) {
      report_error(kCannotUseDirectory);
      return false;
    }
  }
  common::UniqueFd input(path ? ::open(path, O_RDONLY | O_CLOEXEC) : STDIN_FILENO);
  if (!input.is_open()) {
    report_error(kFileNotFound);
    return false;
  }
  if (directory.is_open() &&
      common::seams::system_calls.faccessat(directory.get(), ".", X_OK, AT_EACCESS) != 0) {
    report_error(kCannotUseDirectory);
    return false;
  }
  Decoder d;
  if (directory.is_open()) d.directory = directory.get();
  d.listing = options.listing;
  d.reply_fd = options.replies;
  if (receiving(d)) d.progress.reset(new (std::nothrow) Progress(STDERR_FILENO));
  d.timeout_ms = static_cast<std::int64_t>(options.timeout_seconds) * 1000;
  d.umask = ::umask(0);
  ::umask(d.umask);
  if (::fstat(input.get(), &d.input_identity) != 0) d.input_identity = {};
  // A directory opens but reads as nothing: it is no stream, not an empty one.
  if (S_ISDIR(d.input_identity.st_mode)) {
    report_error(kFileNotFound);
    return false;
  }
  // The buffers are large; keep them off the stack.
  std::unique_ptr<StreamReader> in(new (std::nothrow) StreamReader(input.get()));
  d.written.reset(new (std::nothrow) common::BufferedWriter(-1));
  if (!in || !in->allocated() || !d.written || !d.written->allocated()) {
    report_error(kOutOfMemory);
    return false;
  }
  if (decode_input(d, *in)) return true;
  keep_partial_file(d);
  return false;
}

}  // namespace quevencode
