#include "quevencode/encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/path.h"
#include "quevencode/base64.h"
#include "quevencode/block_format.h"
#include "quevencode/crc32.h"
#include "quevencode/stream_io.h"

namespace quevencode {
namespace {

std::string_view first_token(const char* line) {
  std::size_t start = std::strspn(line, token_delimiters);
  std::size_t length = std::strcspn(line + start, token_delimiters);
  return {line + start, length};
}

// Writes `value` in decimal at `p` and returns the position after it.
char* put_decimal(char* p, std::uint32_t value) {
  std::array<char, 10> digits;
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Reports a write to the stream that failed (202 for a block line or header that could not be
// written, 201 for anything else) and marks the run as having reported one: the one place that
// marks it.
void report_write_error(Encoder& e, const ErrorLine& error = kCannotWriteData) {
  report_error(error);
  e.write_error_reported = true;
}

enum class Sent { kSent, kBodyFailed, kLineFailed };

// Writes one block of `length` bytes at `raw` into the output buffer: its block line, then its
// text in lines of line_length characters.
Sent send_block(Encoder& e, const unsigned char* raw, std::uint32_t number, std::size_t length) {
  common::BufferedWriter& out = *e.output;
  // "#BLOCK " and four numbers of up to 10 digits, each followed by a blank or the LF.
  constexpr std::size_t kBlockLineRoom = 7 + 4 * 11;
  char* line = out.reserve(kBlockLineRoom);
  if (line == nullptr) {
    report_write_error(e, kCannotWriteHeader);
    return Sent::kLineFailed;
  }
  // Formatted by hand: one block line per block is the only formatting on the way.
  char* p = line;
  std::memcpy(p, "#BLOCK ", 7);
  p = put_decimal(p + 7, number);
  *p++ = ' ';
  p = put_decimal(p, static_cast<std::uint32_t>(length));
  *p++ = ' ';
  p = put_decimal(p, block_crc32(raw, length));
  // The line's own check, over its three numbers: a damaged digit would otherwise give a
  // sound block another number.
  std::uint32_t check = block_crc32(reinterpret_cast<unsigned char*>(line + 7),
                                    static_cast<std::size_t>(p - line - 7));
  *p++ = ' ';
  p = put_decimal(p, check);
  *p++ = '\n';
  out.commit(static_cast<std::size_t>(p - line));
  std::size_t line_length = e.settings.line_length;
  bool ok = false;
  if (char* body = out.reserve(base64_body_length(length, line_length))) {
    out.commit(encode_base64_body(raw, length, line_length, body));
    ok = true;
  } else if (!out.failed() && e.text) {
    // A body larger than the whole output buffer is made in the run's own room.
    ok = out.append(e.text.get(), encode_base64_body(raw, length, line_length, e.text.get()));
  }
  if (!ok) {
    report_write_error(e);
    return Sent::kBodyFailed;
  }
  return Sent::kSent;
}

// Opens an operand for reading and finds its size. Only a regular file has a size that tells
// what it holds; anything else (a directory, a FIFO, a device) is refused before anything is
// read from it, and a FIFO without a writer does not hold up the open. Null on success, else
// the error to report.
const ErrorLine* open_operand(const char* path, common::UniqueFd& in, std::uint64_t& size,
                              unsigned& mode) {
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return &kNotRegularFile;
  common::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) return &kFileNotFound;
  if (::fstat(fd.get(), &st) != 0) return &kCannotReadFile;
  if (!S_ISREG(st.st_mode)) return &kNotRegularFile;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return &kCannotReadFile;
  in = std::move(fd);
  size = static_cast<std::uint64_t>(st.st_size);
  mode = st.st_mode & 0777;
  return nullptr;
}

// Why fewer bytes than asked for came: the file shrank since its size was taken, or reading
// failed.
const ErrorLine* read_failure(const StreamReader& in) {
  return in.failed() ? &kCannotReadFile : &kSizeDoesNotMatch;
}

// After the bytes of its size, a file must be at its end; one byte more means it grew while it
// was read, or it is a file whose reported size says nothing of its content (as in /proc).
const ErrorLine* check_at_end(StreamReader& in) {
  if (in.fill()) return &kSizeDoesNotMatch;
  return in.failed() ? &kCannotReadFile : nullptr;
}

}  // namespace

bool allocate_buffers(Encoder& e) {
  std::size_t size = e.settings.block_size;
  std::size_t body = base64_body_length(size, e.settings.line_length);
  // Every block lies whole in the read buffer.
  e.input.reset(new (std::nothrow) StreamReader(-1, std::max(size, kReadBufferSize)));
  e.output.reset(new (std::nothrow) common::BufferedWriter(-1));
  // Only bodies larger than the output buffer need room of their own.
  if (body > common::BufferedWriter::kDefaultSize) e.text.reset(new (std::nothrow) char[body]);
  if (!e.input || !e.input->allocated() || !e.output || !e.output->allocated() ||
      (body > common::BufferedWriter::kDefaultSize && !e.text)) {
    e.input.reset();
    e.output.reset();
    e.text.reset();
    return false;
  }
  return true;
}

namespace {

// The reply a line holds, kEnded when its first word is none of the three. A second word of
// digits alone names a block; any other second word is no part of the reply ("ok please").
Reply parse_reply(const char* line) {
  Reply reply;
  std::string_view token = first_token(line);
  if (equals_ignoring_case(token, "ok")) {
    reply.kind = Reply::kOk;
  } else if (equals_ignoring_case(token, "abort")) {
    reply.kind = Reply::kAbort;
  } else if (equals_ignoring_case(token, "resend")) {
    reply.kind = Reply::kResend;
  } else {
    return reply;
  }
  std::string_view number = first_token(token.data() + token.size());
  std::uint64_t value = 0;
  bool digits = !number.empty() && number.size() <= 10;
  for (char c : number) {
    if (c < '0' || c > '9') digits = false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (digits && value <= UINT32_MAX) {
    reply.named = true;
    reply.number = static_cast<std::uint32_t>(value);
  }
  return reply;
}

}  // namespace

Reply ReplyReader::next(std::int64_t deadline_ms) {
  in_.set_deadline(deadline_ms);
  std::array<char, 80> line;
  bool direct = fileno(file_) >= 0;
  for (;;) {
    if (!direct) {
      if (std::fgets(line.data(), static_cast<int>(line.size()), file_) == nullptr) {
        return {Reply::kEnded};
      }
    } else if (!in_.line_ready()) {
      return {Reply::kTimedOut};
    } else if (in_.read_line(line) == 0) {
      return {Reply::kEnded};
    }
    Reply reply = parse_reply(line.data());
    if (reply.kind != Reply::kEnded) return reply;
  }
}

namespace {

enum class Outcome { kWhole, kAborted, kFailed };

// Writes the stream's header for the file `name` of `size` bytes and permission bits `mode`
// into the output buffer: the four lines every decoder reads, then the mode, which a decoder
// that does not know the keyword passes over.
bool write_header(Encoder& e, const char* name, std::uint64_t size, unsigned mode) {
  // The five lines, the name, a 64-bit number and four octal digits: a name is a single path
  // component.
  std::size_t room = std::strlen(name) + 96;
  if (char* header = e.output->reserve(room)) {
    int n = std::snprintf(
        header, room, "#QUEVENCODER 1.0\n#FILENAME %s\n#SIZE %llu\n#ENCODE BASE64\n#MODE %04o\n",
        name, static_cast<unsigned long long>(size), mode & 0777u);
    if (n > 0 && static_cast<std::size_t>(n) < room) {
      e.output->commit(static_cast<std::size_t>(n));
      return true;
    }
  }
  // Blocks without their header would be lost on the reader's side: stop at once.
  report_write_error(e, kCannotWriteHeader);
  return false;
}

// Takes the next `length` bytes of the input into `raw`; `last` says whether they end the file.
// The block stays where take() put it until the next read, through every resend. At the last
// block, a further read happens only when the file goes on, and then the block is not sent.
// Null on success, else the error to report.
const ErrorLine* take_block(StreamReader& in, std::size_t length, bool last,
                            const unsigned char*& raw) {
  raw = in.take(length);
  if (raw == nullptr) return read_failure(in);
  return last ? check_at_end(in) : nullptr;
}

// How the blocks of one file reach the reader.
struct Delivery {
  Encoder& e;
  std::FILE* out;  // the stream, flushed before each wait for a reply
  bool flow_control;
  bool ok = true;  // false once a block's body could not be written
};

// Waits for the reply to block `number` until `deadline`: a reply that names another block is
// late or misplaced and is passed over.
Reply await_reply(Delivery& d, std::uint32_t number, std::int64_t deadline) {
  for (;;) {
    Reply reply = d.e.replies->next(deadline);
    if (reply.kind == Reply::kAbort || !reply.named || reply.number == number) return reply;
  }
}

// Sends one block, and with flow control again on each "resend" and after each wait without a
// reply, until the reader takes it. Returns kWhole once the block has gone through, else how
// the file ends.
Outcome deliver_block(Delivery& d, const unsigned char* raw, std::uint32_t number,
                      std::size_t length) {
  for (unsigned sends = 1;; ++sends) {
    Sent sent = send_block(d.e, raw, number, length);
    if (sent == Sent::kLineFailed) return Outcome::kFailed;
    if (sent == Sent::kBodyFailed) d.ok = false;
    if (!d.flow_control) return Outcome::kWhole;
    // The reader answers what it has seen: the whole block is on its way before the wait.
    if ((!d.e.output->flush() || std::fflush(d.out) != 0) && sent == Sent::kSent) {
      report_write_error(d.e);
      d.ok = false;
    }
    std::int64_t wait = static_cast<std::int64_t>(d.e.settings.timeout_seconds) * 1000;
    Reply reply = await_reply(d, number, monotonic_ms() + wait);
    if (reply.kind == Reply::kOk) return Outcome::kWhole;
    if (reply.kind == Reply::kAbort) {
      // The file did not arrive: the reader's receiver gives a file up only after its own
      // tries, or when it cannot store it.
      report_error(kReaderGaveUp);
      return Outcome::kAborted;
    }
    // With no replies left the block can never be acknowledged, nor any block of a later
    // file: give the run up rather than wait or send on.
    if (reply.kind == Reply::kEnded) {
      report_error(kRepliesEnded);
      d.e.run_stopped = true;
      return Outcome::kFailed;
    }
    if (sends == kMaxSends) {
      report_error(kNotAcknowledged, number);
      d.e.run_stopped = true;
      return Outcome::kFailed;
    }
  }
}

// What the header tells of a file.
struct FileInfo {
  const char* name;
  std::uint64_t size;
  unsigned mode;  // permission bits
};

// One file sent with a window of blocks in flight: blocks [base, next) are sent and wait for
// their replies. Only their CRCs and lengths are kept: a block sent again is read again from the
// file, which must give the same bytes.
struct Window {
  Window(Encoder& encoder, std::FILE* stream, const FileInfo& info, int file_fd)
      : e(encoder), out(stream), file(info), fd(file_fd) {}
  Encoder& e;
  std::FILE* out;
  const FileInfo& file;
  int fd;                           // the file, read again from a block's offset on a resend
  std::uint32_t count = 0;          // the blocks of the file
  std::uint32_t base = 1;           // the oldest block not acknowledged
  std::uint32_t next = 1;           // the next block to send
  std::uint32_t sent_most = 0;      // the highest block sent so far
  unsigned base_sends = 0;          // the times block `base` was sent
  std::vector<std::uint32_t> crcs;  // of the blocks sent, by number modulo the window
  std::int64_t deadline = -1;       // for a reply that moves the window on
  bool ok = true;                   // false once a block's body could not be written
};

std::uint64_t block_offset(const Window& w, std::uint32_t number) {
  return static_cast<std::uint64_t>(number - 1) * w.e.settings.block_size;
}

// Reads block `w.next` and sends it. False after the error line that gives the file up (or,
// for block `base` sent kMaxSends times, the run).
bool send_next(Window& w) {
  std::uint64_t offset = block_offset(w, w.next);
  std::size_t length = static_cast<std::size_t>(
      std::min<std::uint64_t>(w.e.settings.block_size, w.file.size - offset));
  const unsigned char* raw = nullptr;
  const ErrorLine* error = take_block(*w.e.input, length, w.next == w.count, raw);
  std::uint32_t crc = error == nullptr ? block_crc32(raw, length) : 0;
  std::uint32_t& kept = w.crcs[w.next % w.crcs.size()];
  // A block read again must be the block sent before: the file changed meanwhile.
  if (error == nullptr && w.next <= w.sent_most && crc != kept) error = &kFileChanged;
  if (error == nullptr && w.next == w.base && w.base_sends == kMaxSends) {
    report_error(kNotAcknowledged, w.base);
    w.e.run_stopped = true;
    return false;
  }
  if (error != nullptr) {
    report_error(*error);
    return false;
  }
  if (w.sent_most == 0 && !write_header(w.e, w.file.name, w.file.size, w.file.mode)) return false;
  Sent sent = send_block(w.e, raw, w.next, length);
  if (sent == Sent::kLineFailed) return false;
  if (sent == Sent::kBodyFailed) w.ok = false;
  kept = crc;
  if (w.next == w.base) ++w.base_sends;
  w.sent_most = std::max(w.sent_most, w.next);
  ++w.next;
  return true;
}

// Sends block `number` and those after it again: they are read again from the file.
bool go_back(Window& w, std::uint32_t number) {
  w.next = number;
  w.deadline = -1;
  if (::lseek(w.fd, static_cast<off_t>(block_offset(w, number)), SEEK_SET) < 0) {
    report_error(kCannotReadFile);
    return false;
  }
  w.e.input->attach(w.fd);
  return true;
}

// Takes the blocks before `number` as acknowledged.
void move_on(Window& w, std::uint32_t number) {
  if (number <= w.base) return;
  w.base = number;
  w.base_sends = w.next > w.base ? 1 : 0;
  w.deadline = -1;
  if (w.e.progress) {
    w.e.progress->update(std::min(block_offset(w, number), w.file.size));
  }
}

// Acts on one reply. Replies are taken in order: "ok N" acknowledges block N and those before
// it, "resend N" those before N and sends N and what follows it again; without a number they
// stand for the oldest block waiting. A number outside the window is late or misplaced and is
// passed over. False when the file ends here, with its outcome in `outcome`.
bool take_reply(Window& w, const Reply& reply, Outcome& outcome) {
  outcome = Outcome::kFailed;
  bool in_window = !reply.named || (reply.number >= w.base && reply.number < w.next);
  switch (reply.kind) {
    case Reply::kOk:
      if (in_window) move_on(w, reply.named ? reply.number + 1 : w.base + 1);
      return true;
    case Reply::kResend:
      if (!in_window) return true;
      move_on(w, reply.named ? reply.number : w.base);
      return go_back(w, w.base);
    case Reply::kTimedOut:
      return go_back(w, w.base);
    case Reply::kAbort:
      report_error(kReaderGaveUp);
      outcome = Outcome::kAborted;
      return false;
    case Reply::kEnded:
      report_error(kRepliesEnded);
      w.e.run_stopped = true;
      return false;
  }
  return false;
}

// Sends the file with up to `window` blocks in flight before a reply is awaited.
Outcome send_windowed(Encoder& e, std::FILE* out, const FileInfo& file, int fd, unsigned window) {
  Window w{e, out, file, fd};
  const std::uint64_t block_size = e.settings.block_size;
  w.count = static_cast<std::uint32_t>(file.size / block_size + (file.size % block_size != 0));
  w.crcs.assign(window, 0);
  const std::int64_t wait = static_cast<std::int64_t>(e.settings.timeout_seconds) * 1000;
  while (w.base <= w.count) {
    while (w.next <= w.count && w.next - w.base < window) {
      if (!send_next(w)) return Outcome::kFailed;
    }
    // The reader answers what it has seen: the blocks are on their way before the wait.
    if ((!e.output->flush() || std::fflush(out) != 0) && w.ok) {
      report_write_error(e);
      w.ok = false;
    }
    if (w.deadline < 0) w.deadline = monotonic_ms() + wait;
    Outcome outcome;
    if (!take_reply(w, e.replies->next(w.deadline), outcome)) return outcome;
  }
  return w.ok ? Outcome::kWhole : Outcome::kFailed;
}

// Sends the file attached to the encoder's input as the stream of `file`.
Outcome send_file(Encoder& e, std::FILE* out, const FileInfo& file, bool flow_control) {
  const char* name = file.name;
  const std::uint64_t size = file.size;
  // The header goes out only once the first block has been read (or the empty file found at its
  // end), so a file that fails there leaves nothing in the stream. A later failure withholds the
  // block it happens at: the blocks sent then fall short of the announced size, and the reader
  // can never take them for the whole file.
  StreamReader& in = *e.input;
  if (size == 0) {
    if (const ErrorLine* error = check_at_end(in)) {
      report_error(*error);
      return Outcome::kFailed;
    }
    return write_header(e, name, size, file.mode) ? Outcome::kWhole : Outcome::kFailed;
  }

  const std::uint64_t block_size = e.settings.block_size;
  Delivery delivery{e, out, flow_control};
  std::uint64_t bytes_done = 0;
  for (std::uint32_t number = 1; bytes_done < size; ++number) {
    std::size_t length = static_cast<std::size_t>(std::min(block_size, size - bytes_done));
    const unsigned char* raw = nullptr;
    if (const ErrorLine* error = take_block(in, length, bytes_done + length == size, raw)) {
      report_error(*error);
      return Outcome::kFailed;
    }
    if (bytes_done == 0 && !write_header(e, name, size, file.mode)) return Outcome::kFailed;
    if (Outcome o = deliver_block(delivery, raw, number, length); o != Outcome::kWhole) return o;
    bytes_done += length;
    if (e.progress) e.progress->update(bytes_done);
  }
  return delivery.ok ? Outcome::kWhole : Outcome::kFailed;
}

}  // namespace

bool encode_file(Encoder& e, std::FILE* out, const char* path, bool flow_control,
                 std::FILE* replies) {
  const char* name = common::last_path_component(path);
  if (holds_control_character(name)) {
    report_error(kControlCharacterInName);
    return false;
  }
  if (e.sent_names.count(name) != 0) {
    report_error(kNameAlreadySent);
    return false;
  }
  common::UniqueFd in;
  std::uint64_t size = 0;
  unsigned mode = 0;
  if (const ErrorLine* error = open_operand(path, in, size, mode)) {
    report_error(*error);
    return false;
  }
  const std::uint64_t block_size = e.settings.block_size;
  if (size / block_size + (size % block_size != 0) > UINT32_MAX) {
    report_error(kTooManyBlocks);
    return false;
  }
  e.input->attach(in.get());
  // Straight to the stream's descriptor where it has one, past its own buffer, which is emptied
  // first so that nothing written before is overtaken.
  int fd = fileno(out);
  if (fd >= 0 && std::fflush(out) == 0) {
    e.output->attach(fd);
  } else {
    e.output->attach(out);
  }
  if (flow_control && (!e.replies || e.replies->file() != replies)) {
    e.replies.reset(new (std::nothrow) ReplyReader(replies));
    if (!e.replies || !e.replies->allocated()) {
      e.replies.reset();
      report_error(kOutOfMemory);
      e.run_stopped = true;
      return false;
    }
  }
  if (flow_control && !e.progress) e.progress.reset(new (std::nothrow) Progress(STDERR_FILENO));
  if (flow_control && e.progress) e.progress->start(name, size);
  FileInfo info{name, size, mode};
  // The window's first send of the header happens with its first block, as without it.
  Outcome outcome = flow_control && e.settings.window > 1 && size > 0
                        ? send_windowed(e, out, info, in.get(), e.settings.window)
                        : send_file(e, out, info, flow_control);
  if (e.progress) e.progress->clear();
  bool ok = outcome == Outcome::kWhole;
  // What the output buffer holds goes out on every way out, so that the blocks sent so far
  // reach the stream before its next file or its close.
  if (!e.output->flush()) {
    if (!e.write_error_reported) report_write_error(e);
    ok = false;
  }
  // A file given up may be sent again; one sent whole may not.
  if (ok && outcome == Outcome::kWhole) e.sent_names.insert(name);
  return ok;
}

bool close_output(Encoder& e, std::FILE* out) {
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  if (std::fclose(out) != 0) ok = false;
  if (!ok && !e.write_error_reported) report_write_error(e);
  return ok;
}

}  // namespace quevencode
