/*
 * Checks the file name split on paths with either separator, both mixed, a trailing one and none,
 * and on empty text.
 */
#include "common/path.h"

#include <gtest/gtest.h>

namespace {

TEST(LastPathComponent, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"report.dat", "report.dat"},
      {"/srv/site/report.dat", "report.dat"},
      {"C:\\data\\report.dat", "report.dat"},
      {"a/b\\c/d.txt", "d.txt"},
      {"a\\b/c\\d.txt", "d.txt"},
      {"dir/", ""},
      {"dir\\", ""},
      {"/", ""},
      {"", ""},
      {"  spaced name.txt", "  spaced name.txt"},
      {"../..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_STREQ(common::last_path_component(c.in), c.out);
  }
}

TEST(LastPathComponent, PointsIntoItsArgument) {
  const char path[] = "x/y/z";
  // The last slash is at index 3; comparing addresses rather than text rules out a copy.
  EXPECT_EQ(common::last_path_component(path), path + 4);
}

}  // namespace
