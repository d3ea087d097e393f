// Helpers on file names shared by the programs of the suite.
#ifndef COMMON_PATH_H_
#define COMMON_PATH_H_

namespace common {

// The part of `path` after its last '/' or '\'; the whole path when it holds neither. The result
// points into `path`; it is empty when the path ends in a separator.
const char* last_path_component(const char* path);

}  // namespace common

#endif  // COMMON_PATH_H_
