#include "kintor/memory.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <new>

namespace kintor {
namespace {

// Under AddressSanitizer every block comes from the heap, where the sanitizer sees a read past
// the end of an array; it cannot see one inside a pooled block or a mapping.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from kSmallestPooled to kLargestPooled bytes, by powers of two, are cut from huge pages
// that the pool keeps; larger blocks are mappings of their own, smaller ones come from the heap.
constexpr std::size_t kSmallestPooled = std::size_t{4} << 10;
constexpr std::size_t kLargestPooled = std::size_t{1} << 20;
constexpr int kPoolSizes = 9;  // 4, 8, ... 1024 KiB

enum class Kind { kHeap, kPooled, kMapped };

Kind kind_of(std::size_t bytes) {
  if (kHeapOnly || bytes < kSmallestPooled) return Kind::kHeap;
  return bytes <= kLargestPooled ? Kind::kPooled : Kind::kMapped;
}

std::size_t rounded_to_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

int size_class(std::size_t bytes) {
  int c = 0;
  while ((kSmallestPooled << c) < bytes) ++c;
  return c;
}

// A mapping of `bytes` (a multiple of kHugePage) that begins on a huge page and is marked for
// huge pages; null where the system refuses. The extra page mapped to find the boundary is given
// back at once.
void* map_huge(std::size_t bytes) {
  void* base =
      mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(base, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint only
  return reinterpret_cast<void*>(aligned);
}

// Pooled blocks: each size has a list of free blocks, linked through their first bytes, and new
// ones are cut from the huge page at hand. The pages stay with the process for the next set.
class BlockPool {
 public:
  void* take(int size_class) {
    if (void* block = free_[size_class]) {
      free_[size_class] = *static_cast<void**>(block);
      return block;
    }
    const std::size_t bytes = kSmallestPooled << size_class;
    if (left_ < bytes) {
      next_ = static_cast<char*>(map_huge(kHugePage));
      left_ = next_ == nullptr ? 0 : kHugePage;
      if (next_ == nullptr) throw std::bad_alloc();
    }
    left_ -= bytes;
    next_ += bytes;
    return next_ - bytes;
  }
  void give(void* block, int size_class) {
    *static_cast<void**>(block) = free_[size_class];
    free_[size_class] = block;
  }

 private:
  std::array<void*, kPoolSizes> free_{};
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

BlockPool& pool() {
  static BlockPool* const the_pool = new BlockPool;  // lives as long as the process
  return *the_pool;
}

}  // namespace

void* allocate_block(std::size_t bytes) {
  switch (kind_of(bytes)) {
    case Kind::kHeap:
      return ::operator new(bytes);
    case Kind::kPooled:
      return pool().take(size_class(bytes));
    case Kind::kMapped:
      break;
  }
  if (void* data = map_huge(rounded_to_huge_pages(bytes))) return data;
  throw std::bad_alloc();
}

void free_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  switch (kind_of(bytes)) {
    case Kind::kHeap:
      ::operator delete(block);
      return;
    case Kind::kPooled:
      pool().give(block, size_class(bytes));
      return;
    case Kind::kMapped:
      munmap(block, rounded_to_huge_pages(bytes));
      return;
  }
}

}  // namespace kintor
