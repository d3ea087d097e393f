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

#include "common/file.h"
#include "common/path.h"
#include "quevencode/block_format.h"

namespace quevencode {
namespace {

std::string_view first_token(const char* line) {
  std::size_t start = std::strspn(line, token_delimiters);
  std::size_t length = std::strcspn(line + start, token_delimiters);
  return {line + start, length};
}

enum class Sent { kSent, kBodyFailed, kLineFailed };

// Writes one block: its block line, then its text in lines of line_length characters.
Sent send_block(Encoder& e, std::FILE* out, std::uint32_t number, std::size_t length) {
  std::uint32_t crc = block_crc32(e.raw.get(), length);
  std::array<char, 48> line;
  int n =
      std::snprintf(line.data(), line.size(), "#BLOCK %u %u %u\n", static_cast<unsigned>(number),
                    static_cast<unsigned>(length), static_cast<unsigned>(crc));
  if (std::fwrite(line.data(), 1, static_cast<std::size_t>(n), out) !=
      static_cast<std::size_t>(n)) {
    report_error(kCannotWriteHeader);
    e.write_error_reported = true;
    return Sent::kLineFailed;
  }
  const char* text = e.text.get();
  std::size_t text_length = base64_length(length);
  std::size_t step = e.settings.line_length;
  for (std::size_t pos = 0; pos < text_length; pos += step) {
    std::size_t count = std::min(step, text_length - pos);
    if (fwrite_unlocked(text + pos, 1, count, out) != count || putc_unlocked('\n', out) == EOF) {
      report_error(kCannotWriteData);
      e.write_error_reported = true;
      return Sent::kBodyFailed;
    }
  }
  return Sent::kSent;
}

// Opens an operand for reading and finds its size. Only a regular file has a size that tells
// what it holds; anything else (a directory, a FIFO, a device) is refused before anything is
// read from it, and a FIFO without a writer does not hold up the open. Null on success, else
// the error to report.
const ErrorLine* open_operand(const char* path, common::File& in, std::uint64_t& size) {
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return &kNotRegularFile;
  common::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) return &kFileNotFound;
  if (::fstat(fd.get(), &st) != 0) return &kCannotReadFile;
  if (!S_ISREG(st.st_mode)) return &kNotRegularFile;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return &kCannotReadFile;
  in.reset(::fdopen(fd.get(), "rb"));
  if (!in) return &kOutOfMemory;
  fd.release();
  size = static_cast<std::uint64_t>(st.st_size);
  return nullptr;
}

// Reads `length` bytes of the file. Fewer bytes mean the file shrank since its size was taken,
// or reading failed. Null on success, else the error to report.
const ErrorLine* read_block(std::FILE* in, unsigned char* bytes, std::size_t length) {
  if (std::fread(bytes, 1, length, in) == length) return nullptr;
  return std::ferror(in) ? &kCannotReadFile : &kSizeDoesNotMatch;
}

// After the bytes of its size, a file must be at its end; one byte more means it grew while it
// was read, or it is a file whose reported size says nothing of its content (as in /proc).
const ErrorLine* check_at_end(std::FILE* in) {
  if (std::fgetc(in) != EOF) return &kSizeDoesNotMatch;
  return std::ferror(in) ? &kCannotReadFile : nullptr;
}

}  // namespace

bool allocate_buffers(Encoder& e) {
  std::size_t size = e.settings.block_size;
  e.raw.reset(new (std::nothrow) unsigned char[size]);
  e.text.reset(new (std::nothrow) char[base64_length(size)]);
  e.read_buffer.reset(new (std::nothrow) char[kReadBufferSize]);
  if (!e.raw || !e.text || !e.read_buffer) {
    e.raw.reset();
    e.text.reset();
    e.read_buffer.reset();
    return false;
  }
  return true;
}

Reply read_reply(std::FILE* replies) {
  std::array<char, 80> line;
  while (std::fgets(line.data(), static_cast<int>(line.size()), replies) != nullptr) {
    std::string_view token = first_token(line.data());
    if (equals_ignoring_case(token, "ok")) return Reply::kOk;
    if (equals_ignoring_case(token, "abort")) return Reply::kAbort;
    if (equals_ignoring_case(token, "resend")) return Reply::kResend;
  }
  return Reply::kEnded;
}

bool encode_file(Encoder& e, std::FILE* out, const char* path, bool flow_control,
                 std::FILE* replies) {
  const char* name = common::last_path_component(path);
  if (holds_control_character(name)) {
    report_error(kControlCharacterInName);
    return false;
  }
  common::File in;
  std::uint64_t size = 0;
  if (const ErrorLine* error = open_operand(path, in, size)) {
    report_error(*error);
    return false;
  }
  // Large reads: small blocks would otherwise cost one system call each.
  std::setvbuf(in.get(), e.read_buffer.get(), _IOFBF, kReadBufferSize);
  const std::uint64_t block_size = e.settings.block_size;
  if (size / block_size + (size % block_size != 0) > UINT32_MAX) {
    report_error(kTooManyBlocks);
    return false;
  }

  // The header goes out only once the first block has been read (or the empty file found at its
  // end), so a file that fails there leaves nothing in the stream. A later failure withholds the
  // block it happens at: the blocks sent then fall short of the announced size, and the reader
  // can never take them for the whole file.
  auto write_header = [&] {
    if (std::fprintf(out, "#QUEVENCODER 1.0\n#FILENAME %s\n#SIZE %llu\n#ENCODE BASE64\n", name,
                     static_cast<unsigned long long>(size)) >= 0) {
      return true;
    }
    // Blocks without their header would be lost on the reader's side: stop at once.
    report_error(kCannotWriteHeader);
    e.write_error_reported = true;
    return false;
  };
  if (size == 0) {
    if (const ErrorLine* error = check_at_end(in.get())) {
      report_error(*error);
      return false;
    }
    return write_header();
  }

  bool ok = true;
  std::uint64_t bytes_done = 0;
  for (std::uint32_t number = 1; bytes_done < size; ++number) {
    std::size_t length = static_cast<std::size_t>(std::min(block_size, size - bytes_done));
    const ErrorLine* error = read_block(in.get(), e.raw.get(), length);
    if (error == nullptr && bytes_done + length == size) error = check_at_end(in.get());
    if (error != nullptr) {
      report_error(*error);
      return false;
    }
    if (bytes_done == 0 && !write_header()) return false;
    base64_encode(e.raw.get(), length, e.text.get());
    for (;;) {
      Sent sent = send_block(e, out, number, length);
      if (sent == Sent::kLineFailed) return false;
      if (sent == Sent::kBodyFailed) ok = false;
      if (!flow_control) break;
      if (std::fflush(out) != 0 && sent == Sent::kSent) {
        report_error(kCannotWriteData);
        e.write_error_reported = true;
        ok = false;
      }
      Reply reply = read_reply(replies);
      if (reply == Reply::kOk) break;
      if (reply == Reply::kAbort) return ok;
      // With no replies left the block can never be acknowledged: give the file up rather than
      // wait or send on.
      if (reply == Reply::kEnded) return false;
    }
    bytes_done += length;
  }
  return ok;
}

bool close_output(Encoder& e, std::FILE* out) {
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  if (std::fclose(out) != 0) ok = false;
  if (!ok && !e.write_error_reported) {
    report_error(kCannotWriteData);
    e.write_error_reported = true;
  }
  return ok;
}

}  // namespace quevencode
