// libFuzzer target for pagrel's path algebra and HTML filter. The input's first byte holds the
// options, as pagrel's command line would give them: bit 0 the strip mode (-s), bit 1 the link
// check (-c), and the rest a read block size; the rest of the input is both a path and an HTML
// file.
//  - normalize_path never makes a path longer, and a path that begins with '/' keeps it;
//  - make_relative never writes past the buffer it is given;
//  - the filter gives the same bytes whatever the size of the blocks it reads, also with -k for
//    the input joined twice (so that every id of the second clashes with the first's);
//  - the link check changes nothing of the document: the same bytes with and without it, with -k
//    too;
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

// What the options byte turns on.
struct Options {
  bool strip;
  bool check_links;
  std::size_t block;
};

Options options_of(std::uint8_t byte) {
  return {(byte & 1) != 0, (byte & 2) != 0, 1 + static_cast<std::size_t>(byte / 4)};
}

// The document the filter makes of `html`; its messages, the link check's included, go to a
// stream of their own, which the document never sees.
std::FILE* open_html(std::string& data, std::size_t size) {
  std::FILE* in = fmemopen(data.data(), size, "rb");
  return in != nullptr ? in : std::tmpfile();  // fmemopen refuses a size of 0
}

// With `links`, as -k makes it.
std::string filter(const std::string& html, const Options& options, std::size_t block,
                   pagrel::PageLinks* links = nullptr) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  char* messages = nullptr;
  std::size_t messages_size = 0;
  std::FILE* err = open_memstream(&messages, &messages_size);
  std::string data = html.empty() ? std::string(1, ' ') : html;
  std::FILE* in = open_html(data, html.size());
  pagrel::LinkCheck check{"fuzz.html", err};
  pagrel::filter_html_stream(in, out, "/srv/site/docs/", options.strip, block, err,
                             options.check_links ? &check : nullptr, links);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  std::string result(text, size);
  std::free(text);
  std::free(messages);
  if (check.missing < 0) std::abort();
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
  const Options options = options_of(data[0]);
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

  const std::string document = filter(rest, options, options.block);
  if (document != filter(rest, options, pagrel::kReadBlockSize)) std::abort();
  Options other = options;
  other.check_links = !options.check_links;
  if (document != filter(rest, other, options.block)) std::abort();
  check_head_pass(rest, options.strip);

  // -k: the input joined twice, as a.html and b.html, and the second filtered.
  pagrel::JoinedPages pages;
  for (const char* name : {"/srv/site/docs/a.html", "/srv/site/docs/b.html"}) {
    std::string copy = rest.empty() ? std::string(1, ' ') : rest;
    std::FILE* in = open_html(copy, rest.size());
    pages.add_stream(name, in, options.strip);
    std::fclose(in);
  }
  pages.assign_ids();
  pagrel::PageLinks second(pages, 1);
  const std::string joined = filter(rest, options, options.block, &second);
  if (joined != filter(rest, options, pagrel::kReadBlockSize, &second)) std::abort();
  if (joined != filter(rest, other, options.block, &second)) std::abort();
  return 0;
}
