/*
 * Prints a fresh random key as hexadecimal text and tells of failure through the exit status. The
 * parsed action decides between help, version and key; only the key path touches the random
 * source, which the caller passes in as a function. The key lives in two local buffers, raw and as
 * text, and both are wiped before the output is checked.
 */
#include "quevkeygen/keygen.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/maker.h"

namespace quevkeygen {

ssize_t kernel_random(void* buffer, std::size_t count, unsigned int flags) {
  return getrandom(buffer, count, flags);
}

// A source may deliver less than asked: if 20 of 32 bytes arrive, the next call asks for 12 at
// offset 20. On false the buffer may be partly filled, and errno holds the reason.
bool random_bytes(unsigned char* buffer, std::size_t count, RandomRead read) {
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = read(buffer + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      // A source that makes no progress would otherwise keep us here for ever.
      errno = EIO;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// Needs room for 2 * count + 1 characters. The high half of each byte comes first, so 0xA7 becomes
// "A7".
char* bytes_to_hex(char* text, const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  text[2 * count] = '\0';
  return text;
}

Options parse_command_line(int argc, char** argv) {
  Options options;
  // An option counts only as the sole argument; anything else leaves the default action in place.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) options.action = Action::kHelp;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) options.action = Action::kVersion;
  return options;
}

namespace {

// The version shown above every key and by --version.
constexpr char kProgramVersion[] = "1.1";

constexpr common::HelpText kHelp = {
    "Usage: quevkeygen\n"
    "Print a fresh 256-bit random key from the kernel's random source: the program's\n"
    "name and version, a copyright line, an empty line, \"QuevKey:\" and the key as\n"
    "64 upper-case hexadecimal digits.\n",
    "",
    "--help and --version are options only as the one argument; any other arguments\n"
    "are ignored. The exit status is 1, with no key, when the random source or the\n"
    "output fails.\n",
};

int print_key(std::FILE* out, std::FILE* err, RandomRead read) {
  unsigned char key[kKeyBytes];
  if (!random_bytes(key, sizeof key, read)) {
    // A key made of anything but fresh random bytes must never be printed.
    std::fprintf(err, "quevkeygen: cannot get random bytes: %s\n", std::strerror(errno));
    // A failure partway can leave random bytes already delivered in the buffer.
    explicit_bzero(key, sizeof key);
    return 1;
  }
  char text[2 * kKeyBytes + 1];
  bytes_to_hex(text, key, sizeof key);
  std::fprintf(out, "QuevKeyGen %s\n%s\n\nQuevKey:\n%s\n", kProgramVersion, common::kCopyrightLine,
               text);
  // A plain memset of buffers not read again could be optimized away; explicit_bzero is not.
  explicit_bzero(key, sizeof key);
  explicit_bzero(text, sizeof text);
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "quevkeygen: cannot write the key: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int run(const Options& options, const common::Streams& streams, RandomRead read) {
  switch (options.action) {
    case Action::kHelp:
      return common::print_help(streams, "quevkeygen", kHelp);
    case Action::kVersion:
      return common::print_version(streams, "quevkeygen", kProgramVersion);
    case Action::kKey:
      break;
  }
  return print_key(streams.out, streams.err, read);
}

}  // namespace quevkeygen
