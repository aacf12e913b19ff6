// The POSIX platform's open files (Linux): read with read(2), written with
// pwrite(2), copied inside the kernel with copy_file_range(2) or
// sendfile(2), and placed by rename(2) or renameat2(2), or, made without a
// name, by linkat(2). Also the table by
// which the system's errors become the run-time library's codes, so that
// reports read alike on every system the program is built for:
//
//   errno                             code  text
//   ENOENT                              2   File not found
//   ENOTDIR, ENAMETOOLONG, ELOOP        3   Invalid filename
//   EMFILE, ENFILE                      4   Too many open files
//   EACCES, EPERM, EROFS                5   File access denied
//   EBADF (descriptor closed)           6   I/O error 6      (as Windows' invalid handle)
//   ENOSPC, EDQUOT, EFBIG, short write 101  Disk full
//   EPIPE (reader gone)               109   I/O error 109    (as Windows' broken pipe)
//   EIO                              1117   I/O error 1117   (as Windows' device I/O error)
//   any other                        errno  I/O error <errno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "errors.h"
#include "sys/posix/posix.h"

namespace orvelune {
namespace posix {

std::string ErrnoText(int error) { return TrimSystemText(std::strerror(error)); }

int InOutCode(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case EBADF:
      return 6;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    case EPIPE:
      return kBrokenPipe;
    case EIO:
      return 1117;
    default:
      return error;
  }
}

[[noreturn]] void RaiseOSError(int error) { throw EOSError(error, ErrnoText(error), "\n"); }

namespace {

// The target is full: the errors of a write that the disk takes short.
bool IsFull(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// One system call copies at most this much.
size_t Chunk(uint64_t left) { return static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)); }

class PosixFile final : public InputFile, public WorkFile {
 public:
  PosixFile(int fd, const struct stat& st, bool writable) : fd_(fd), writable_(writable) {
    id_ = IdOf(st);
    regular_ = S_ISREG(st.st_mode);
    // What a file opened for reading holds is taken as of its opening: a
    // wave file is checked and then copied through one open, or each after
    // its own.
    if (regular_ && !writable) size_ = static_cast<uint64_t>(st.st_size);
  }
  // For a file made under the work name `work`, to take the name `path`.
  void SetPlace(int dir, const std::string& path, const std::string& work, const std::string& shown,
                bool there, const FileId& replaced, bool nameless) {
    place_ = std::make_unique<tplace>();
    place_->dir = dir;  // its own now
    place_->path = path;
    place_->work = work;
    place_->shown = shown;
    place_->nameless = nameless;
    place_->there = there;
    place_->replaced = replaced;
  }
  FileId Replaced() const override { return place_ != nullptr ? place_->replaced : FileId(); }
  bool ReplacesFile() const override { return place_ != nullptr && place_->there; }
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  uint64_t Size() override {
    if (size_ != kUnknown) return size_;
    struct stat st;
    if (::fstat(fd_, &st) != 0) RaiseOSError(errno);
    return static_cast<uint64_t>(st.st_size);
  }

  void Seek(uint64_t position) override {
    // A file on disk needs no call: its reads say where they read (pread).
    if (regular_) {
      position_ = position;
      return;
    }
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) RaiseOSError(errno);
    position_ = position;
  }

  size_t Read(void* buffer, size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    // After a failed read, a file on disk is read again only from a place
    // that a Seek() names.
    if (regular_ && position_ == kUnknown) throw EReadError();
    size_t done = 0;
    while (done < count) {
      const ssize_t n =
          regular_ ? ::pread(fd_, bytes + done, count - done, static_cast<off_t>(position_ + done))
                   : ::read(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        position_ = kUnknown;
        throw EReadError(ErrnoText(errno));
      }
      if (n == 0) break;  // end of file
      done += static_cast<size_t>(n);
    }
    if (position_ != kUnknown) position_ += done;
    return done;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
      const ssize_t n = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EWriteError(ErrnoText(n < 0 ? errno : ENOSPC));
      bytes += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
  }

  // copy_file_range(2) moves the bytes inside the kernel; where it cannot
  // (older kernels across file systems, file systems without it), sendfile(2)
  // still saves the round trip through the program.
  uint64_t CopyFrom(InputFile& source, uint64_t from, uint64_t count, uint64_t offset) override {
    auto* in = dynamic_cast<PosixFile*>(&source);
    if (in == nullptr) return 0;
    uint64_t done = 0;
    while (done < count) {
      loff_t in_at = static_cast<loff_t>(from + done);
      loff_t out_at = static_cast<loff_t>(offset + done);
      const ssize_t n = ::copy_file_range(in->fd_, &in_at, fd_, &out_at, Chunk(count - done), 0);
      if (n > 0) {
        done += static_cast<uint64_t>(n);
      } else if (n == 0) {
        return done;  // the source has ended, or this copy is not offered here
      } else if (errno != EINTR) {
        if (IsFull(errno)) throw EWriteError(ErrnoText(errno));
        break;
      }
    }
    if (done == count) return done;
    // sendfile writes at this file's position.
    if (::lseek(fd_, static_cast<off_t>(offset + done), SEEK_SET) < 0) return done;
    while (done < count) {
      off_t in_at = static_cast<off_t>(from + done);
      const ssize_t n = ::sendfile(fd_, in->fd_, &in_at, Chunk(count - done));
      if (n > 0) {
        done += static_cast<uint64_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        if (IsFull(errno)) throw EWriteError(ErrnoText(errno));
        break;  // left to the caller's own copy, which reports read errors as such
      }
    }
    return done;
  }

  void SetSize(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) RaiseOSError(errno);
  }

  void StartFlush() override {
    // Failures show up in Flush().
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  void Flush() override {
    // EINVAL: no such thing here.
    if (::fsync(fd_) != 0 && errno != EINVAL) throw EWriteError(ErrnoText(errno));
  }

  void Close() override {
    if (fd_ < 0) return;
    const int result = ::close(fd_);
    fd_ = -1;
    // After close() the descriptor is gone whatever it returned; EINTR does
    // not mean that data was lost.
    if (result != 0 && errno != EINTR && writable_) throw EWriteError(ErrnoText(errno));
  }

  // Flushed here only where it replaces a file: SyncFiles() writes back
  // the whole file system once for the others.
  void Place(texisting existing, tplaceflush flush) override {
    const bool keep_existing = existing == texisting::kKeep;
    if (flush == tplaceflush::kFirst) Flush();
    const std::string &path = place_->path, &work = place_->work;
    if (place_->nameless) {
      PlaceNameless(keep_existing);
      return;
    }
    const int dir = place_->dir;
    Close();
    if (!keep_existing) {
      if (::renameat(dir, work.c_str(), dir, path.c_str()) != 0) {
        throw EFCreateError(place_->shown, ErrnoText(errno));
      }
      return;
    }
    if (::renameat2(dir, work.c_str(), dir, path.c_str(), RENAME_NOREPLACE) == 0) return;
    // File systems without that rename: a further name, then the work name
    // goes. Without links either, a look first: the one place where another
    // program could put a file at the name in between.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      throw EFCreateError(place_->shown, ErrnoText(errno));
    }
    if (::linkat(dir, work.c_str(), dir, path.c_str(), 0) == 0) {
      ::unlinkat(dir, work.c_str(), 0);
      return;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
      throw EFCreateError(place_->shown, ErrnoText(errno));
    }
    struct stat at;
    if (::fstatat(dir, path.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0) {
      throw EFCreateError(place_->shown, ErrnoText(EEXIST));
    }
    if (::renameat(dir, work.c_str(), dir, path.c_str()) != 0) {
      throw EFCreateError(place_->shown, ErrnoText(errno));
    }
  }

  void Discard() noexcept override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // A file without a name is gone with its descriptor.
    if (place_ != nullptr && !place_->nameless) ::unlinkat(place_->dir, place_->work.c_str(), 0);
  }

 private:
  static constexpr uint64_t kUnknown = UINT64_MAX;
  int fd_;
  bool writable_;
  uint64_t size_ = kUnknown;  // as of the opening, for a file on disk opened to be read
  // Of the next read, or kUnknown after a failed one; on a file on disk
  // the reads take it themselves, and the system's file position stays 0.
  uint64_t position_ = 0;
  // For a file that CreateWorkFile() made: its name and work name, and what
  // is at the name now (WorkFile::Replaced()). Apart, so that the many files
  // that the packer holds open to read stay small.
  struct tplace {
    // The folder's descriptor that the names are given with (its own copy,
    // closed with it), or AT_FDCWD, where they are paths.
    int dir = AT_FDCWD;
    std::string path, work;  // as the calls give them to the system
    std::string shown;       // the name as the caller gave it, for errors
    bool nameless = false;   // made by O_TMPFILE: it has no name until it is placed
    bool there = false;
    FileId replaced;
    tplace() = default;
    tplace(const tplace&) = delete;
    tplace& operator=(const tplace&) = delete;
    ~tplace() {
      if (dir >= 0) ::close(dir);
    }
  };
  std::unique_ptr<tplace> place_;

  // Gives the file made without a name the name `name`: true, or false
  // with errno set. A link never replaces what is at a name (EEXIST). By
  // the descriptor itself where the kernel lets the file's opener link it
  // so (Linux 6.10 on; before, only a caller that may search every
  // folder); else by the descriptor's name under /proc, whose walk costs
  // about a tenth of a small track's whole write.
  bool LinkTo(const std::string& name) const {
    static int by_descriptor = -1;  // not yet known
    if (by_descriptor != 0) {
      if (::linkat(fd_, "", place_->dir, name.c_str(), AT_EMPTY_PATH) == 0) {
        by_descriptor = 1;
        return true;
      }
      // Older kernels refuse the empty path (ENOENT) to others than root.
      if (by_descriptor == 1 || (errno != ENOENT && errno != EPERM)) return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), place_->dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return false;
    }
    by_descriptor = 0;
    return true;
  }

  // Place() of a file made without a name: one link, and the folder
  // changes once. Where something came to the name since the file was made
  // (another program), it is kept, or it is replaced through the work
  // name, as a file with a name replaces it. Closed once it has its name:
  // a close that reports lost data then fails the file at its name, as an
  // unfinished file at a name that was free is kept.
  void PlaceNameless(bool keep_existing) {
    const std::string &path = place_->path, &work = place_->work;
    if (!LinkTo(path)) {
      if (errno != EEXIST || keep_existing) throw EFCreateError(place_->shown, ErrnoText(errno));
      ::unlinkat(place_->dir, work.c_str(), 0);
      if (!LinkTo(work)) throw EFCreateError(place_->shown, ErrnoText(errno));
      place_->nameless = false;  // a work file now, which Discard() removes
      if (::renameat(place_->dir, work.c_str(), place_->dir, path.c_str()) != 0) {
        throw EFCreateError(place_->shown, ErrnoText(errno));
      }
    }
    Close();
  }
};

}  // namespace

std::unique_ptr<InputFile> MakeInputFile(int fd, const struct stat& st) {
  return std::make_unique<PosixFile>(fd, st, /*writable=*/false);
}

std::unique_ptr<OutputFile> MakeOutputFile(int fd, const struct stat& st) {
  return std::make_unique<PosixFile>(fd, st, /*writable=*/true);
}

std::unique_ptr<WorkFile> MakeWorkFile(int fd, const struct stat& st, int dir,
                                       const std::string& path, const std::string& work,
                                       const std::string& shown, bool there, const FileId& replaced,
                                       bool nameless) {
  auto file = std::make_unique<PosixFile>(fd, st, /*writable=*/true);
  file->SetPlace(dir, path, work, shown, there, replaced, nameless);
  return file;
}

}  // namespace posix
}  // namespace orvelune
