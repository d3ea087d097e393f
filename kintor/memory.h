// Memory that comes from the system rather than the heap: the one place that maps pages.
#ifndef KINTOR_MEMORY_H_
#define KINTOR_MEMORY_H_

#include <cstddef>
#include <string_view>

namespace kintor {

// A private, read-only mapping of a whole regular file, unmapped when its owner goes. The pages
// come from the page cache as they are, where a copy would cost a fresh page of memory for each.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  // Maps the first `size` bytes of the file open at `fd`; an empty mapping where the system
  // refuses, and the caller reads the file instead.
  static MappedFile map(int fd, size_t size);

  bool empty() const { return size_ == 0; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kintor

#endif  // KINTOR_MEMORY_H_
