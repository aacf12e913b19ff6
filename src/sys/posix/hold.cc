// The POSIX platform's hold on a folder (Linux): flock(2) on the folder
// itself, so that there is no lock file to leave behind and the system
// drops the lock with the program, however that ends; the holder is read
// from /proc/locks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "errors.h"
#include "sys/posix/posix.h"

namespace orvelune {
namespace posix {
namespace {

class PosixFolderHold final : public FileSystem::FolderHold {
 public:
  PosixFolderHold(int fd, theld* held, std::string key)
      : fd_(fd), held_(held), key_(std::move(key)) {
    if (held_ != nullptr) {
      held_->fds[key_] = fd_;
      ++held_->changes;
    }
  }
  // The lock goes with the descriptor; it is let go first all the same, so
  // that a close that fails keeps no hold that this run would then meet.
  ~PosixFolderHold() override {
    if (held_ != nullptr) {
      held_->fds.erase(key_);
      ++held_->changes;
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
  theld* held_;
  std::string key_;
};

// The name of the program of process `pid`, from /proc; "" where it cannot
// be read.
std::string ProgramOf(unsigned long long pid) {
  const std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  FILE* const comm = std::fopen(comm_path.c_str(), "re");
  if (!comm) return "";
  char name[64] = {};
  const bool read = std::fgets(name, sizeof name, comm) != nullptr;
  std::fclose(comm);
  std::string program = read ? name : "";
  if (!program.empty() && program.back() == '\n') program.pop_back();
  return program;
}

// The process that holds the lock on the file open as `fd`, from the
// kernel's table of locks, and its program's name; an empty name where
// the table or the process cannot be read (no /proc, another process
// namespace, a program that has just ended).
FileSystem::tholder LockHolder(int fd) {
  FileSystem::tholder holder;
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
    // A reader's shared lock says READ.
    if (!std::strstr(line, " FLOCK ") || std::strstr(line, "->") || !std::strstr(line, key))
      continue;
    const char* const write = std::strstr(line, " WRITE ");
    const char* const read = std::strstr(line, " READ ");
    if (write) pid = std::strtoull(write + 7, nullptr, 10);
    if (read) pid = std::strtoull(read + 6, nullptr, 10);
    holder.reading = read != nullptr;
  }
  std::fclose(locks);
  if (pid == 0) return holder;
  holder.program = ProgramOf(pid);
  if (holder.program.empty()) return holder;
  holder.process = pid;
  return holder;
}

}  // namespace

// Whether the process whose descriptors /proc lists in `fds` has the file
// of `st` open by a descriptor other than `except`.
bool HasOpen(const std::string& fds, const struct stat& st, int except) {
  DIR* const open = ::opendir(fds.c_str());  // another user's: not readable
  if (!open) return false;
  bool found = false;
  while (const struct dirent* fd = ::readdir(open)) {
    struct stat at;
    if (fd->d_name[0] == '.' || std::atoi(fd->d_name) == except ||
        ::stat((fds + "/" + fd->d_name).c_str(), &at) != 0) {
      continue;
    }
    if (at.st_dev == st.st_dev && at.st_ino == st.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(open);
  return found;
}

bool OpenHere(const struct stat& st, int except) { return HasOpen("/proc/self/fd", st, except); }

FileSystem::tholder OpenHolder(const struct stat& st) {
  FileSystem::tholder holder;
  DIR* const processes = ::opendir("/proc");
  if (!processes) return holder;
  const unsigned long long self = static_cast<unsigned long long>(::getpid());
  while (holder.process == 0) {
    const struct dirent* entry = ::readdir(processes);
    if (!entry) break;
    char* end = nullptr;
    const unsigned long long pid = std::strtoull(entry->d_name, &end, 10);
    if (pid == 0 || *end != '\0' || pid == self) continue;
    if (HasOpen("/proc/" + std::string(entry->d_name) + "/fd", st, -1)) holder.process = pid;
  }
  ::closedir(processes);
  if (holder.process != 0) holder.program = ProgramOf(holder.process);
  return holder;
}

std::unique_ptr<FileSystem::FolderHold> HoldFolder(const std::string& full_folder, int fd,
                                                   bool shared, FileSystem::tholder* holder,
                                                   theld* held) {
  // A holder that the kernel's table does not show has just let go: the
  // lock is tried again, a few times at most. (Readers share theirs, and
  // the table names only an exclusive holder.)
  for (int tries = 3; ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0;) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      *holder = LockHolder(fd);
      if (holder->program.empty() && --tries > 0) continue;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    if (shared) throw EFOpenError(full_folder, ErrnoText(error));
    throw EFCreateError(full_folder, ErrnoText(error));
  }
  return std::make_unique<PosixFolderHold>(fd, held, full_folder);
}

}  // namespace posix
}  // namespace orvelune
