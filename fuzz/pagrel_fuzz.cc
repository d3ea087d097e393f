// libFuzzer target for pagrel's path algebra and HTML filter. The input's first byte picks the
// strip mode and a read block size; the rest is both a path and an HTML file.
//  - normalize_path never makes a path longer, and a path that begins with '/' keeps it;
//  - make_relative never writes past the buffer it is given;
//  - the filter gives the same bytes whatever the size of the blocks it reads, also with -k -c
//    for the input joined twice (so that every id of the second clashes with the first's);
//  - the head that --keep-styles builds from the input's head is whole: it ends with the body tag.
// Overflowing tags print "Tag buffer overflown"; run with -close_fd_mask=2 to silence them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pagrel/head_pass.h"
#include "pagrel/html_filter.h"
#include "pagrel/page_links.h"
#include "pagrel/path_algebra.h"

namespace {

std::FILE* open_html(std::string& data, std::size_t size) {
  std::FILE* in = fmemopen(data.data(), size, "rb");
  return in != nullptr ? in : std::tmpfile();  // fmemopen refuses a size of 0
}

std::string filter(const std::string& html, bool strip, std::size_t block,
                   pagrel::PageLinks* links = nullptr) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  std::string data = html.empty() ? std::string(1, ' ') : html;
  std::FILE* in = open_html(data, html.size());
  static std::FILE* null = std::fopen("/dev/null", "w");
  pagrel::LinkCheck check{"b.html", null};
  pagrel::filter_html_stream(in, out, "/srv/site/docs/", strip, block, null,
                             links != nullptr ? &check : nullptr, links);
  std::fclose(in);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

// The first pass of --keep-styles over `html` as an input file, then the head it writes.
void check_head_pass(const std::string& html, bool strip) {
  std::FILE* input = std::tmpfile();
  std::fwrite(html.data(), 1, html.size(), input);
  std::fflush(input);
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fileno(input));
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  {
    pagrel::HeadPass pass(strip, stderr, nullptr);
    if (pass.ready()) {
      pass.read_input(name);
      pass.write_head(out, "T");
    }
  }
  std::fclose(out);
  std::fclose(input);
  std::string head(text, size);
  std::free(text);
  std::string end = strip ? "<body>" : "<body>\n";
  if (!head.empty() &&
      (head.size() < end.size() || head.compare(head.size() - end.size(), end.size(), end) != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static bool initialised = false;
  if (!initialised) {
    pagrel::init_link_base_in("/srv/site", "out/all.html");
    initialised = true;
  }
  bool strip = data[0] & 1;
  std::size_t block = 1 + data[0] / 2;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  pagrel::PathBuffer path{};
  std::size_t len = std::min(rest.size(), path.size() - 1);
  std::memcpy(path.data(), rest.data(), len);
  path[len] = '\0';
  std::size_t before = std::strlen(path.data());
  bool rooted = path[0] == '/';
  pagrel::normalize_path(path.data());
  if (std::strlen(path.data()) > before) std::abort();
  if (rooted && path[0] != '/') std::abort();
  if (rooted) pagrel::make_relative(path.data(), path.size());

  if (filter(rest, strip, block) != filter(rest, strip, pagrel::kReadBlockSize)) std::abort();

  pagrel::JoinedPages pages;
  for (const char* name : {"/srv/site/docs/a.html", "/srv/site/docs/b.html"}) {
    std::string copy = rest.empty() ? std::string(1, ' ') : rest;
    std::FILE* in = open_html(copy, rest.size());
    pages.add_stream(name, in, strip);
    std::fclose(in);
  }
  pages.assign_ids();
  pagrel::PageLinks second(pages, 1);
  std::string joined = filter(rest, strip, block, &second);
  if (joined != filter(rest, strip, pagrel::kReadBlockSize, &second)) std::abort();
  check_head_pass(rest, strip);
  return 0;
}
