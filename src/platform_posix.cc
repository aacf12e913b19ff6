// The platform on POSIX systems (Linux).
//
// Console errors become EInOutError with the run-time library's codes, so
// that reports read alike on every system the program is built for:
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
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code_pages.h"
#include "errors.h"
#include "platform.h"
#include "sys/rules.h"
#include "win32_paths.h"

namespace orvelune {
namespace {

std::string ErrnoText(int error) { return TrimSystemText(std::strerror(error)); }

// The character set of file names: the environment's locale's (asked for
// that alone, and put back: nothing else of the program follows the
// locale), or UTF-8 where the locale is the plain C one.
const std::string& NameCharset() {
  static const std::string charset = [] {
    const char* now = ::setlocale(LC_CTYPE, nullptr);
    const std::string saved = now != nullptr ? now : "C";
    std::string found = "UTF-8";
    if (::setlocale(LC_CTYPE, "") != nullptr) {
      const std::string codeset = ::nl_langinfo(CODESET);
      if (!codeset.empty() && codeset != "ANSI_X3.4-1968") found = codeset;
    }
    ::setlocale(LC_CTYPE, saved.c_str());
    return found;
  }();
  return charset;
}

// The name under which iconv knows a character set that -O names: that of
// its Windows code page where it is one, as Windows reads SHIFT_JIS and its
// other names as code page 932.
std::string IconvName(const std::string& charset) {
  const unsigned code_page = Win32CodePageOf(charset);
  if (code_page == 0) return charset;
  if (code_page == 65001) return "UTF-8";
  if (code_page == 28591) return "ISO-8859-1";
  return "CP" + std::to_string(code_page);
}

// `bytes` of the character set `from` in the character set `to`; "" where
// a byte begins no character of `from`, or a character has none in `to`,
// with the position of the first such byte in `*bad`.
std::string Converted(const std::string& bytes, const std::string& from, const std::string& to,
                      size_t* bad) {
  *bad = 0;
  const iconv_t convert = ::iconv_open(to.c_str(), from.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) return "";
  std::string text(bytes.size() * 4 + 16, '\0');  // room for any character set's bytes
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out = &text[0];
  size_t out_left = text.size();
  bool whole = ::iconv(convert, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1);
  whole = whole && ::iconv(convert, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
  ::iconv_close(convert);
  if (!whole) {
    *bad = bytes.size() - in_left;  // the start of what it could not read
    return "";
  }
  text.resize(text.size() - out_left);
  return text;
}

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

// The target is full: the errors of a write that the disk takes short.
bool IsFull(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// One system call copies at most this much.
size_t Chunk(uint64_t left) { return static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)); }

[[noreturn]] void RaiseOSError(int error) { throw EOSError(error, ErrnoText(error), "\n"); }

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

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
  void SetPlace(const std::string& path, const std::string& work, bool there,
                const FileId& replaced) {
    place_ = std::make_unique<tplace>(tplace{path, work});
    replaces_file_ = there;
    replaced_ = replaced;
  }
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
    // A file on disk that is there already needs no call (the first read
    // of a file just opened starts at 0).
    if (regular_ && position == position_) return;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) RaiseOSError(errno);
    position_ = position;
  }

  size_t Read(void* buffer, size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        position_ = kUnknown;
        throw EReadError();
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
  void Place(bool keep_existing, tplaceflush flush) override {
    if (flush == tplaceflush::kFirst) Flush();
    Close();
    const std::string &path = place_->path, &work = place_->work;
    if (!keep_existing) {
      if (::rename(work.c_str(), path.c_str()) != 0) throw EFCreateError(path, ErrnoText(errno));
      return;
    }
    if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      return;
    }
    // File systems without that rename: a further name, then the work name
    // goes. Without links either, a look first: the one place where another
    // program could put a file at the name in between.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      throw EFCreateError(path, ErrnoText(errno));
    }
    if (::link(work.c_str(), path.c_str()) == 0) {
      ::unlink(work.c_str());
      return;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
      throw EFCreateError(path, ErrnoText(errno));
    }
    struct stat at;
    if (::lstat(path.c_str(), &at) == 0) throw EFCreateError(path, ErrnoText(EEXIST));
    if (::rename(work.c_str(), path.c_str()) != 0) throw EFCreateError(path, ErrnoText(errno));
  }

  void Discard() noexcept override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (place_ != nullptr) ::unlink(place_->work.c_str());
  }

 private:
  static constexpr uint64_t kUnknown = UINT64_MAX;
  int fd_;
  bool writable_;
  uint64_t size_ = kUnknown;  // as of the opening, for a file on disk opened to be read
  uint64_t position_ = 0;     // of the next read, or kUnknown after a failed one
  // For a file that Create() made: its name and work name. Apart, so that
  // the many files that the packer holds open to read stay small.
  struct tplace {
    std::string path, work;
  };
  std::unique_ptr<tplace> place_;
};

// What a stop asked for by the user does (OnStop). The program has one
// thread, which the signal handler interrupts: a new plan is made aside and
// put in place by one store of the pointer, so the handler never meets one
// half made, and no system call is spent on it (the split changes its plan
// twice a track). While stops are deferred the handler only notes the
// signal, which DeferStops(false) carries out.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct tstopplan {
  std::vector<std::string> scratch;
  std::string line;
};
tstopplan* volatile stop_plan = nullptr;
volatile sig_atomic_t stops_deferred = 0;
volatile sig_atomic_t stop_pending = 0;  // the signal that came while deferred

// Carries out the plan for the stop signal `sig`, and ends the program as
// the signal ends one. Async-signal-safe only: unlink, write, sigaction,
// sigprocmask, raise.
[[noreturn]] void Stop(int sig) {
  const tstopplan* plan = stop_plan;
  if (plan != nullptr) {
    for (const std::string& path : plan->scratch) ::unlink(path.c_str());
    const std::string& line = plan->line;
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // End as the signal ends a program, so that the shell sees it.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);
}

void OnStopSignal(int sig) {
  if (stops_deferred) {
    stop_pending = sig;
    return;
  }
  Stop(sig);
}

class PosixFolderHold final : public Platform::FolderHold {
 public:
  explicit PosixFolderHold(int fd) : fd_(fd) {}
  ~PosixFolderHold() override { ::close(fd_); }  // the lock goes with the descriptor

 private:
  int fd_;
};

// The process that holds the lock on the file open as `fd`, from the
// kernel's table of locks, and its program's name; an empty name where
// the table or the process cannot be read (no /proc, another process
// namespace, a program that has just ended).
Platform::tholder LockHolder(int fd) {
  Platform::tholder holder;
  struct stat st;
  if (::fstat(fd, &st) != 0) return holder;
  char key[64];
  std::snprintf(key, sizeof key, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  FILE* const locks = std::fopen("/proc/locks", "re");
  if (!locks) return holder;
  char line[256];
  unsigned long long pid = 0;
  while (pid == 0 && std::fgets(line, sizeof line, locks)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters show "->".
    if (!std::strstr(line, " FLOCK ") || std::strstr(line, "->") || !std::strstr(line, key))
      continue;
    const char* const write = std::strstr(line, " WRITE ");
    if (write) pid = std::strtoull(write + 7, nullptr, 10);
  }
  std::fclose(locks);
  if (pid == 0) return holder;
  const std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  FILE* const comm = std::fopen(comm_path.c_str(), "re");
  if (!comm) return holder;
  char name[64] = {};
  const bool read = std::fgets(name, sizeof name, comm) != nullptr;
  std::fclose(comm);
  if (!read) return holder;
  holder.program = name;
  if (!holder.program.empty() && holder.program.back() == '\n') holder.program.pop_back();
  holder.process = pid;
  return holder;
}

// A file's name in its folder, without the folders before it.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // A closed standard descriptor would be handed to the next file opened,
    // and console lines would land in a wave file. Hold the slot with
    // /dev/null opened the wrong way round, so that the console's reads and
    // writes still fail as on a closed descriptor.
    ReserveIfClosed(STDIN_FILENO, O_WRONLY);
    ReserveIfClosed(STDOUT_FILENO, O_RDONLY);
    ReserveIfClosed(STDERR_FILENO, O_RDONLY);
    // A console write to a pipe whose reader is gone fails with EPIPE, and a
    // write past the file-size limit (ulimit -f) with EFBIG; both are
    // reported, instead of ending the program without a word.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
  }

  bool KnowsCharset(const std::string& charset) const override {
    const iconv_t convert = ::iconv_open(NameCharset().c_str(), IconvName(charset).c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(convert);
    return true;
  }

  // A character set that Windows knows as a code page is read as Windows
  // reads it (SHIFT_JIS is CP932 there, which keeps "~" and "\" and has
  // the NEC and IBM rows): the C library's table of that code page, with
  // the sequences that Windows reads and it does not (code_pages.h).
  std::string FromCharset(const std::string& bytes, const std::string& charset,
                          size_t* bad) const override {
    *bad = 0;
    const unsigned code_page = Win32CodePageOf(charset);
    if (code_page == 0 || code_page == 65001 || code_page == 28591) {
      return Converted(bytes, IconvName(charset), NameCharset(), bad);
    }
    std::u32string text;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
      const size_t length = CodePageLeadByte(code_page, in[at]) ? 2 : 1;
      uint32_t code = 0;
      size_t unread = 0;
      if (at + length > bytes.size()) {
        *bad = at;  // a character of two bytes, cut off
        return "";
      }
      if (!CodePageAddition(code_page, in + at, length, &code)) {
        const std::string one =
            Converted(bytes.substr(at, length), IconvName(charset), "UTF-32LE", &unread);
        if (one.size() != 4) {
          *bad = at;
          return "";
        }
        code = static_cast<uint32_t>(static_cast<unsigned char>(one[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(one[1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(one[2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(one[3])) << 24;
      }
      text.push_back(static_cast<char32_t>(code));
      at += length;
    }
    std::string utf32;
    for (const char32_t c : text) {
      for (int shift = 0; shift < 32; shift += 8) utf32 += static_cast<char>((c >> shift) & 0xFF);
    }
    size_t unheld = 0;
    std::string name = Converted(utf32, "UTF-32LE", NameCharset(), &unheld);
    if (name.empty() && !bytes.empty()) *bad = bytes.size();  // the locale cannot hold it
    return name;
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    // POSIX has no share modes: writers cannot be denied here. Create()
    // refuses to write over the inputs instead. O_NONBLOCK keeps a FIFO
    // from blocking the open; it does not change reads of regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    return std::make_unique<PosixFile>(fd, st, /*writable=*/false);
  }

  std::unique_ptr<WorkFile> Create(const std::string& path, const std::string& work,
                                   const std::vector<FileId>& inputs,
                                   bool* removed_stale) override {
    // What is at the name stays until the new file is whole. A link there,
    // symbolic or a file with further names, is replaced by the new file:
    // what it leads to and the other names keep their bytes. An input is
    // refused by whichever name it is reached.
    struct stat at;
    bool there = false;
    FileId replaced;
    mode_t keep_mode = 0;
    if (::lstat(path.c_str(), &at) == 0) {
      there = true;
      struct stat target;
      if (S_ISDIR(at.st_mode)) throw EFCreateError(FullPath(path), ErrnoText(EISDIR));
      if (IsOneOf(IdOf(at), inputs) || (S_ISLNK(at.st_mode) && ::stat(path.c_str(), &target) == 0 &&
                                        IsOneOf(IdOf(target), inputs))) {
        throw EFCreateError(FullPath(path), InUseText());
      }
      if (S_ISREG(at.st_mode)) {
        // A file that the user may not write is not replaced behind his back.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
          throw EFCreateError(FullPath(path), ErrnoText(EACCES));
        }
        keep_mode = at.st_mode & 07777;
        if (at.st_nlink == 1) replaced = IdOf(at);
      }
    } else if (errno != ENOENT) {
      throw EFCreateError(FullPath(path), ErrnoText(errno));
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(work.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
      // Left by a run that was cut off, unless it is a folder, or an input
      // under that name.
      struct stat stale;
      if (::lstat(work.c_str(), &stale) == 0) {
        if (S_ISDIR(stale.st_mode)) throw EFCreateError(FullPath(work), ErrnoText(EISDIR));
        if (IsOneOf(IdOf(stale), inputs)) throw EFCreateError(FullPath(work), InUseText());
      }
      if (::unlink(work.c_str()) == 0) *removed_stale = true;
      fd = ::open(work.c_str(), flags, 0666);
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
      ::unlink(work.c_str());
      throw EFCreateError(FullPath(path), refusal);
    }
    auto file = std::make_unique<PosixFile>(fd, st, /*writable=*/true);
    file->SetPlace(path, work, there, replaced);
    return file;
  }

  bool Identify(const std::string& path, FileId* id) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      throw EFOpenError(FullPath(path), ErrnoText(errno));
    }
    *id = IdOf(st);
    return true;
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0)
      throw EFCreateError(FullPath(to), ErrnoText(errno));
  }

  bool Remove(const std::string& path) noexcept override {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  std::vector<std::string> Names(const std::string& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw EFOpenError(FullPath(folder), ErrnoText(errno));
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  Kind KindOf(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Kind::kNone;
      throw EFOpenError(FullPath(path), ErrnoText(errno));
    }
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
  }

  std::string ReadAll(const std::string& path, FileId* id) override {
    // A blocking open: a FIFO is read once its writer has come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError(FullPath(path), ErrnoText(errno));
    PosixFile file(fd, {}, /*writable=*/false);
    struct stat st;
    if (::fstat(fd, &st) != 0) throw EFOpenError(FullPath(path), ErrnoText(errno));
    if (S_ISDIR(st.st_mode)) throw EFOpenError(FullPath(path), ErrnoText(EISDIR));
    *id = IdOf(st);
    std::string bytes;
    // The size of a file is a hint only: it is read to its end all the same.
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A pipe left non-blocking by its writer: wait for more.
        pollfd ready = {fd, POLLIN, 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      if (n < 0) throw EReadError();
      if (n == 0) return bytes;
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }

  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw EFCreateError(FullPath(path), ErrnoText(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      throw EFCreateError(FullPath(path), ErrnoText(error));
    }
    return std::make_unique<PosixFile>(fd, st, /*writable=*/true);
  }

  bool RemoveFolder(const std::string& folder) noexcept override {
    return ::rmdir(folder.c_str()) == 0;
  }

  std::string WriteProblem(const std::string& folder) override {
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : ErrnoText(errno);
  }

  bool Link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError();
    // EINVAL: a file system that has nothing to write for a folder.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    if (!synced) throw EWriteError();
  }

  void SyncFiles(const std::string& folder) override {
    // One call writes back all the file system's data: far less than a
    // flush of each of thousands of files.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError();
    const bool synced = ::syncfs(fd) == 0 && (::fsync(fd) == 0 || errno == EINVAL);
    ::close(fd);
    if (!synced) throw EWriteError();
  }

  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override {
    // A lock on the folder itself: no lock file to leave behind, and the
    // system drops it with the program, however that ends.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EFCreateError(FullPath(folder), ErrnoText(errno));
    // A holder that the kernel's table does not show has just let go: the
    // lock is tried again, a few times at most.
    for (int tries = 3; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        *holder = LockHolder(fd);
        if (holder->program.empty() && --tries > 0) continue;
      }
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throw EFCreateError(FullPath(folder), ErrnoText(error));
    }
    return std::make_unique<PosixFolderHold>(fd);
  }

  void OnStop(const std::vector<std::string>& scratch, const std::string& line) override {
    tstopplan* const plan = new tstopplan{scratch, line + LineBreak()};
    tstopplan* const old = stop_plan;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stop_plan = plan;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (old == nullptr) {
      // Signals that the shell told the program to ignore (nohup) stay
      // ignored.
      for (const int sig : kStopSignals) {
        struct sigaction now = {};
        ::sigaction(sig, nullptr, &now);
        if (now.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESTART;  // a deferred stop returns to the call it cut short
        sigfillset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
      }
    }
    delete old;  // a handler that ran has ended the program
  }

  void DeferStops(bool defer) override {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stops_deferred = defer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A stop that came while they were deferred is carried out now.
    if (!defer && stop_pending != 0) Stop(stop_pending);
  }

  std::string FullPath(const std::string& path) override {
    return FoldedPosixPath(path, path.empty() || path[0] != '/' ? WorkingDir() : "");
  }

  void ChangeDir(const std::string& folder) override {
    working_dir_.clear();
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

  std::vector<size_t> Delimiters(const std::string& path) const override {
    std::vector<size_t> found;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '/') found.push_back(i);
    }
    return found;
  }
  // Any name is a file name here.
  std::string NameProblem(const std::string& /*name*/) const override { return ""; }
  char Delimiter() const override { return '/'; }
  std::string ShellQuoted(const std::string& text) const override {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  const char* LineBreak() const override { return "\n"; }

  void WriteOut(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Standard output was left non-blocking by another program sharing
        // it: wait until the reader makes room.
        pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      if (n < 0) RaiseInOutError(InOutCode(errno));
      if (n == 0) RaiseInOutError(101);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void WriteErr(std::string_view bytes) noexcept override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  bool GetEnv(const std::string& name, std::string* value) override {
    const char* text = ::getenv(name.c_str());
    if (text == nullptr) return false;
    *value = text;
    return true;
  }

  void ReadLine() override {
    char c = 0;
    while (c != '\n') {
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseInOutError(InOutCode(errno));
      if (n == 0) return;  // end of input
    }
  }

  std::vector<FileId> ConsoleFiles() override {
    std::vector<FileId> files;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) files.push_back(IdOf(st));
    }
    return files;
  }

  std::string ModuleName() override {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "orvelune";
    return BaseName(std::string(buffer, static_cast<size_t>(n)));
  }

  std::string InUseText() override { return ErrnoText(ETXTBSY); }

 private:
  static void ReserveIfClosed(int fd, int flags) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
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

  std::string working_dir_;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<PosixPlatform>(); }

}  // namespace orvelune
