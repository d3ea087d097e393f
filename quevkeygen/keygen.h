// quevkeygen: one fresh 256-bit key from the kernel's random source, printed as hexadecimal.
#ifndef QUEVKEYGEN_KEYGEN_H_
#define QUEVKEYGEN_KEYGEN_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "common/program_info.h"

namespace quevkeygen {

inline constexpr std::size_t kKeyBytes = 32;

// A source of random bytes with the contract of getrandom(2): it stores up to `count` bytes and
// returns how many, or -1 with errno set. Tests pass their own to reach the failure paths.
using RandomRead = ssize_t (*)(void* buffer, std::size_t count, unsigned int flags);

// getrandom(2) on the kernel's CSPRNG.
ssize_t kernel_random(void* buffer, std::size_t count, unsigned int flags);

// Fills all `count` bytes of `buffer`, asking again after an interrupted call or a short read.
// Returns false, with errno set, when the source fails or stops delivering.
bool random_bytes(unsigned char* buffer, std::size_t count, RandomRead read = kernel_random);

// Writes two upper-case hexadecimal digits per byte, high nibble first, then a NUL. `text` must
// hold 2 * count + 1 characters. Returns `text`.
char* bytes_to_hex(char* text, const unsigned char* bytes, std::size_t count);

// What the command line asks for: a key, unless the only argument is "--help" or "--version",
// or the options cannot be used as they stand.
enum class Action { kKey, kHelp, kVersion, kBadUsage };

// How the key is given.
enum class KeyForm {
  kBanner,  // the five lines on standard output
  kRaw,     // --raw: the key line alone on standard output
  kFile,    // -o FILE: the key line alone in a new file, nothing on standard output
};

struct Options {
  Action action = Action::kKey;
  KeyForm form = KeyForm::kBanner;
  const char* file = nullptr;   // for kFile
  const char* error = nullptr;  // for kBadUsage: what is wrong
};

// Reads "-o FILE" (or "-oFILE") and "--raw" wherever they stand; every other argument is ignored,
// as it always was. Without FILE, with -o twice or with both options, the action is kBadUsage.
Options parse_command_line(int argc, char** argv);

// Writes the key line `line` into FILE, which must not exist: created never through a link and
// never over an existing file, with mode 0600, synced to disk with its folder. False, with errno
// set, on any failure, after which no file is left that this call created.
bool write_key_file(const char* file, const char* line);

// The whole program: the key in the form asked for, or one line on `streams.err` and no key at
// all when the random source or the output fails; or the help or the version. Returns the exit
// status.
int run(const Options& options, const common::Streams& streams, RandomRead read = kernel_random);

}  // namespace quevkeygen

#endif  // QUEVKEYGEN_KEYGEN_H_
