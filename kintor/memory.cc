#include "kintor/memory.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <new>

// Under AddressSanitizer the pool marks the memory no block may touch: the free blocks, the part
// of a huge page not yet cut, and the bytes of a block past those asked for, so that the
// sanitizer sees a read past the end of an array or of a freed one as it does on the heap.
#if defined(__SANITIZE_ADDRESS__)
#define KINTOR_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KINTOR_POISON 1
#endif
#endif
#ifdef KINTOR_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace kintor {

namespace seams {
bool (*block_allocation_fails)(std::size_t bytes) = nullptr;
}  // namespace seams

namespace {

#ifdef KINTOR_POISON
void poison(const void* begin, std::size_t bytes) {
  ASAN_POISON_MEMORY_REGION(begin, bytes);
}
void unpoison(const void* begin, std::size_t bytes) {
  ASAN_UNPOISON_MEMORY_REGION(begin, bytes);
}
#else
void poison(const void*, std::size_t) {}
void unpoison(const void*, std::size_t) {}
#endif

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from kSmallestPooled to kLargestPooled bytes, by powers of two, are cut from huge pages
// that the pool keeps; larger blocks are mappings of their own, smaller ones come from the heap.
constexpr std::size_t kSmallestPooled = std::size_t{4} << 10;
constexpr std::size_t kLargestPooled = std::size_t{1} << 20;
constexpr int kPoolSizes = 9;  // 4, 8, ... 1024 KiB

enum class Kind { kHeap, kPooled, kMapped };

Kind kind_of(std::size_t bytes) {
  if (bytes < kSmallestPooled) return Kind::kHeap;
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
  poison(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<void*>(aligned);
}

// Pooled blocks: each size has a list of free blocks, linked through their first bytes, and new
// ones are cut from the huge page at hand. The pages stay with the process for the next set.
class BlockPool {
 public:
  // A block of the size class for `bytes`, of which only those bytes may be touched.
  void* take(int size_class, std::size_t bytes) {
    void* block = free_[size_class];
    if (block != nullptr) {
      unpoison(block, sizeof(void*));
      free_[size_class] = *static_cast<void**>(block);
    } else {
      block = cut(kSmallestPooled << size_class);
    }
    unpoison(block, bytes);
    return block;
  }
  void give(void* block, int size_class) {
    poison(block, kSmallestPooled << size_class);
    unpoison(block, sizeof(void*));
    *static_cast<void**>(block) = free_[size_class];
    poison(block, sizeof(void*));
    free_[size_class] = block;
  }

 private:
  void* cut(std::size_t bytes) {
    if (left_ < bytes) {
      next_ = static_cast<char*>(map_huge(kHugePage));
      left_ = next_ == nullptr ? 0 : kHugePage;
      if (next_ == nullptr) throw std::bad_alloc();
    }
    left_ -= bytes;
    next_ += bytes;
    return next_ - bytes;
  }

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
  if (seams::block_allocation_fails != nullptr && seams::block_allocation_fails(bytes)) {
    throw std::bad_alloc();
  }
  switch (kind_of(bytes)) {
    case Kind::kHeap:
      return ::operator new(bytes);
    case Kind::kPooled:
      return pool().take(size_class(bytes), bytes);
    case Kind::kMapped:
      break;
  }
  if (void* data = map_huge(rounded_to_huge_pages(bytes))) {
    unpoison(data, bytes);
    return data;
  }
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
      // The pages go back to the system, and with them their marks.
      unpoison(block, rounded_to_huge_pages(bytes));
      munmap(block, rounded_to_huge_pages(bytes));
      return;
  }
}

}  // namespace kintor
