// What the POSIX sources share (Linux), a map of src/sys/posix/:
//   file.cc        open files: read, write, kernel copy, flush, place;
//                  the system's errors as the run-time library's codes
//   filesystem.cc  the file and folder calls on paths
//   hold.cc        the hold on a folder (flock), and who holds it
//   console.cc     standard output, error and input; environment
//   stops.cc       SIGINT, SIGTERM, SIGHUP and their deferral
//   names.cc       character sets (iconv, Windows' code pages) and
//                  the system's rules of names
//   platform.cc    the parts put together
#ifndef ORVELUNE_SYS_POSIX_POSIX_H_
#define ORVELUNE_SYS_POSIX_POSIX_H_

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sys/console.h"
#include "sys/files.h"
#include "sys/filesystem.h"
#include "sys/stops.h"

namespace orvelune {
namespace posix {

// The system's text for `error` (an errno value).
std::string ErrnoText(int error);
// The run-time library's code for `error` (file.cc's table).
int InOutCode(int error);
[[noreturn]] void RaiseOSError(int error);

inline FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// An open file of any kind, on the descriptor `fd` whose status is `st`;
// `writable` for one opened to be written.
std::unique_ptr<InputFile> MakeInputFile(int fd, const struct stat& st);
std::unique_ptr<OutputFile> MakeOutputFile(int fd, const struct stat& st);
// A file made under the work name `work`, to take the name `path`; `there`
// and `replaced` tell what is at `path` now (WorkFile::ReplacesFile(),
// Replaced()). A `nameless` one was made without a name (O_TMPFILE) and
// gets `path` by a link once it is whole.
// `path` and `work` as the calls give them to the system with `dir` (a
// folder's descriptor, which the file takes over, or AT_FDCWD); `shown`
// the name as the caller gave it, for errors.
std::unique_ptr<WorkFile> MakeWorkFile(int fd, const struct stat& st, int dir,
                                       const std::string& path, const std::string& work,
                                       const std::string& shown, bool there, const FileId& replaced,
                                       bool nameless);

// The system's parts (filesystem.cc, console.cc, stops.cc).
std::unique_ptr<FileSystem> MakeFileSystem();
std::unique_ptr<Console> MakeConsole();
std::unique_ptr<Stops> MakeStops();

// The process other than this one that has the file of `st` open, as
// /proc tells it (hold.cc); no name where it cannot be told. OpenHere():
// whether this process has it open by a descriptor other than `except`.
FileSystem::tholder OpenHolder(const struct stat& st);
bool OpenHere(const struct stat& st, int except);

// The folders that a run holds: their descriptors by their full paths
// (with the delimiter), and a count of the changes to them.
struct theld {
  std::map<std::string, int> fds;
  uint64_t changes = 0;
};

// FileSystem::HoldFolder(), and ShareFolder() where `shared` (hold.cc), on
// the folder open as `fd`, which the hold takes over (closing it where
// there is none). The hold is in `held` under `full_folder` while it lasts.
std::unique_ptr<FileSystem::FolderHold> HoldFolder(const std::string& full_folder, int fd,
                                                   bool shared, FileSystem::tholder* holder,
                                                   theld* held);

}  // namespace posix
}  // namespace orvelune

#endif  // ORVELUNE_SYS_POSIX_POSIX_H_
