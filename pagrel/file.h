// Owner of a C stream, so that files are closed on every way out.
#ifndef PAGREL_FILE_H_
#define PAGREL_FILE_H_

#include <cstdio>
#include <memory>

namespace pagrel {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace pagrel

#endif  // PAGREL_FILE_H_
