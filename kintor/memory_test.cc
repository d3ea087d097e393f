// The set's block allocator: blocks of each kind hold what they were asked for, a failure is
// std::bad_alloc, and under AddressSanitizer a touch past a block or after it was given back is
// caught as on the heap.
#include "kintor/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace kintor {
namespace {

// A heap block, pooled blocks of the smallest and largest pooled sizes and between, and a
// mapping of its own.
constexpr std::size_t kSizes[] = {100, 4096, 5000, std::size_t{1} << 20, 3000000};

TEST(Blocks, EachKindHoldsItsBytesAndComesBackForReuse) {
  for (std::size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    auto* first = static_cast<unsigned char*>(allocate_block(bytes));
    auto* second = static_cast<unsigned char*>(allocate_block(bytes));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % alignof(std::max_align_t), 0u);
    std::memset(first, 0xab, bytes);
    std::memset(second, 0xcd, bytes);
    EXPECT_EQ(first[0], 0xab);
    EXPECT_EQ(first[bytes - 1], 0xab);
    free_block(second, bytes);
    free_block(first, bytes);
  }
}

TEST(Blocks, AllocationMadeToFailThrowsBadAlloc) {
  seams::block_allocation_fails = [](std::size_t) { return true; };
  for (std::size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(allocate_block(bytes), std::bad_alloc);
  }
  seams::block_allocation_fails = nullptr;
  BlockVector<int> values;
  seams::block_allocation_fails = [](std::size_t) { return true; };
  EXPECT_THROW(values.resize(2000), std::bad_alloc);
  seams::block_allocation_fails = nullptr;
  EXPECT_TRUE(values.empty());
}

#if defined(__SANITIZE_ADDRESS__)
// The byte just past the block, and the first byte once it was given back.
unsigned char touch_past(std::size_t bytes) {
  auto* block = static_cast<volatile unsigned char*>(allocate_block(bytes));
  return block[bytes];
}

unsigned char touch_freed(std::size_t bytes) {
  auto* block = static_cast<volatile unsigned char*>(allocate_block(bytes));
  free_block(const_cast<unsigned char*>(block), bytes);
  return block[0];
}

TEST(BlocksDeathTest, TouchesOutsideABlockAreCaught) {
  for (std::size_t bytes : {std::size_t{5000}, std::size_t{3000000}}) {
    SCOPED_TRACE(bytes);
    EXPECT_DEATH(touch_past(bytes), "AddressSanitizer");
    EXPECT_DEATH(touch_freed(bytes), "AddressSanitizer");
  }
}
#endif

}  // namespace
}  // namespace kintor
