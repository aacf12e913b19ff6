// The POSIX platform's file system (Linux): the file and folder calls on
// paths, FileSystem's whole interface but the folder hold (hold.cc). A name
// in a folder that the run holds is reached from that folder's descriptor
// (the *at() calls), and a folder below one from its descriptor, never
// through a link. Files are made without a name (O_TMPFILE) where the name
// is free, else under a work name with O_EXCL, and placed by the open file
// (file.cc); the ends of runs flush with fsync(2) and syncfs(2).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "sys/posix/posix.h"
#include "sys/rules.h"

namespace orvelune {
namespace posix {
namespace {

// Whether `st` is a file of this program's user (its effective one) that
// the owner may write.
bool OwnWritable(const struct stat& st) {
  static const uid_t user = ::geteuid();
  return st.st_uid == user && (st.st_mode & S_IWUSR) != 0;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    // POSIX has no share modes: writers cannot be denied here. CreateWorkFile()
    // refuses to write over the inputs instead. O_NONBLOCK keeps a FIFO
    // from blocking the open; it does not change reads of regular files.
    const tat at = At(path);
    int fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) {
      // Another program holds a lease on the file (a file server, for
      // one): a blocking open waits until it lets go, as other programs'
      // opens do.
      fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) throw EFOpenError(FullPath(path), ErrnoText(errno));
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
      error = errno;
    } else if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
    }
    if (error != 0) {
      ::close(fd);
      throw EFOpenError(FullPath(path), ErrnoText(error));
    }
    return MakeInputFile(fd, st);
  }

  std::unique_ptr<WorkFile> CreateWorkFile(const std::string& path, const std::string& work,
                                           const std::vector<FileId>& inputs,
                                           bool* removed_stale) override {
    // What is at the name stays until the new file is whole. A link there,
    // symbolic or a file with further names, is replaced by the new file:
    // what it leads to and the other names keep their bytes. An input is
    // refused by whichever name it is reached.
    const tat name = At(path), work_name = At(work);
    struct stat at;
    bool there = false;
    FileId replaced;
    mode_t keep_mode = 0;
    if (::fstatat(name.dir, name.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0) {
      there = true;
      struct stat target;
      if (S_ISDIR(at.st_mode)) throw EFCreateError(FullPath(path), ErrnoText(EISDIR));
      if (IsOneOf(IdOf(at), inputs) ||
          (S_ISLNK(at.st_mode) && ::fstatat(name.dir, name.name.c_str(), &target, 0) == 0 &&
           IsOneOf(IdOf(target), inputs))) {
        throw EFCreateError(FullPath(path), ErrnoText(ETXTBSY));
      }
      if (S_ISREG(at.st_mode)) {
        // A file that the user may not write is not replaced behind his back.
        // The owner's own writable file needs no question: the owner's access
        // is the mode's owner bits, whatever access lists say of others.
        if (!OwnWritable(at) && ::faccessat(name.dir, name.name.c_str(), W_OK, AT_EACCESS) != 0 &&
            errno == EACCES) {
          throw EFCreateError(FullPath(path), ErrnoText(EACCES));
        }
        keep_mode = at.st_mode & 07777;
        if (at.st_nlink == 1) replaced = IdOf(at);
      }
    } else if (errno != ENOENT) {
      throw EFCreateError(FullPath(path), ErrnoText(errno));
    }
    // Left at the work name by a run that was cut off, unless it is a
    // folder, or an input under that name: removed.
    const auto remove_stale = [&] {
      struct stat stale;
      if (::fstatat(work_name.dir, work_name.name.c_str(), &stale, AT_SYMLINK_NOFOLLOW) != 0)
        return;
      if (S_ISDIR(stale.st_mode)) throw EFCreateError(FullPath(work), ErrnoText(EISDIR));
      if (IsOneOf(IdOf(stale), inputs)) throw EFCreateError(FullPath(work), ErrnoText(ETXTBSY));
      if (::unlinkat(work_name.dir, work_name.name.c_str(), 0) == 0) *removed_stale = true;
    };
    int fd = -1;
    bool nameless = false;
    if (!there && NamelessFiles()) {
      // A free name: the file is made without one, in the name's folder,
      // and linked to it when it is whole. A kill leaves nothing behind.
      const size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash);
      if (MayHoldWorkFile(folder, path, work)) remove_stale();
      // In the held folder itself, where the name is in one.
      fd = name.dir == AT_FDCWD ? ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666)
                                : ::openat(name.dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
      nameless = fd >= 0;
      // A file system without such files (vfat, some network file
      // systems) takes the work name.
      if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw EFCreateError(FullPath(path), ErrnoText(errno));
      }
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (fd < 0) fd = ::openat(work_name.dir, work_name.name.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
      remove_stale();
      fd = ::openat(work_name.dir, work_name.name.c_str(), flags, 0666);
    }
    if (fd < 0) throw EFCreateError(FullPath(path), ErrnoText(errno));
    struct stat st;
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
      refusal = ErrnoText(errno);
    } else if (keep_mode != 0 && (st.st_mode & 07777) != keep_mode) {
      // The new file keeps the old one's permissions, as an edit in place
      // would.
      if (::fchmod(fd, keep_mode) == 0) st.st_mode = (st.st_mode & ~07777) | keep_mode;
    }
    if (!refusal.empty()) {
      ::close(fd);
      if (!nameless) ::unlinkat(work_name.dir, work_name.name.c_str(), 0);
      throw EFCreateError(FullPath(path), refusal);
    }
    // The file keeps a copy of the folder's descriptor, for its placing.
    const int dir = name.dir == AT_FDCWD ? AT_FDCWD : ::fcntl(name.dir, F_DUPFD_CLOEXEC, 0);
    if (dir == -1) {
      const int error = errno;
      ::close(fd);
      if (!nameless) ::unlinkat(work_name.dir, work_name.name.c_str(), 0);
      throw EFCreateError(FullPath(path), ErrnoText(error));
    }
    return MakeWorkFile(fd, st, dir, name.name, work_name.name, path, there, replaced, nameless);
  }

  bool Identify(const std::string& path, FileId* id) override {
    struct stat st;
    const tat at = At(path);
    if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      throw EFOpenError(FullPath(path), ErrnoText(errno));
    }
    *id = IdOf(st);
    return true;
  }

  void Rename(const std::string& from, const std::string& to) override {
    const tat old_name = At(from), new_name = At(to);
    if (::renameat(old_name.dir, old_name.name.c_str(), new_name.dir, new_name.name.c_str()) != 0)
      throw EFCreateError(FullPath(to), ErrnoText(errno));
  }

  bool Remove(const std::string& path) noexcept override {
    const tat at = At(path);
    return ::unlinkat(at.dir, at.name.c_str(), 0) == 0 || errno == ENOENT;
  }

  std::vector<std::string> Names(const std::string& folder) override {
    std::vector<std::string> names;
    EachName(folder, [&](const std::string& name) { names.push_back(name); });
    return names;
  }

  void EachName(const std::string& folder,
                const std::function<void(const std::string& name)>& take) override {
    const tat at = At(folder);
    DIR* dir = nullptr;
    if (at.dir == AT_FDCWD) {
      dir = ::opendir(folder.c_str());
    } else {
      const int fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0 && (dir = ::fdopendir(fd)) == nullptr) ::close(fd);
    }
    if (dir == nullptr) throw EFOpenError(FullPath(folder), ErrnoText(errno));
    try {
      while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") take(name);
      }
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
  }

  std::string LinkBelow(const std::string& folder, const std::string& path) override {
    for (size_t end = path.find('/', folder.size()); end != std::string::npos;
         end = path.find('/', end + 1)) {
      struct stat st;
      std::string step = path.substr(0, end);
      if (::lstat(step.c_str(), &st) != 0) return "";
      if (S_ISLNK(st.st_mode)) return step;
    }
    return "";
  }

  Kind KindOf(const std::string& path) override {
    struct stat st;
    const tat at = At(path);
    if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Kind::kNone;
      throw EFOpenError(FullPath(path), ErrnoText(errno));
    }
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
  }

  std::unique_ptr<OutputFile> CreateNewFile(const std::string& path,
                                            const std::string& like) override {
    const int fd = ::openat(At(path).dir, At(path).name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw EFCreateError(FullPath(path), ErrnoText(errno));
    struct stat st, old;
    if (!like.empty() && ::fstatat(At(like).dir, At(like).name.c_str(), &old, 0) == 0 &&
        S_ISREG(old.st_mode)) {
      ::fchmod(fd, old.st_mode & 0777);  // else the umask's, as for any new file
    }
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      throw EFCreateError(FullPath(path), ErrnoText(error));
    }
    return MakeOutputFile(fd, st);
  }

  bool RemoveFolder(const std::string& folder) noexcept override {
    // By its name in the folder above.
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const tat at = At(name);
    return ::unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0;
  }

  std::string WriteProblem(const std::string& folder) override {
    const tat at = At(WithSlash(folder));
    return ::faccessat(at.dir, at.name.c_str(), W_OK | X_OK, 0) == 0 ? "" : ErrnoText(errno);
  }

  bool Link(const std::string& from, const std::string& to) override {
    const tat old_name = At(from), new_name = At(to);
    if (::linkat(old_name.dir, old_name.name.c_str(), new_name.dir, new_name.name.c_str(), 0) == 0)
      return true;
    // File systems without hard links (FAT, some network shares).
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
      return false;
    }
    throw EFCreateError(FullPath(to), ErrnoText(errno));
  }

  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0) return false;
    space->free = uint64_t{st.f_bavail} * st.f_frsize;
    space->block = st.f_frsize > 0 ? st.f_frsize : 1;
    // FAT and exFAT have no hard links.
    constexpr unsigned long kMsdos = 0x4d44, kExfat = 0x2011BAB0;
    struct statfs fs;
    space->links =
        !(::statfs(folder.c_str(), &fs) == 0 && (static_cast<unsigned long>(fs.f_type) == kMsdos ||
                                                 static_cast<unsigned long>(fs.f_type) == kExfat));
    return true;
  }

  size_t SpareOpenFiles() override {
    // The soft limit is often 1,024 where the hard one is far higher; the
    // program starts no other program that could trip over a higher one.
    // A margin stays for the descriptors that the program got from its
    // caller and those that its work opens.
    constexpr rlim_t kWanted = 1 << 16, kMargin = 128;
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWanted) {
      rlimit raised = limit;
      raised.rlim_cur =
          limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(limit.rlim_max, kWanted);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t open_files = limit.rlim_cur == RLIM_INFINITY ? kWanted : limit.rlim_cur;
    return open_files > 2 * kMargin ? static_cast<size_t>(open_files - kMargin) : 0;
  }

  void SyncFolder(const std::string& folder) override {
    const tat at = At(WithSlash(folder));
    const int fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError();
    // EINVAL: a file system that has nothing to write for a folder.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    if (!synced) throw EWriteError();
  }

  void SyncFiles(const std::string& folder) override {
    // One call writes back all the file system's data: far less than a
    // flush of each of thousands of files.
    const tat at = At(WithSlash(folder));
    const int fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError();
    const bool synced = ::syncfs(fd) == 0 && (::fsync(fd) == 0 || errno == EINVAL);
    ::close(fd);
    if (!synced) throw EWriteError();
  }

  // syncfs(2) writes back every file of the file system, named or not.
  bool SyncsWaitingFiles() const override { return true; }

  // A folder below one that this run holds is opened from that one's
  // descriptor, a folder at a time, and never through a symbolic link; the
  // names in every folder held are then reached through its descriptor
  // (At()).
  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override {
    std::string full = FullPath(folder);
    if (full.empty() || full.back() != '/') full += '/';
    std::unique_ptr<FolderHold> hold =
        posix::HoldFolder(full, OpenFolderBeneath(full), /*shared=*/false, holder, &held_);
    return hold;
  }
  std::unique_ptr<FolderHold> ShareFolder(const std::string& folder, tholder* holder) override {
    const std::string full = FullPath(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError(full, ErrnoText(errno));
    return posix::HoldFolder(full, fd, /*shared=*/true, holder, nullptr);
  }

  // Nothing stops a rename over a file here but what CreateWorkFile() checks.
  std::string ReplaceProblem(const std::string& path) override {
    // POSIX replaces any file by a rename; a read-only one, or one that a
    // game or a player has open (and would go on reading, unchanged), is
    // refused all the same, as Windows refuses them.
    struct stat st;
    const tat at = At(path);
    if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return "";
    if ((st.st_mode & S_IWUSR) == 0) return OwnerReadOnlyWords();
    // A write lease is granted only on a file that no one else has open. It
    // is not where the user owns no such file (nor holds CAP_LEASE), or the
    // file system keeps no leases: then nothing is known.
    const int fd =
        ::openat(at.dir, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    const bool leased = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    // (This program's own descriptors count too; they are no other's.)
    const bool open_elsewhere = !leased && errno == EAGAIN && !OpenHere(st, fd);
    if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    if (!open_elsewhere) return "";
    const tholder holder = OpenHolder(st);
    return OpenElsewhereWords(holder.program, holder.process);
  }

  std::string FullPath(const std::string& path) override {
    return FoldedPosixPath(path, path.empty() || path[0] != '/' ? WorkingDir() : "");
  }

  void ChangeDir(const std::string& folder) override {
    working_dir_.clear();
    work_files_.clear();
    at_changes_ = UINT64_MAX;  // relative paths name other folders now
    if (::chdir(folder.c_str()) != 0) RaiseInOutError(InOutCode(errno));
  }

  bool MakeDirs(const std::string& folder, std::string* why) override {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      if (why != nullptr) *why = ErrnoText(ENOTDIR);  // a file in the way
      return false;
    }
    const size_t slash = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0 && !MakeDirs(folder.substr(0, slash), why)) {
      return false;
    }
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return true;
    if (why != nullptr) *why = ErrnoText(errno);
    return false;
  }

 private:
  // Where the calls reach a name: the descriptor of the folder that holds
  // it, where this run holds that folder, and the name in it (so that
  // nothing swapped in for the folder or one above it during the run, a
  // rename or a symbolic link, leads a file elsewhere); else AT_FDCWD and
  // the path as it is. A folder's own path (with its delimiter) in a held
  // folder is ".". The last folder looked up is remembered: a run asks for
  // names of one folder after another.
  struct tat {
    int dir;
    std::string name;
  };
  tat At(const std::string& path) {
    if (held_.fds.empty() || path.empty()) return {AT_FDCWD, path};
    const size_t slash = path.rfind('/');
    std::string raw = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (raw != at_raw_ || at_changes_ != held_.changes) {
      std::string folder = FullPath(raw.empty() ? "./" : raw);
      if (folder.back() != '/') folder += '/';
      const auto found = held_.fds.find(folder);
      at_dir_ = found == held_.fds.end() ? AT_FDCWD : found->second;
      at_raw_ = std::move(raw);
      at_changes_ = held_.changes;
    }
    if (at_dir_ == AT_FDCWD) return {AT_FDCWD, path};
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {at_dir_, name.empty() ? std::string(".") : std::move(name)};
  }
  static std::string WithSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
  }

  // Opens the folder `full` (a full path, with its delimiter): where it is
  // below a folder that this run holds, from that one's descriptor, one
  // folder at a time, refusing a symbolic link on the way; else by its
  // path. EFCreateError naming the folder (or the link) on failure.
  int OpenFolderBeneath(const std::string& full) {
    std::string above;  // the nearest held folder above it
    for (const auto& held : held_.fds) {
      if (held.first.size() < full.size() && full.compare(0, held.first.size(), held.first) == 0 &&
          held.first.size() > above.size()) {
        above = held.first;
      }
    }
    if (above.empty()) {
      const int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) throw EFCreateError(full, ErrnoText(errno));
      return fd;
    }
    int fd = ::fcntl(held_.fds.at(above), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw EFCreateError(full, ErrnoText(errno));
    for (size_t at = above.size(); at < full.size();) {
      const size_t end = full.find('/', at);
      const std::string step = full.substr(at, end - at);
      const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      ::close(fd);
      if (next < 0) {
        // O_DIRECTORY tells a link as ENOTDIR; a file in the way stays one,
        // where a link swapped away since shows as a folder.
        struct stat st;
        const std::string reached = full.substr(0, end);
        if (error == ELOOP ||
            (error == ENOTDIR && (::lstat(reached.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))) {
          throw EFCreateError(reached + "/", LinkNotFolderWords());
        }
        throw EFCreateError(reached + "/", ErrnoText(error));
      }
      fd = next;
      at = end + 1;
    }
    return fd;
  }

  // The folders this run holds (HoldFolder()), and At()'s last look.
  theld held_;
  std::string at_raw_;
  int at_dir_ = AT_FDCWD;
  uint64_t at_changes_ = UINT64_MAX;

  // Whether files made without a name can be given one: by their
  // descriptor's name under /proc, looked at once.
  bool NamelessFiles() {
    if (nameless_files_ < 0) nameless_files_ = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    return nameless_files_ == 1;
  }

  // Asked of the system once per change of folder, as every track's path is
  // expanded against it.
  const std::string& WorkingDir() {
    if (working_dir_.empty()) working_dir_ = CurrentDir();
    return working_dir_;
  }

  static std::string CurrentDir() {
    std::string buffer(256, '\0');
    while (::getcwd(&buffer[0], buffer.size()) == nullptr) {
      if (errno != ERANGE) RaiseInOutError(InOutCode(errno));
      buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
  }

  // Whether a file may be at the work name `work` of `path` in `folder`:
  // by the work files (the names that end as `work` does after `path`)
  // that the folder held when a free name was first written in it. The
  // run's hold keeps other runs from making any since, and this run's own
  // take their names or go before a file of the same name is made: one
  // listing a folder, instead of a look a track at a name that is hardly
  // ever there.
  bool MayHoldWorkFile(const std::string& folder, const std::string& path,
                       const std::string& work) {
    if (work.size() <= path.size() || work.compare(0, path.size(), path) != 0) return true;
    const std::string suffix = work.substr(path.size());
    auto found = work_files_.find(folder);
    if (found == work_files_.end() || found->second.suffix != suffix) {
      tworkfiles listed{suffix, {}};
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) return true;  // the look at the name tells
      while (const struct dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length > suffix.size() &&
            suffix.compare(0, std::string::npos, entry->d_name + length - suffix.size()) == 0) {
          listed.names.insert(entry->d_name);
        }
      }
      ::closedir(dir);
      found = work_files_.insert_or_assign(folder, std::move(listed)).first;
    }
    const size_t slash = work.rfind('/');
    return found->second.names.count(slash == std::string::npos ? work : work.substr(slash + 1)) >
           0;
  }

  std::string working_dir_;
  int nameless_files_ = -1;  // NamelessFiles(): not yet known
  // MayHoldWorkFile(): of each folder (as the paths name it), the suffix
  // of the work names and the names with it.
  struct tworkfiles {
    std::string suffix;
    std::set<std::string> names;
  };
  std::map<std::string, tworkfiles> work_files_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace posix
}  // namespace orvelune
