#include "kintor/memory.h"

#include <sys/mman.h>

#include <utility>

namespace kintor {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
}

MappedFile MappedFile::map(int fd, size_t size) {
  MappedFile mapped;
  if (size == 0) return mapped;
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (base == MAP_FAILED) return mapped;
  mapped.data_ = static_cast<const char*>(base);
  mapped.size_ = size;
  return mapped;
}

}  // namespace kintor
