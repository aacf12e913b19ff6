// The POSIX platform's hold on a folder (Linux): flock(2) on the folder
// itself, so that there is no lock file to leave behind and the system
// drops the lock with the program, however that ends; the holder is read
// from /proc/locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "errors.h"
#include "sys/posix/posix.h"

namespace orvelune {
namespace posix {
namespace {

class PosixFolderHold final : public FileSystem::FolderHold {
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

}  // namespace

std::unique_ptr<FileSystem::FolderHold> HoldFolder(const std::string& full_folder,
                                                   const std::string& folder,
                                                   FileSystem::tholder* holder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EFCreateError(full_folder, ErrnoText(errno));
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
    throw EFCreateError(full_folder, ErrnoText(error));
  }
  return std::make_unique<PosixFolderHold>(fd);
}

}  // namespace posix
}  // namespace orvelune
