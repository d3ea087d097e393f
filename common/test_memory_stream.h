// For tests: a C stream that gathers in memory what is written to it.
#ifndef COMMON_TEST_MEMORY_STREAM_H_
#define COMMON_TEST_MEMORY_STREAM_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace common {

class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&text_, &size_)) {}
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(text_);
  }
  // The stream writes into the buffer this object owns.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* stream() const { return stream_; }
  // Everything written so far.
  std::string text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

}  // namespace common

#endif  // COMMON_TEST_MEMORY_STREAM_H_
