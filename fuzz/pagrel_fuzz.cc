// libFuzzer target for pagrel's path algebra and HTML filter. The input's first byte holds the
// options, as pagrel's command line would give them: bit 0 the strip mode (-s), bit 1 the link
// check (-c), and the rest a read block size; the rest of the input is both a path and an HTML
// file.
//  - normalize_path never makes a path longer, and a path that begins with '/' keeps it;
//  - make_relative never writes past the buffer it is given;
//  - the filter gives the same bytes whatever the size of the blocks it reads;
//  - the link check changes nothing of the document: the same bytes with and without it.
// Overflowing tags print "Tag buffer overflown"; run with -close_fd_mask=2 to silence them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pagrel/html_filter.h"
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
std::string filter(const std::string& html, const Options& options, std::size_t block) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  char* messages = nullptr;
  std::size_t messages_size = 0;
  std::FILE* err = open_memstream(&messages, &messages_size);
  std::string data = html.empty() ? std::string(1, ' ') : html;
  std::FILE* in = fmemopen(data.data(), html.size(), "rb");
  if (in == nullptr) in = std::tmpfile();  // fmemopen refuses a size of 0
  pagrel::LinkCheck check{"fuzz.html", err};
  pagrel::filter_html_stream(in, out, "/srv/site/docs/", options.strip, block, err,
                             options.check_links ? &check : nullptr);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  std::string result(text, size);
  std::free(text);
  std::free(messages);
  if (check.missing < 0) std::abort();
  return result;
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
  return 0;
}
