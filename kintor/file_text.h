// The text of one input file, as the set keeps it while entries point into it: the bytes read
// from the file, once, into memory of the set's own, so that what the file turns into later
// changes nothing of the set.
#ifndef KINTOR_FILE_TEXT_H_
#define KINTOR_FILE_TEXT_H_

#include <memory>
#include <string>
#include <string_view>

namespace kintor {

class FileText {
 public:
  FileText() = default;
  explicit FileText(std::string bytes) : bytes_(std::move(bytes)) {}
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  std::string_view view() const { return bytes_; }

 private:
  std::string bytes_;
};

// Why a file could not be read or parsed; `code` is one of the ErrorCode values.
struct ReadError {
  int code = 0;
  int line = 0;         // 1-based line of the fault, 0 when it concerns the whole file
  std::string message;  // what was expected, without file name or line
};

// Reads the file at `path`; null, with `error` filled in, when it cannot.
std::unique_ptr<const FileText> read_file_text(const char* path, ReadError* error);

}  // namespace kintor

#endif  // KINTOR_FILE_TEXT_H_
