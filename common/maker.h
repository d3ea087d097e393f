// The maker's copyright line, shown by every program of the suite in its banner.
#ifndef COMMON_MAKER_H_
#define COMMON_MAKER_H_

namespace common {

inline constexpr const char kCopyrightLine[] = "Copyright (C) 2026 The Quev Tools authors";

}  // namespace common

#endif  // COMMON_MAKER_H_
