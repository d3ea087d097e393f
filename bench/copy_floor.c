/* The least that any merge of parameter files must do, for the benchmarks to compare with: start
 * as a process, read every input, and write as many bytes to the output through a temporary file
 * that is renamed into place. It parses nothing: it copies the inputs one after the other.
 *
 *   copy_floor OUTPUT INPUT...
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1 << 16];

static int flush_to(int fd, size_t* used) {
  size_t done = 0;
  while (done < *used) {
    ssize_t n = write(fd, buffer + done, *used - done);
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  *used = 0;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: copy_floor OUTPUT INPUT...\n");
    return 2;
  }
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.XXXXXX", argv[1]);
  int out = mkstemp(temp);
  if (out < 0) return 1;
  size_t used = 0;
  for (int i = 2; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) return 1;
    const char* text =
        mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (text == MAP_FAILED) return 1;
    /* Byte by byte, as a parser would look at each byte once. */
    for (off_t k = 0; k < info.st_size; ++k) {
      buffer[used++] = text[k];
      if (used == sizeof buffer && flush_to(out, &used) != 0) return 1;
    }
    munmap((void*)text, (size_t)info.st_size);
    close(fd);
  }
  if (flush_to(out, &used) != 0 || close(out) != 0 || rename(temp, argv[1]) != 0) return 1;
  return 0;
}
