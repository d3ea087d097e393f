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

// What the command line asks for: a key, whatever the arguments are, unless the only argument is
// "--help" or "--version".
enum class Action { kKey, kHelp, kVersion };

struct Options {
  Action action = Action::kKey;
};

Options parse_command_line(int argc, char** argv);

// The whole program: the five lines of a key on `streams.out`, or one line on `streams.err` and
// no key at all when the random source or the output fails; or the help or the version. Returns
// the exit status.
int run(const Options& options, const common::Streams& streams, RandomRead read = kernel_random);

}  // namespace quevkeygen

#endif  // QUEVKEYGEN_KEYGEN_H_
