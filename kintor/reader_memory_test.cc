// A file read while memory runs out: wherever the allocation fails, from the heap or a block of
// the set's own allocator, the set is as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "kintor/memory.h"
#include "kintor/paramset.h"
#include "kintor/reader.h"
#include "kintor/writer.h"

namespace {

// Allocations left before the next one fails; negative for never. The tests run one at a time.
long g_allocations_left = -1;
// The largest block the set's allocator was asked for.
std::size_t g_largest_block = 0;

bool allocation_fails() {
  if (g_allocations_left == 0) return true;
  if (g_allocations_left > 0) --g_allocations_left;
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kintor {
namespace {

// A CMAP grid of `side` by `side` values.
std::string cmap(int side) {
  std::string text = "CMAP\nA B C D B C D E " + std::to_string(side) + "\n";
  for (int i = 0; i < side * side; ++i) text += i % 10 == 9 ? "0.1\n" : "0.1 ";
  return text + "\nEND\n";
}

TEST(ParseText, MemoryRunningOutAnywhereLeavesTheSetAsItWas) {
  kintor::seams::block_allocation_fails = [](std::size_t bytes) {
    g_largest_block = std::max(g_largest_block, bytes);
    return allocation_fails();
  };
  const std::string base =
      "BONDS\nA B 1.0 2.0\nC D 1.5 2.5\n"
      "DIHEDRALS\nA B C D 0.2 1 0.0\n"
      "NONBONDED nbxmod 5\nCT 0.0 -0.02 2.27\nTHOLE\nA B 1.3\nEND\n";
  // Replaces, adds terms and groups, notes, options, a kept section and a grid.
  // Replaces, adds terms and groups, notes, options, a kept section and a grid; the grids of
  // the later texts take blocks from the pool (4 KiB to 1 MiB) and a mapping of their own.
  const std::string later =
      "BONDS\nB A 3.0 4.0 ! new\n   ! a note\nE F 1.0 1.0\nG H 1.0 1.0\n"
      "DIHEDRALS\nD C B A 0.5 1 0.0\nD C B A 0.1 3 0.0\n"
      "NONBONDED cutnb 12.0\nCT 0.0 -0.1 2.0\nTHOLE\nC D 2.6\n"
      "CMAP\nA B C D B C D E 2\n0.1 0.2\n0.3 0.4\nEND\n";
  const struct {
    std::string text;
    std::size_t block;  // the least of the largest block asked for
  } cases[] = {{later, 0}, {"BONDS\nB A 3.0 4.0\n" + cmap(24), 4096}, {cmap(300), 1u << 20}};
  for (const auto& c : cases) {
    ParamSet set;
    ReadError error;
    ASSERT_TRUE(parse_text(base, "base.prm", set, &error)) << error.message;
    const std::string listing = describe_set(set), saved = format_set(set, "* t\n*\n");
    g_largest_block = 0;
    bool read = false;
    for (long failing = 0; !read; ++failing) {
      SCOPED_TRACE("allocation " + std::to_string(failing));
      ASSERT_LT(failing, 1000) << "the text never read";
      g_allocations_left = failing;
      try {
        read = parse_text(c.text, "later.prm", set, &error);
        g_allocations_left = -1;
        ASSERT_TRUE(read) << error.message;
      } catch (const std::bad_alloc&) {
        g_allocations_left = -1;
        EXPECT_EQ(describe_set(set), listing);
        EXPECT_EQ(format_set(set, "* t\n*\n"), saved);
        EXPECT_EQ(set.files.size(), 1u);
      }
    }
    EXPECT_GT(g_largest_block, c.block);
  }
  kintor::seams::block_allocation_fails = nullptr;
}

}  // namespace
}  // namespace kintor
