#include "quevencode/encoder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "common/path.h"
#include "quevencode/block_format.h"

namespace quevencode {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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

// Finds the size of an open file by seeking to its end; false for what has no size to find.
bool file_size(std::FILE* in, std::uint64_t& size) {
  struct stat st;
  if (::fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (fseeko(in, 0, SEEK_END) != 0) return false;
  off_t end = ftello(in);
  if (end < 0 || fseeko(in, 0, SEEK_SET) != 0) return false;
  size = static_cast<std::uint64_t>(end);
  return true;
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
  File in(std::fopen(path, "rb"));
  if (!in) {
    report_error(kFileNotFound);
    return false;
  }
  // Large reads: small blocks would otherwise cost one system call each.
  std::setvbuf(in.get(), e.read_buffer.get(), _IOFBF, kReadBufferSize);
  std::uint64_t size = 0;
  if (!file_size(in.get(), size)) {
    report_error(kCannotReadFile);
    return false;
  }
  const std::uint64_t block_size = e.settings.block_size;
  if (size / block_size + (size % block_size != 0) > UINT32_MAX) {
    report_error(kTooManyBlocks);
    return false;
  }
  // Blocks without their header would be lost on the reader's side: stop at once.
  if (std::fprintf(out, "#QUEVENCODER 1.0\n#FILENAME %s\n#SIZE %llu\n#ENCODE BASE64\n",
                   common::last_path_component(path), static_cast<unsigned long long>(size)) < 0) {
    report_error(kCannotWriteHeader);
    e.write_error_reported = true;
    return false;
  }

  bool ok = true;
  std::uint64_t full_blocks_left = size / block_size;
  std::uint64_t bytes_done = 0;
  std::uint32_t number = 1;
  for (;;) {
    std::size_t length = full_blocks_left > 0 ? e.settings.block_size : size - bytes_done;
    if (length == 0) break;
    // A file that shrank since its size was taken delivers fewer bytes: they are not sent, and
    // the reader, short of the announced size, knows the file is incomplete.
    if (std::fread(e.raw.get(), 1, length, in.get()) != length) {
      report_error(kCannotReadFile);
      return false;
    }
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
    if (full_blocks_left == 0) break;
    bytes_done += length;
    ++number;
    --full_blocks_left;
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
