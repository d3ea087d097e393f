// Path arithmetic behind link rewriting: every relative link taken from an input file is
// expressed again from the output file's directory. All operations work in buffers that the
// caller owns and allocate nothing.
#ifndef PAGREL_PATH_ALGEBRA_H_
#define PAGREL_PATH_ALGEBRA_H_

#include <array>
#include <cstddef>

namespace pagrel {

// Size of the directory buffers of `LinkBase`: at most 1023 characters and the terminating zero.
inline constexpr std::size_t kBaseDirSize = 1024;
// Size of an input directory or a link buffer: at most 1024 characters and the terminating zero.
inline constexpr std::size_t kPathBufferSize = 1025;

using PathBuffer = std::array<char, kPathBufferSize>;

// The process-wide base against which links are rewritten. Filled once by `init_link_base`,
// read-only afterwards.
struct LinkBase {
  // Directory of the output file (or the working directory when the document goes to standard
  // output): absolute, normalised, always ending in '/'.
  std::array<char, kBaseDirSize> output_dir{};
  // The normalised working directory followed by one '/': the prefix of relative input names.
  std::array<char, kBaseDirSize> working_dir{};
  // Number of '/' in `output_dir`, its trailing one included.
  int output_dir_slashes = 0;
  // Number of characters in `output_dir`, its trailing '/' included.
  int output_dir_len = 0;
};

extern LinkBase link_base;

// Why `init_link_base` could not fill `link_base`.
enum class LinkBaseStatus {
  kOk,
  kWorkingDirUnavailable,  // getcwd failed for a reason other than length
  kWorkingDirTooLong,      // the working directory and its '/' do not fit
  kOutputDirTooLong,       // the output file's directory does not fit
};

// Rewrites `path` in place into a simpler, equivalent form: backslashes become '/', runs of
// separators fold, "." and ".." components are resolved textually, a trailing '/' goes. The
// path never grows. A null pointer or an empty path is left alone.
void normalize_path(char* path);

// Fills `link_base` from the working directory reported by getcwd and the output file name
// given with -o (nullptr when the document goes to standard output). On failure `link_base`
// holds empty texts and the run must not go on: links could not be rewritten correctly.
LinkBaseStatus init_link_base(const char* output_name);

// The same with the working directory given; what `init_link_base` does after getcwd.
LinkBaseStatus init_link_base_in(const char* working_directory, const char* output_name);

// Stores the normalised directory of the input file `name` in `dir`, ending in '/', and returns
// its length. A relative name is taken relative to `link_base.working_dir`. Returns 0, with `dir`
// empty, when the directory would not fit the buffer.
std::size_t input_directory(const char* name, PathBuffer& dir);

// Rewrites the normalised absolute path in `path` so that it is relative to
// `link_base.output_dir` where that is possible. `capacity` is the size of the buffer holding
// `path`, its terminating zero included. Returns false, leaving the path as it was, when the
// relative form would not fit.
bool make_relative(char* path, std::size_t capacity);

}  // namespace pagrel

#endif  // PAGREL_PATH_ALGEBRA_H_
