#include "kintor/memory.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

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

constexpr size_t kHugePage = size_t{2} << 20;
// Blocks from kSmallestPooled to kLargestPooled bytes, by powers of two, are cut from huge pages
// that a pool keeps; larger blocks are mappings of their own, smaller ones come from the heap.
// Every mapping costs a huge page zeroed at its first touch, which takes longer than copying the
// array that grows out of a block of the pool: so the pool's blocks go up to 1 MiB, and only the
// few largest arrays of a set are mappings.
constexpr size_t kSmallestPooled = size_t{4} << 10;
constexpr size_t kLargestPooled = size_t{1} << 20;
constexpr int kPoolSizes = 9;  // 4, 8, ... 1024 KiB
// The address space a larger block takes, so that its array grows in place, without a copy; its
// pages come only as they are touched.
constexpr size_t kReservation = size_t{256} << 20;
// Freed reservations the pool keeps, pages and all, for the arrays of the next set.
constexpr size_t kKeptReservations = 4;

// A mapping of `bytes` (a multiple of kHugePage) that begins on a huge page and is marked for
// huge pages; null where the system refuses. The extra page mapped to find the boundary is given
// back at once. `flags` are more mmap flags.
void* map_huge(size_t bytes, int flags = 0) {
  void* base = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(base, aligned - start);
  const size_t tail = kHugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint only
  return reinterpret_cast<void*>(aligned);
}

// Pooled blocks: each size has a list of free blocks, linked through their first bytes, and
// new ones are cut from the huge page at hand. The pages stay with the process for the next
// set; they are never more than the most that the sets held at one time.
class BlockPool {
 public:
  void* take(int size_class) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (void* block = free_[size_class]) {
      free_[size_class] = *static_cast<void**>(block);
      return block;
    }
    const size_t bytes = kSmallestPooled << size_class;
    if (left_ < bytes) {
      next_ = static_cast<char*>(map_huge(kHugePage));
      left_ = next_ == nullptr ? 0 : kHugePage;
      if (next_ == nullptr) return nullptr;
    }
    left_ -= bytes;
    next_ += bytes;
    return next_ - bytes;
  }
  void give(void* block, int size_class) {
    const std::lock_guard<std::mutex> lock(mutex_);
    *static_cast<void**>(block) = free_[size_class];
    free_[size_class] = block;
  }
  // A kept reservation, or null.
  void* take_reservation() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_count_ == 0 ? nullptr : kept_[--kept_count_];
  }
  // Keeps a freed reservation; false when enough are kept.
  bool keep_reservation(void* block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_count_ == kKeptReservations) return false;
    kept_[kept_count_++] = block;
    return true;
  }

 private:
  std::mutex mutex_;
  std::array<void*, kKeptReservations> kept_{};
  size_t kept_count_ = 0;
  std::array<void*, kPoolSizes> free_{};
  char* next_ = nullptr;
  size_t left_ = 0;
};

BlockPool& pool() {
  static BlockPool* const the_pool = new BlockPool;  // lives as long as the process
  return *the_pool;
}

int size_class(size_t bytes) {
  int c = 0;
  while ((kSmallestPooled << c) < bytes) ++c;
  return c;
}

}  // namespace

Block allocate_block(size_t bytes) {
  if (kHeapOnly) return {::operator new(bytes), bytes, Block::kHeap};
  if (bytes > kLargestPooled && bytes <= kReservation) {
    void* data = pool().take_reservation();
    if (data == nullptr) data = map_huge(kReservation, MAP_NORESERVE);
    if (data != nullptr) return {data, kReservation, Block::kMapped};
  }
  if (bytes > kLargestPooled) {
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (void* data = map_huge(rounded)) return {data, rounded, Block::kMapped};
  } else if (bytes >= kSmallestPooled) {
    const int c = size_class(bytes);
    if (void* data = pool().take(c)) return {data, kSmallestPooled << c, Block::kPooled};
  }
  return {::operator new(bytes), bytes, Block::kHeap};
}

void free_block(const Block& block) noexcept {
  if (block.data == nullptr) return;
  switch (block.kind) {
    case Block::kHeap:
      ::operator delete(block.data);
      return;
    case Block::kPooled:
      pool().give(block.data, size_class(block.bytes));
      return;
    case Block::kMapped:
      if (block.bytes == kReservation && pool().keep_reservation(block.data)) return;
      munmap(block.data, block.bytes);
      return;
  }
}

}  // namespace kintor
