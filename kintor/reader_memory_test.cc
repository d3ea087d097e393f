// A file read while memory runs out: wherever the allocation fails, the set is as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "kintor/paramset.h"
#include "kintor/reader.h"
#include "kintor/writer.h"

namespace {

// Allocations left before the next one fails; negative for never. The tests run one at a time.
long g_allocations_left = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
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

TEST(ParseText, MemoryRunningOutAnywhereLeavesTheSetAsItWas) {
  const std::string base =
      "BONDS\nA B 1.0 2.0\nC D 1.5 2.5\n"
      "DIHEDRALS\nA B C D 0.2 1 0.0\n"
      "NONBONDED nbxmod 5\nCT 0.0 -0.02 2.27\nTHOLE\nA B 1.3\nEND\n";
  // Replaces, adds terms and groups, notes, options, a kept section and a grid.
  const std::string later =
      "BONDS\nB A 3.0 4.0 ! new\n   ! a note\nE F 1.0 1.0\nG H 1.0 1.0\n"
      "DIHEDRALS\nD C B A 0.5 1 0.0\nD C B A 0.1 3 0.0\n"
      "NONBONDED cutnb 12.0\nCT 0.0 -0.1 2.0\nTHOLE\nC D 2.6\n"
      "CMAP\nA B C D B C D E 2\n0.1 0.2\n0.3 0.4\nEND\n";
  ParamSet set;
  ReadError error;
  ASSERT_TRUE(parse_text(base, "base.prm", set, &error)) << error.message;
  const std::string listing = describe_set(set), saved = format_set(set, "* t\n*\n");
  bool read = false;
  for (long failing = 0; !read; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing));
    ASSERT_LT(failing, 1000) << "the text never read";
    g_allocations_left = failing;
    try {
      read = parse_text(later, "later.prm", set, &error);
      g_allocations_left = -1;
      ASSERT_TRUE(read) << error.message;
    } catch (const std::bad_alloc&) {
      g_allocations_left = -1;
      EXPECT_EQ(describe_set(set), listing);
      EXPECT_EQ(format_set(set, "* t\n*\n"), saved);
      EXPECT_EQ(set.files.size(), 1u);
    }
  }
  EXPECT_NE(describe_set(set).find("BOND A B : 3.0 4.0"), std::string::npos);
}

}  // namespace
}  // namespace kintor
