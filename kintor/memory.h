// Memory for the arrays of a parameter set, from huge pages where the system has them: the one
// place that maps pages. The first touch of a fresh 4 KiB page costs more than the parsing of
// what it holds, so the arrays take their memory here, through the allocator of their vector.
#ifndef KINTOR_MEMORY_H_
#define KINTOR_MEMORY_H_

#include <cstddef>
#include <new>
#include <vector>

namespace kintor {

// A block of at least `bytes` bytes; throws std::bad_alloc when there is none. A block of 4 KiB
// to 1 MiB is cut from huge pages that a pool keeps for reuse, a larger one is a mapping of its
// own marked for huge pages, a smaller one comes from the heap.
void* allocate_block(std::size_t bytes);
// Gives back a block that allocate_block returned for the same `bytes`.
void free_block(void* block, std::size_t bytes) noexcept;

namespace seams {
// When set (only tests set it), asked before each block is allocated: true makes that
// allocation fail with std::bad_alloc, as when the system has no memory left.
extern bool (*block_allocation_fails)(std::size_t bytes);
}  // namespace seams

template <typename T>
struct BlockAllocator {
  using value_type = T;

  BlockAllocator() = default;
  template <typename U>
  BlockAllocator(const BlockAllocator<U>&) {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_block(count * sizeof(T)));
  }
  void deallocate(T* p, std::size_t count) noexcept { free_block(p, count * sizeof(T)); }

  template <typename U>
  bool operator==(const BlockAllocator<U>&) const {
    return true;
  }
};

// A std::vector whose memory comes from allocate_block.
template <typename T>
using BlockVector = std::vector<T, BlockAllocator<T>>;

}  // namespace kintor

#endif  // KINTOR_MEMORY_H_
