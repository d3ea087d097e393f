/*
 * Scans the path once, moving the result past each separator it meets.
 */
#include "common/path.h"

namespace common {

const char* last_path_component(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace common
