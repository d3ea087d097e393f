// Keeping a file that a merge replaces when parvex did not write it: a hand-written parameter
// file named as OUTPUT by mistake (the output put last, as cp takes it) stays as OUTPUT~.
#ifndef PARVEX_BACKUP_H_
#define PARVEX_BACKUP_H_

#include <sys/stat.h>

#include <string>

namespace parvex {

class Backup {
 public:
  enum class Need {
    kNone,    // OUTPUT does not exist, begins with `header`, or is written into, not replaced
    kReady,   // the file is linked under a temporary name beside OUTPUT, for keep()
    kFailed,  // it must be kept and cannot be (errno is set); nothing was changed
  };

  Backup() = default;
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  // Removes the temporary link unless keep() moved it.
  ~Backup();

  // Looks at the file `output` names, as a save would replace it (through a symbolic link): a
  // regular file that does not begin with `header` is linked under a temporary name, so that it
  // outlives its replacement. Its backup name is OUTPUT~, or, where OUTPUT is a symbolic link,
  // the path of the file it leads to with a '~'. A file that cannot be read is not known to be
  // parvex's own, and fails; so does one whose backup name cannot be made (too long, a folder
  // there).
  Need prepare(const char* output, const std::string& header);

  // After the save: gives the kept file its name, OUTPUT~, replacing an earlier backup. False,
  // with errno set, when the rename is refused; the file then stays under its temporary name.
  bool keep();

  const std::string& name() const { return name_; }
  // The name the earlier file has after keep(): name(), or the temporary name where the rename
  // was refused; empty before keep() or when nothing was kept.
  const std::string& kept_as() const { return kept_as_; }

 private:
  bool resolve_link(int fd);
  template <typename Make>
  bool make_temporary(Make make);
  bool keep_aside(int fd, const struct stat& st);

  std::string name_;       // OUTPUT~
  std::string temporary_;  // beside it; empty once moved or removed
  std::string kept_as_;
};

}  // namespace parvex

#endif  // PARVEX_BACKUP_H_
