// The POSIX platform's console (Linux): standard output, error and input
// on their descriptors, the environment, and the program's own name from
// /proc/self/exe.
#include "sys/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "sys/posix/posix.h"

namespace orvelune {
namespace posix {
namespace {

// A file's name in its folder, without the folders before it.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PosixConsole final : public Console {
 public:
  PosixConsole() {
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

  // No window of its own: a terminal keeps its lines.
  bool OwnConsole() override { return false; }
  bool OutIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

 private:
  static void ReserveIfClosed(int fd, int flags) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
};

}  // namespace

std::unique_ptr<Console> MakeConsole() { return std::make_unique<PosixConsole>(); }

}  // namespace posix
}  // namespace orvelune
