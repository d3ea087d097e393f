#include "quevkeygen/keygen.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/maker.h"

namespace quevkeygen {

ssize_t kernel_random(void* buffer, std::size_t count, unsigned int flags) {
  return getrandom(buffer, count, flags);
}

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

char* bytes_to_hex(char* text, const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  text[2 * count] = '\0';
  return text;
}

int run(std::FILE* out, std::FILE* err, RandomRead read) {
  unsigned char key[kKeyBytes];
  if (!random_bytes(key, sizeof key, read)) {
    // A key made of anything but fresh random bytes must never be printed.
    std::fprintf(err, "quevkeygen: cannot get random bytes: %s\n", std::strerror(errno));
    explicit_bzero(key, sizeof key);
    return 1;
  }
  char text[2 * kKeyBytes + 1];
  bytes_to_hex(text, key, sizeof key);
  std::fprintf(out, "QuevKeyGen 1.1\n%s\n\nQuevKey:\n%s\n", common::kCopyrightLine, text);
  explicit_bzero(key, sizeof key);
  explicit_bzero(text, sizeof text);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "quevkeygen: cannot write the key: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace quevkeygen
