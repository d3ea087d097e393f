/*
 * Pins down the textual path rules behind link rewriting, using made-up absolute paths that need
 * not exist on disk. Normalisation is tested alone; the other tests share the process-wide
 * `link_base`, so each of them calls `init_link_base_in` before using it and none depends on the
 * order in which tests run. Boundary cases use generated names that just fit a buffer or exceed it
 * by one character. The last tests chain the functions as one link passes through them: input
 * directory, joined value, normalised path, relative path.
 */
#include "pagrel/path_algebra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pagrel {
namespace {

// Shared by the normalisation, `make_relative` and `LinkPaths` tables. In the last of these `in`
// is a link value as written in a page, not a whole path.
struct Case {
  const char* in;
  const char* out;
};

// Some rows fix results that are easy to change by accident. "/a/.h/b/." keeps its end because the
// first "/." found belongs to ".h". "/a/b/../." gives "/a/." because the trailing "/." is looked
// for before ".." is folded, and not again afterwards. In "a/../b" the first component counts as a
// root, so "a" stays.
TEST(NormalizePath, Table) {
  const Case cases[] = {
      {"/srv/site/docs/../css/s.css", "/srv/site/css/s.css"},
      {"/srv/site/docs//img/a.png", "/srv/site/docs/img/a.png"},
      {"C:\\dir\\sub\\page.html", "C:/dir/sub/page.html"},
      {"\\data\\a.html", "/data/a.html"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/./c", "/a/b/c"},
      {"/a/./../b", "/b"},
      {"/a/b/", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/.", "/"},
      {"/a/.h/b/.", "/a/.h/b/."},
      {"/a/b/../.", "/a/."},
      {"/a/b/c/../../d", "/a/d"},
      {"/x/a/../b", "/x/b"},
      {"/x/a/..", "/x"},
      {"/a/../b", "/b"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/..b/c", "/a/..b/c"},
      {"/a/b/.../c", "/a/b/.../c"},
      {"C:/a/b/..", "C:/a"},
      {"C:/a/..", "C:/"},
      {"C:/..", "C:/"},
      {"C:/../b", "C:/b"},
      {"C:/.", "C:/"},
      {"C:/", "C:/"},
      {"/", "/"},
      {"//", "/"},
      {"./a", "/a"},
      {"../a", "/a"},
      {"./../a", "/a"},
      {".", "/"},
      {"..", "/"},
      {"a/../b", "a/b"},
      {"a/..", "a"},
      {"ab/x/../c", "ab/c"},
      {"", ""},
      // Dot names are names, and the root is never climbed past.
      {"/a/..x/../b", "/a/b"},
      {"/a/.../..", "/a"},
      {"/a/b/../../../../c", "/c"},
      {"/././.", "/"},
      {"z:\\..\\..\\x", "z:/x"},
      {"/a/b/..", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = c.in;
    normalize_path(path.data());
    // Normalising writes an earlier terminating zero but does not change the string's size, so the
    // texts are compared as C strings.
    EXPECT_STREQ(path.c_str(), c.out);
  }
}

TEST(NormalizePath, NullPointerIsLeftAlone) {
  // Passing means returning without a crash, so there is nothing to expect.
  normalize_path(nullptr);
}

TEST(InitLinkBase, Table) {
  // Both counts include the trailing '/': "/srv/site/out/" has 14 characters and 4 slashes.
  // `make_relative` takes its prefix length and its number of "../" steps from them.
  struct BaseCase {
    const char* output;  // nullptr: standard output
    const char* dir;
    int len;
    int slashes;
  };
  const BaseCase cases[] = {
      {"out/all.html", "/srv/site/out/", 14, 4},
      {"all.html", "/srv/site/", 10, 3},
      {"/tmp/all.html", "/tmp/", 5, 2},
      {"../x/./all.html", "/srv/x/", 7, 3},
      {"sub\\all.html", "/srv/site/sub/", 14, 4},
      {"/all.html", "/", 1, 1},
      {nullptr, "/srv/site/", 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output ? c.output : "(standard output)");
    ASSERT_EQ(init_link_base_in("/srv/site", c.output), LinkBaseStatus::kOk);
    EXPECT_STREQ(link_base.output_dir.data(), c.dir);
    EXPECT_EQ(link_base.output_dir_len, c.len);
    EXPECT_EQ(link_base.output_dir_slashes, c.slashes);
    // The output name must not influence the prefix used for relative input names.
    EXPECT_STREQ(link_base.working_dir.data(), "/srv/site/");
  }
}

TEST(InitLinkBase, RootWorkingDirectory) {
  ASSERT_EQ(init_link_base_in("/", nullptr), LinkBaseStatus::kOk);
  EXPECT_STREQ(link_base.output_dir.data(), "/");
  EXPECT_EQ(link_base.output_dir_len, 1);
  EXPECT_EQ(link_base.output_dir_slashes, 1);
  // The working directory gets its '/' unconditionally, even when it is already "/", while the
  // output directory gets one only if it lacks it. Later normalising folds the doubled separator.
  EXPECT_STREQ(link_base.working_dir.data(), "//");
}

TEST(InitLinkBase, DirectoriesThatDoNotFitAreRefused) {
  // 1022 characters fit with the '/' that follows them; 1023 do not.
  std::string fits = "/" + std::string(1021, 'w');
  std::string too_long = fits + "w";
  EXPECT_EQ(init_link_base_in(fits.c_str(), nullptr), LinkBaseStatus::kOk);
  EXPECT_EQ(std::strlen(link_base.working_dir.data()), 1023u);

  // The 1023 characters still fit with their terminating zero; it is adding the '/' that fails.
  EXPECT_EQ(init_link_base_in(too_long.c_str(), nullptr), LinkBaseStatus::kWorkingDirTooLong);
  // The preceding successful call filled both texts, so this shows that a failure clears them and
  // leaves no stale base behind.
  EXPECT_STREQ(link_base.output_dir.data(), "");
  EXPECT_STREQ(link_base.working_dir.data(), "");

  // A long file name in a short directory is fine; a long directory is not.
  std::string long_name = std::string(3000, 'n') + ".html";
  EXPECT_EQ(init_link_base_in("/srv", long_name.c_str()), LinkBaseStatus::kOk);
  EXPECT_STREQ(link_base.output_dir.data(), "/srv/");
  std::string long_dir = std::string(1020, 'd') + "/all.html";
  // Joined to "/srv/", the directory part has 5 + 1020 + 1 = 1026 characters, over the limit of
  // 1023. As an absolute name below, it has only 1022 and fits.
  EXPECT_EQ(init_link_base_in("/srv", long_dir.c_str()), LinkBaseStatus::kOutputDirTooLong);
  EXPECT_EQ(init_link_base_in("/srv", ("/" + long_dir).c_str()), LinkBaseStatus::kOk);
  EXPECT_EQ(init_link_base_in("/srv", ("/" + std::string(1022, 'd') + "/a").c_str()),
            LinkBaseStatus::kOutputDirTooLong);
  EXPECT_STREQ(link_base.output_dir.data(), "");
}

TEST(InputDirectory, Table) {
  struct DirCase {
    const char* name;
    const char* dir;
    std::size_t len;
  };
  // Only a leading '/' makes a name absolute at this point. "\data\a.html" is therefore joined to
  // the working directory first, and its backslashes are turned afterwards. For "/p.html" the
  // directory is "/" and the '/' added to it gives "//".
  const DirCase cases[] = {
      {"docs/page.html", "/srv/site/docs/", 15},
      {"page.html", "/srv/site/", 10},
      {"../other/./p.html", "/srv/other/", 11},
      {"docs\\sub\\p.html", "/srv/site/docs/sub/", 19},
      {"\\data\\a.html", "/srv/site/data/", 15},
      {"/var/www/index.html", "/var/www/", 9},
      {"/p.html", "//", 2},
  };
  ASSERT_EQ(init_link_base_in("/srv/site", "out/all.html"), LinkBaseStatus::kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathBuffer dir;
    EXPECT_EQ(input_directory(c.name, dir), c.len);
    EXPECT_STREQ(dir.data(), c.dir);
  }
}

TEST(InputDirectory, RootWorkingDirectory) {
  ASSERT_EQ(init_link_base_in("/", nullptr), LinkBaseStatus::kOk);
  PathBuffer dir;
  EXPECT_EQ(input_directory("p.html", dir), 2u);
  EXPECT_STREQ(dir.data(), "//");
}

TEST(InputDirectory, DirectoryThatDoesNotFitGivesNothing) {
  ASSERT_EQ(init_link_base_in("/srv/site", nullptr), LinkBaseStatus::kOk);
  PathBuffer dir;
  // 1023 characters and the appended '/' fill the buffer exactly.
  std::string fits = "/" + std::string(1022, 'd') + "/p.html";
  EXPECT_EQ(input_directory(fits.c_str(), dir), 1024u);
  std::string too_long = "/" + std::string(1023, 'd') + "/p.html";
  // The directory part alone, "/" with 1023 letters and a '/', needs 1026 bytes with its zero, one
  // more than the buffer has.
  EXPECT_EQ(input_directory(too_long.c_str(), dir), 0u);
  EXPECT_STREQ(dir.data(), "");
  std::string relative = std::string(1020, 'd') + "/p.html";
  // The working directory counts too: 10 + 1020 + 1 characters exceed 1024.
  EXPECT_EQ(input_directory(relative.c_str(), dir), 0u);
  // Only the directory counts, not the file name.
  std::string long_name = "/d/" + std::string(2000, 'n');
  EXPECT_EQ(input_directory(long_name.c_str(), dir), 3u);
}

TEST(MakeRelative, Table) {
  // The output directory has 4 slashes, and each one not shared costs a "../". "/srv/x.png" shares
  // 2 and climbs 2. "/srv/site/outer/a.html" matches beyond the third slash but is cut back to it,
  // so "outer" stays whole.
  const Case cases[] = {
      {"/srv/site/out/pics/a.png", "pics/a.png"},
      {"/srv/site/docs/Pics/Logo.png", "../docs/Pics/Logo.png"},
      {"/srv/site/outer/a.html", "../outer/a.html"},
      {"/srv/site/o/a.html", "../o/a.html"},
      {"/srv/x.png", "../../x.png"},
      {"/etc/a", "../../../etc/a"},
      {"/srv/site/out", "/srv/site/out"},
      {"/srv/site", "/srv/site"},
      {"/", "/"},
      {"C:/x", "C:/x"},
      {"", ""},
  };
  ASSERT_EQ(init_link_base_in("/srv/site", "out/all.html"), LinkBaseStatus::kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    PathBuffer path{};
    std::strcpy(path.data(), c.in);
    // True also covers paths left unchanged, such as "C:/x", which shares no '/' with the base;
    // false is kept for a form that does not fit.
    EXPECT_TRUE(make_relative(path.data(), path.size()));
    EXPECT_STREQ(path.data(), c.out);
  }
}

TEST(MakeRelative, RootOutputDirectory) {
  ASSERT_EQ(init_link_base_in("/", nullptr), LinkBaseStatus::kOk);
  PathBuffer path{};
  std::strcpy(path.data(), "/x/y");
  EXPECT_TRUE(make_relative(path.data(), path.size()));
  EXPECT_STREQ(path.data(), "x/y");
  std::strcpy(path.data(), "/");
  EXPECT_TRUE(make_relative(path.data(), path.size()));
  // Here "/" equals the whole base and is removed as a prefix, leaving an empty text, whereas
  // under a deeper output directory it stays "/".
  EXPECT_STREQ(path.data(), "");
}

TEST(MakeRelative, FormThatDoesNotFitLeavesThePathAlone) {
  // Deep output directory: a path elsewhere climbs 200 levels, 600 characters of "../".
  std::string deep = "/";
  for (int i = 0; i < 200; ++i) deep += "d/";
  ASSERT_EQ(init_link_base_in(deep.c_str(), nullptr), LinkBaseStatus::kOk);
  // Only the leading '/' is shared with "/x/...", so the climb is 201 - 1 = 200.
  ASSERT_EQ(link_base.output_dir_slashes, 201);

  std::string fits = "/x/" + std::string(419, 'f');      // 600 + 2 + 419 = 1021 characters
  std::string exact = "/x/" + std::string(422, 'f');     // 1024 characters: the whole buffer
  std::string too_long = "/x/" + std::string(423, 'f');  // 1025 characters
  PathBuffer path{};
  std::strcpy(path.data(), exact.c_str());
  EXPECT_TRUE(make_relative(path.data(), path.size()));
  EXPECT_EQ(std::strlen(path.data()), 1024u);
  std::strcpy(path.data(), fits.c_str());
  EXPECT_TRUE(make_relative(path.data(), path.size()));
  EXPECT_EQ(std::strlen(path.data()), 1021u);
  std::strcpy(path.data(), too_long.c_str());
  EXPECT_FALSE(make_relative(path.data(), path.size()));
  // The size is checked before anything is moved, so the refused path must be intact.
  EXPECT_EQ(path.data(), too_long);
  // A tight capacity is honoured exactly.
  std::strcpy(path.data(), fits.c_str());
  // The result needs 1022 bytes with its zero. The refused call leaves the path unchanged, so the
  // next line can use it again.
  EXPECT_FALSE(make_relative(path.data(), 1021));
  EXPECT_TRUE(make_relative(path.data(), 1022));
}

// What the filter does with each link: join, normalise, make relative.
std::string rewrite(const char* input, const char* value) {
  PathBuffer link{};
  std::size_t len = input_directory(input, link);
  // The returned length is the position of the terminating zero, and the directory ends in '/', so
  // the value can be written there directly.
  std::strcpy(link.data() + len, value);
  normalize_path(link.data());
  EXPECT_TRUE(make_relative(link.data(), link.size()));
  return link.data();
}

TEST(LinkPaths, Together) {
  ASSERT_EQ(init_link_base_in("/srv/site", "out/all.html"), LinkBaseStatus::kOk);
  // A value starting with '/' is still placed below the input's directory:
  // "/srv/site/docs//img/a.png" folds to "/srv/site/docs/img/a.png". The value ".." gives
  // "/srv/site", a directory above the output's, which stays absolute.
  const Case cases[] = {
      {"Pics/Logo.png", "../docs/Pics/Logo.png"},
      {"../out/x.html", "x.html"},
      {"/img/a.png", "../docs/img/a.png"},
      {".", "../docs"},
      {"./", "../docs"},
      {"..", "/srv/site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rewrite("docs/page.html", c.in), c.out);
  }
}

TEST(LinkPaths, RootWorkingDirectoryFoldsTheDoubledSeparator) {
  ASSERT_EQ(init_link_base_in("/", "out/all.html"), LinkBaseStatus::kOk);
  // The input directory is "//", so the joined "//img/a.png" folds to "/img/a.png". Without that
  // folding the second '/' would not match the base "/out/" as intended, and the result would hold
  // an extra separator.
  EXPECT_EQ(rewrite("p.html", "img/a.png"), "../img/a.png");
  EXPECT_EQ(rewrite("/p.html", "out/b.png"), "b.png");
}

}  // namespace
}  // namespace pagrel
