// Runs the built pagrel over real documentation pages, with the output in another directory,
// and checks every link of the result: a relative src or href, resolved from the output's
// directory, must name the same file as the original value resolved from its input's
// directory. The pages are the small trees under tests/pagrel/, or every page of the tree
// named by PAGREL_REAL_TREE (a full run, for bench/).
//
// The tag rules are applied here again, independently and one byte at a time, so that the
// tags of the inputs and of the output can be paired one to one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/test_files.h"

namespace {

namespace fs = std::filesystem;

using common::testing::read_file;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// 1 for tags that are left out, 2 for head tags, 0 for tags that are kept.
int classify(const std::string& tag) {
  std::size_t begin = tag.find_first_not_of("/< \r\n");
  if (begin == std::string::npos) return 0;
  std::size_t end = std::min(tag.find_first_of(" >\r\n", begin), tag.size());
  std::string name;
  for (std::size_t i = begin; i < end; ++i) name += lower(tag[i]);
  if (name == "html" || name == "body" || name == "a" || name == "!doctype") return 1;
  return name == "head" ? 2 : 0;
}

bool letter(char c) {
  return (lower(c) >= 'a' && lower(c) <= 'z');
}

// The position after the first occurrence of `what` (ASCII case ignored) at or after `from`, or
// the end of `html`.
std::size_t skip_past(const std::string& html, std::size_t from, const std::string& what) {
  for (std::size_t i = from; i + what.size() <= html.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && lower(html[i + k]) == what[k]) ++k;
    if (k == what.size()) return i + what.size();
  }
  return html.size();
}

// The name of a start tag whose content is not markup, or "".
std::string raw_text_name(const std::string& tag) {
  if (tag.size() < 2 || !letter(tag[1])) return "";
  std::string name;
  for (std::size_t i = 1; i < tag.size() && letter(tag[i]); ++i) name += lower(tag[i]);
  for (const char* raw : {"script", "style", "title", "textarea"}) {
    if (name == raw) return name;
  }
  return "";
}

// The kept tags of one input (or of the output), lowered outside quotes, in order. Comments and
// the content of scripts, styles, titles and text areas hold no tags; a '<' opens a tag only
// before a letter, '/', '!' or '?'; a quote right after '=' opens a value that may hold '>'.
std::vector<std::string> kept_tags(const std::string& html) {
  std::vector<std::string> tags;
  bool skipping = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '<' || i + 1 == html.size()) continue;
    char next = html[i + 1];
    if (html.compare(i, 4, "<!--") == 0) {
      i = skip_past(html, i + 2, "-->") - 1;
      continue;
    }
    if (!letter(next) && next != '/' && next != '!' && next != '?') continue;
    std::string tag = "<";
    bool long_tag = false;
    char quote = 0;
    std::size_t j = i + 1;
    for (; j < html.size(); ++j) {
      char c = html[j];
      if (quote == 0 && (c == '>' || c == '<')) break;
      if (quote != 0 && c == quote) {
        quote = 0;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        std::size_t before = tag.find_last_not_of(" \t\r\n");
        if (before != std::string::npos && tag[before] == '=') quote = c;
      }
      if (tag.size() == 1024) long_tag = true;
      if (!long_tag) tag += c;
    }
    if (j == html.size() || html[j] == '<') {
      i = j - 1;
      continue;
    }
    i = j;
    tag += '>';
    int tag_class = classify(tag);
    if (tag_class == 2) skipping = !skipping;
    std::string raw = raw_text_name(tag);
    if (!raw.empty()) i = skip_past(html, i, "</" + raw) - 1;
    if (long_tag || tag_class != 0 || skipping) continue;
    for (char& t : tag) {
      if (quote != 0) {
        if (t == quote) quote = 0;
      } else if (t == '"' || t == '\'') {
        quote = t;
      } else {
        t = lower(t);
      }
    }
    tags.push_back(tag);
  }
  return tags;
}

struct Link {
  std::size_t begin;  // of the value, after its opening quote if it has one
  std::size_t end;    // of the value, at its closing quote, blank or '>'
  std::string value;
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes whose value is one link.
const char* const kLinkNames[] = {"src",        "href",   "poster",    "data",
                                  "background", "action", "formaction"};

// The link value of the first `name` attribute of a tag that stands outside quotes after a blank
// or '/' and is followed by '=' and a quoted or unquoted value.
std::optional<Link> link_of(const std::string& tag, const std::string& name) {
  {
    char quote = 0;
    for (std::size_t i = 1; i < tag.size(); ++i) {
      char c = tag[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (!(blank(tag[i - 1]) || tag[i - 1] == '/') || tag.compare(i, name.size(), name) != 0) {
        continue;
      }
      std::size_t at = tag.find_first_not_of(" \t\r\n", i + name.size());
      if (at == std::string::npos || tag[at] != '=') continue;
      std::size_t open = tag.find_first_not_of(" \t\r\n", at + 1);
      if (tag[open] != '"' && tag[open] != '\'') {
        // Unquoted: a word up to a blank or the '>', quotes inside it included.
        std::size_t end = tag.find_first_of(" \t\r\n>", open);
        if (end == open || end == std::string::npos) return std::nullopt;
        return Link{open, end, tag.substr(open, end - open)};
      }
      std::size_t close = tag.find(tag[open], open + 1);
      if (close == std::string::npos) return std::nullopt;
      return Link{open + 1, close, tag.substr(open + 1, close - open - 1)};
    }
  }
  return std::nullopt;
}

std::string clean(fs::path path) {
  std::string text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Where a value taken from an input points: every value, one that begins with '/' included,
// is taken relative to the input's directory; backslashes separate too.
std::string resolve_input(const fs::path& dir, std::string value) {
  std::replace(value.begin(), value.end(), '\\', '/');
  return clean(dir.generic_string() + "/" + value);
}

// Where a value of the output points, read as a browser would from the output's directory.
std::string resolve_output(const fs::path& dir, const std::string& value) {
  if (!value.empty() && value[0] == '/') return clean(value);
  return clean(dir / value);
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return a == b || fs::equivalent(a, b, error);
}

// Joins every page of `tree` into `output` with pagrel run from `tree`, then checks the links.
void check_tree(const fs::path& tree, const fs::path& output, int* rewritten) {
  std::vector<fs::path> pages;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file() && entry.path().extension() == ".html") {
      pages.push_back(entry.path().lexically_relative(tree));
    }
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_FALSE(pages.empty()) << tree;

  fs::path work = output.parent_path();
  fs::path list = work / "list.txt";
  {
    std::ofstream out(list);
    for (const auto& page : pages) out << page.generic_string() << "\n";
  }
  std::ofstream(work / "empty-header.html").close();

  const char* bin = std::getenv("QUEV_BIN");
  ASSERT_NE(bin, nullptr);
  std::string command = "cd '" + tree.string() + "' && '" + bin + "/pagrel' -h '" +
                        (work / "empty-header.html").string() + "' -f '" + list.string() +
                        "' -o '" + output.string() + "' >/dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

  std::vector<std::string> in_tags;
  std::vector<fs::path> in_dirs;
  for (const auto& page : pages) {
    for (auto& tag : kept_tags(read_file(tree / page))) {
      in_tags.push_back(std::move(tag));
      in_dirs.push_back((tree / page).parent_path());
    }
  }
  std::vector<std::string> out_tags = kept_tags(read_file(output));
  ASSERT_EQ(out_tags.size(), in_tags.size());

  for (std::size_t i = 0; i < in_tags.size(); ++i) {
    const std::string& in = in_tags[i];
    const std::string& out = out_tags[i];
    SCOPED_TRACE(in);
    auto rewritable = [&](const std::optional<Link>& link) {
      return link && link->value.find(':', 1) == std::string::npos &&
             in_dirs[i].string().size() + 1 + link->value.size() <= 1024;
    };
    bool any = false;
    for (const char* name : kLinkNames) any = any || rewritable(link_of(in, name));
    if (!any) {
      EXPECT_EQ(out, in);
      continue;
    }
    for (const char* name : kLinkNames) {
      std::optional<Link> link = link_of(in, name);
      if (!rewritable(link)) continue;
      std::optional<Link> out_link = link_of(out, name);
      ASSERT_TRUE(out_link.has_value()) << out;
      // "=" stands between the name and the value or its quote.
      std::string quote;
      char before = in[link->begin - 1];
      if (before == '"' || before == '\'') quote = before;
      EXPECT_EQ(out.substr(out_link->begin - 1 - quote.size() - std::strlen(name),
                           std::strlen(name) + 1 + quote.size()),
                name + ("=" + quote));
      std::string original = resolve_input(in_dirs[i], link->value);
      std::string rewritten_to = resolve_output(output.parent_path(), out_link->value);
      EXPECT_TRUE(same_file(original, rewritten_to))
          << out_link->value << " names " << rewritten_to << ", not " << original;
      if (out_link->value != link->value) ++*rewritten;
    }
  }
}

class LinksOfRealPages : public ::testing::Test {
 protected:
  common::testing::TempDir temp_{"pagrel-links"};
  const fs::path& work_ = temp_.path();
};

TEST_F(LinksOfRealPages, NameTheSameFilesFromTheOutputDirectory) {
  std::vector<fs::path> trees;
  if (const char* real = std::getenv("PAGREL_REAL_TREE")) {
    trees.push_back(fs::canonical(real));
  } else {
    // Copied next to the output, so that input and output directories share leading
    // directories and a wrong number of "../" shows.
    fs::create_directories(work_ / "src");
    for (const char* name : {"libxslt-docs", "crafted"}) {
      fs::copy(fs::path(PAGREL_FIXTURES) / name, work_ / "src" / name, fs::copy_options::recursive);
      trees.push_back(work_ / "src" / name);
    }
  }
  for (const auto& tree : trees) {
    SCOPED_TRACE(tree);
    fs::path out_dir = work_ / "out" / tree.filename() / "joined";
    fs::create_directories(out_dir);
    int rewritten = 0;
    check_tree(tree, out_dir / "all.html", &rewritten);
    EXPECT_GT(rewritten, 0);
    std::printf("%s: %d links rewritten and checked\n", tree.c_str(), rewritten);
  }
}

}  // namespace
