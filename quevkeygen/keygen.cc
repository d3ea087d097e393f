/*
 * Turns 32 random bytes into a line of 64 hexadecimal digits and gives it out on a stream or in a
 * new file. parse_command_line() reduces the arguments to an Options, and run() acts on it: help,
 * version and usage errors end there, while a key goes through make_key(), which fills, encodes
 * and wipes the buffers around give_key(). The random source is handed down as a function pointer.
 * Failures come up as false with errno set, and the messages are built from that errno, so nothing
 * may disturb it on the way.
 */
#include "quevkeygen/keygen.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/maker.h"

namespace quevkeygen {
namespace {

// Changes the caller's options and returns a copy of them. Only the pointer `error` is kept, so
// the text must outlive the Options; the callers pass string literals.
Options bad_usage(Options& options, const char* error) {
  options.action = Action::kBadUsage;
  options.error = error;
  return options;
}

}  // namespace

ssize_t kernel_random(void* buffer, std::size_t count, unsigned int flags) {
  return getrandom(buffer, count, flags);
}

bool random_bytes(unsigned char* buffer, std::size_t count, RandomRead read) {
  std::size_t filled = 0;
  while (filled < count) {
    // A short read moves the start along: if 20 of 32 bytes arrive, the next call asks for 12 at
    // offset 20.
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

char* bytes_to_hex(char* text, const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    // The byte 0xA7 gives 'A' from its high nibble and '7' from its low one.
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  text[2 * count] = '\0';
  return text;
}

Options parse_command_line(int argc, char** argv) {
  Options options;
  // Both words count only as the sole argument. In "--help --raw" the first is ignored by the loop
  // below and a raw key is made.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) options.action = Action::kHelp;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) options.action = Action::kVersion;
  if (options.action != Action::kKey) return options;
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    const char* file = nullptr;
    if (std::strcmp(argv[i], "--raw") == 0) {
      raw = true;
    } else if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 == argc) return bad_usage(options, "option -o needs a FILE");
      // The argument after -o is taken whatever it looks like, so "-o --raw" names a file "--raw"
      // and doesn't set raw.
      file = argv[++i];
    } else if (std::strncmp(argv[i], "-o", 2) == 0) {
      // The bare "-o" was matched above, so at least one character follows here and the name isn't
      // empty.
      file = argv[i] + 2;
    }
    if (file == nullptr) continue;
    if (options.file != nullptr) return bad_usage(options, "only one -o FILE may be given");
    options.file = file;
  }
  // Checked after the loop so that the order of the two options makes no difference.
  if (raw && options.file != nullptr) {
    return bad_usage(options, "--raw and -o FILE cannot be used together");
  }
  options.form = options.file != nullptr ? KeyForm::kFile : raw ? KeyForm::kRaw : KeyForm::kBanner;
  return options;
}

bool write_key_file(const char* file, const char* line) {
  // O_EXCL never opens an existing file and, with O_CREAT, never follows a symbolic link.
  common::UniqueFd fd(
      ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  // Leaves before the unlink() below: when the open fails because the file exists, that file isn't
  // this call's to remove.
  if (!fd.is_open()) return false;
  // The umask may only have taken bits away; the key file is the owner's to read and write.
  bool ok = ::fchmod(fd.get(), 0600) == 0 && common::write_all(fd.get(), line, std::strlen(line)) &&
            ::fsync(fd.get()) == 0;
  // close() stands first so that it runs even after an earlier step failed; its own failure also
  // counts against the file.
  ok = fd.close() && ok;
  if (!ok) {
    // unlink() may overwrite errno, and the caller needs the reason for the first failure.
    const int saved = errno;
    ::unlink(file);
    errno = saved;
    return false;
  }
  // The file's name is on disk once its folder is synced too.
  std::string folder = file;
  const std::size_t slash = folder.rfind('/');
  // The slash is kept so that a file in the root works: "/key" gives "/", "keys/a" gives "keys/",
  // and a plain "a" gives ".".
  folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) ::fsync(dir.get());
  return true;
}

namespace {

// The version shown above every key and by --version.
constexpr char kProgramVersion[] = "1.1";

constexpr common::HelpText kHelp = {
    "Usage: quevkeygen [--raw | -o FILE]\n"
    "Print a fresh 256-bit random key from the kernel's random source: the program's\n"
    "name and version, a copyright line, an empty line, \"QuevKey:\" and the key as\n"
    "64 upper-case hexadecimal digits.\n",
    "  -o FILE         write the key line alone into FILE, a new file of mode 0600\n"
    "                  (never an existing file, never through a link), synced to\n"
    "                  disk; nothing is printed\n"
    "      --raw       print the key line alone\n",
    "--help and --version are options only as the one argument; any other arguments\n"
    "are ignored. The exit status is 1, with no key, when the random source or the\n"
    "output fails, when FILE exists, or when -o lacks its FILE, is given twice or\n"
    "comes with --raw.\n",
};

// Gives the key line `line` ("KEY\n") as `options` ask. Returns the exit status.
int give_key(const Options& options, const common::Streams& streams, const char* line) {
  if (options.form == KeyForm::kFile) {
    if (write_key_file(options.file, line)) return 0;
    // Relies on errno as write_key_file() left it, to tell a file that was already there from
    // other failures.
    if (errno == EEXIST) {
      std::fprintf(streams.err, "quevkeygen: %s: exists already; a key file is never replaced\n",
                   options.file);
    } else {
      std::fprintf(streams.err, "quevkeygen: cannot write the key to %s: %s\n", options.file,
                   std::strerror(errno));
    }
    return 1;
  }
  if (options.form == KeyForm::kBanner) {
    std::fprintf(streams.out, "QuevKeyGen %s\n%s\n\nQuevKey:\n", kProgramVersion,
                 common::kCopyrightLine);
  }
  std::fputs(line, streams.out);
  // The stream may hold the text in its buffer, so a full disk can show only at the flush;
  // ferror() catches an error from the earlier writes.
  if (std::fflush(streams.out) != 0 || std::ferror(streams.out)) {
    std::fprintf(streams.err, "quevkeygen: cannot write the key: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

int make_key(const Options& options, const common::Streams& streams, RandomRead read) {
  unsigned char key[kKeyBytes];
  if (!random_bytes(key, sizeof key, read)) {
    // A key made of anything but fresh random bytes must never be given out.
    std::fprintf(streams.err, "quevkeygen: cannot get random bytes: %s\n", std::strerror(errno));
    // explicit_bzero() is used because a plain memset() of a buffer that isn't read again may be
    // optimised away.
    explicit_bzero(key, sizeof key);
    return 1;
  }
  // The key line: the digits and a newline.
  char line[2 * kKeyBytes + 2];
  bytes_to_hex(line, key, sizeof key);
  // The newline replaces the NUL that bytes_to_hex() put at index 64, and a new NUL goes to index
  // 65, the last of the 66 characters.
  line[2 * kKeyBytes] = '\n';
  line[2 * kKeyBytes + 1] = '\0';
  explicit_bzero(key, sizeof key);
  const int status = give_key(options, streams, line);
  // The digits are as secret as the key, so they are wiped whether or not give_key() succeeded;
  // its status is held until then.
  explicit_bzero(line, sizeof line);
  return status;
}

}  // namespace

int run(const Options& options, const common::Streams& streams, RandomRead read) {
  switch (options.action) {
    case Action::kHelp:
      return common::print_help(streams, "quevkeygen", kHelp);
    case Action::kVersion:
      return common::print_version(streams, "quevkeygen", kProgramVersion);
    case Action::kBadUsage:
      std::fprintf(streams.err, "quevkeygen: %s (see quevkeygen --help)\n", options.error);
      return 1;
    case Action::kKey:
      break;
  }
  return make_key(options, streams, read);
}

}  // namespace quevkeygen
