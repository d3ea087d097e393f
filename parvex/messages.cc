#include "parvex/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kintor/kintor.h"

namespace parvex {

namespace {

const char* built_in_text(int id) {
  for (const auto& message : default_messages) {
    if (message.id == id) return message.text;
  }
  return kUnknownMessage;
}

// The conversions of a printf template in order, each as written from its '%' to its letter
// ("%s", "%ld", "%-20s"), or nothing when the template holds a conversion that is not safe to use
// with arguments chosen for another template.
std::optional<std::vector<std::string>> conversions(const char* text) {
  std::vector<std::string> found;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    const char* start = p++;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) ++p;
    // "*", "$", "n", "m" and anything unknown, the end of the text included, end up here.
    if (*p == '\0' || std::strchr("diouxXeEfFgGaAcsp", *p) == nullptr) return std::nullopt;
    found.emplace_back(start, p + 1);
  }
  return found;
}

// The template formatted with the arguments, of any length.
std::string format_message(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

bool same_conversions(const char* candidate, const char* reference) {
  auto wanted = conversions(reference);
  auto found = conversions(candidate);
  return wanted && found && *wanted == *found;
}

void Messages::open_catalog(std::FILE* err) {
  const char* dir = std::getenv("QELODIR");
  catalog_.reset(LocOpenCat("PARVEX.catalog", dir != nullptr ? dir : "", "auto", 1, "english"));
  if (catalog_ != nullptr) return;
  int code = LocGetErr();
  if (code == LOC_OK || code == LOC_ERR_NOT_FOUND) return;
  std::array<char, 256> reason{};
  LocGetErrStr(reason.data(), static_cast<int>(reason.size()));
  reason.back() = '\0';
  std::fprintf(err, "\n%s %s.\n", text(MSG_ERROR_LABEL), reason.data());
}

const char* Messages::text(int id) const {
  const char* built_in = built_in_text(id);
  if (catalog_ != nullptr) {
    // Catalog texts come from outside: one that would read other arguments than the built-in
    // text of its id, or format them otherwise, is passed over.
    const char* found = LocGetCatStr(catalog_.get(), id, nullptr);
    if (found != nullptr && same_conversions(found, built_in)) return found;
  }
  return built_in;
}

void Messages::print(std::FILE* out, int id, ...) const {
  va_list args;
  va_start(args, id);
  std::vfprintf(out, text(id), args);
  va_end(args);
}

int Messages::fatal(const common::Streams& streams, int id, ...) {
  const char* format = text(id);
  const char* label = text(MSG_ERROR_LABEL);
  va_list args;
  va_start(args, id);
  std::string message = format_message(format, args);
  va_end(args);
  // Progress lines come first also when both streams go to the same file.
  std::fflush(streams.out);
  std::fprintf(streams.err, "\n%s %s.\n", label, message.c_str());
  close_libraries();
  return kFailureStatus;
}

void Messages::close_libraries() {
  _KT_Close();
  // Closed here, null or not, so that the catalog's end comes after the library's, as always.
  LocCloseCat(catalog_.release());
}

}  // namespace parvex
