// For the unit tests of the writers: one system call of the file layer made to fail for the
// length of a test, and the table of those calls, so that each writer's test makes each fail in
// turn. Only tests include this.
#ifndef COMMON_TEST_SEAMS_H_
#define COMMON_TEST_SEAMS_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "common/file.h"
#include "common/test_files.h"

namespace common::testing {

enum class Call {
  kRename,
  kClose,
  kFchown,
  kFchmod,
  kFaccessat,
  kWrite,
  kGetAcl,
  kSetAcl,
  kRemoveAcl,
};

// What a run comes to when the call fails.
enum class Outcome {
  kFails,         // a failure: the old output unchanged, no temporary file left
  kDropsSpecial,  // the output replaced, without the setuid and setgid bits it had
  kNarrowsGroup,  // the output replaced, its group bits those its ACL gave the group
};

struct FailingCallCase {
  const char* name;
  Call call;
  int error;
  Outcome outcome;
  // Whether the old output must have an ACL for the call to be made (fsetxattr copies one;
  // fremovexattr takes away an inherited one where the old output had none).
  bool with_acl;
};

// Every call a replace makes, failing as a disk, a file system or a kernel would make it fail.
// fchown fails as it does for a process without the right to give files away: the replace goes
// on without the owner, and so without the special bits. fsetxattr refused as unsupported is a
// file system that keeps no ACL: the replace goes on without it, granting no one more.
inline constexpr FailingCallCase kReplaceCalls[] = {
    {"rename", Call::kRename, EIO, Outcome::kFails, false},
    {"close", Call::kClose, EIO, Outcome::kFails, false},
    {"close, quota", Call::kClose, EDQUOT, Outcome::kFails, false},
    {"fchmod", Call::kFchmod, EIO, Outcome::kFails, false},
    {"write", Call::kWrite, ENOSPC, Outcome::kFails, false},
    {"fgetxattr", Call::kGetAcl, EIO, Outcome::kFails, false},
    {"fsetxattr", Call::kSetAcl, EIO, Outcome::kFails, true},
    {"fremovexattr", Call::kRemoveAcl, EIO, Outcome::kFails, false},
    {"fchown", Call::kFchown, EPERM, Outcome::kDropsSpecial, false},
    {"fsetxattr unsupported", Call::kSetAcl, ENOTSUP, Outcome::kNarrowsGroup, true},
};

// While it lives, `call` fails with `error`: the stand-ins make no call, but for close, which
// closes the descriptor as the kernel does before it reports the error.
class FailingCall {
 public:
  FailingCall(Call call, int error) : saved_(seams::system_calls) {
    error_ = error;
    seams::SystemCalls& calls = seams::system_calls;
    switch (call) {
      case Call::kRename:
        calls.rename = [](int, const char*, int, const char*) { return fail(); };
        calls.rename_noreplace = calls.rename;
        break;
      case Call::kClose:
        calls.close = [](int fd) {
          ::close(fd);
          return fail();
        };
        break;
      case Call::kFchown:
        calls.fchown = [](int, uid_t, gid_t) { return fail(); };
        break;
      case Call::kFchmod:
        calls.fchmod = [](int, mode_t) { return fail(); };
        break;
      case Call::kFaccessat:
        calls.faccessat = [](int, const char*, int, int) { return fail(); };
        break;
      case Call::kWrite:
        calls.write = [](int, const void*, std::size_t) { return ssize_t{fail()}; };
        break;
      case Call::kGetAcl:
        calls.fgetxattr = [](int, const char*, void*, std::size_t) { return ssize_t{fail()}; };
        calls.lgetxattr = [](const char*, const char*, void*, std::size_t) {
          return ssize_t{fail()};
        };
        break;
      case Call::kSetAcl:
        calls.fsetxattr = [](int, const char*, const void*, std::size_t, int) { return fail(); };
        break;
      case Call::kRemoveAcl:
        calls.fremovexattr = [](int, const char*) { return fail(); };
        break;
    }
  }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;
  ~FailingCall() { seams::system_calls = saved_; }

 private:
  static int fail() {
    errno = error_;
    return -1;
  }

  static inline int error_ = 0;
  seams::SystemCalls saved_;
};

// Gives the file at `path` an access ACL that lets the user nobody (65534) read it and takes
// all from the owning group, as `setfacl -m u:nobody:r,g::- FILE` on a 0600 file: its mode's
// group bits are then the mask, r. True when the file system took it.
inline bool give_acl(const std::string& path) {
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  constexpr std::uint32_t kVersion = 2;
  constexpr std::uint32_t kNone = 0xffffffffu;
  const Entry entries[] = {
      {0x01, 6, kNone},  // user::rw-
      {0x02, 4, 65534},  // user:nobody:r--
      {0x04, 0, kNone},  // group::---
      {0x10, 4, kNone},  // mask::r--
      {0x20, 0, kNone},  // other::---
  };
  std::string value(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  value.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// The access ACL of the file at `path`, in the kernel's format; empty when it has none.
inline std::string acl_of(const std::string& path) {
  char value[256];
  ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

// Writes the old output at `path` that the case replaces: "old", mode 0640; with an ACL where
// the case needs one; 06755 and, as root, another user's where fchown fails, so that the call is
// made. False when the case cannot be set up here (an ACL on a file system without them, or
// fchown as an ordinary user, who replaces only files of their own).
inline bool write_old_output(const std::string& path, const FailingCallCase& c) {
  write_file(path, "old");
  if (c.outcome == Outcome::kDropsSpecial) {
    if (::geteuid() != 0 || ::chown(path.c_str(), 65534, 65534) != 0) return false;
    return ::chmod(path.c_str(), 06755) == 0;
  }
  if (::chmod(path.c_str(), c.with_acl ? 0600 : 0640) != 0) return false;
  return !c.with_acl || give_acl(path);
}

// Checks what a writer left at `path`, alone in `dir`, after the case, where `replaced` holds
// the bytes it meant to write and `succeeded` tells what the writer reported.
inline void expect_outcome(const std::filesystem::path& dir, const std::string& path,
                           const std::string& replaced, const FailingCallCase& c, bool succeeded) {
  const std::string name = std::filesystem::path(path).filename().string();
  std::map<std::string, std::string> expected{
      {name, c.outcome == Outcome::kFails ? "old" : replaced}};
  EXPECT_EQ(files_in(dir), expected);
  EXPECT_EQ(succeeded, c.outcome != Outcome::kFails);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  switch (c.outcome) {
    case Outcome::kFails:
      // With the ACL, the group bits are its mask.
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(acl_of(path).empty(), !c.with_acl);
      break;
    case Outcome::kDropsSpecial:
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      break;
    case Outcome::kNarrowsGroup:
      // group::--- under a mask r--: the group could not read the old output.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(acl_of(path), "");
      break;
  }
}

}  // namespace common::testing

#endif  // COMMON_TEST_SEAMS_H_
