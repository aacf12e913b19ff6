// The Windows platform's folders as a whole: the hold on a folder (a
// hidden lock file that the system deletes with the program's handle, and
// that says who holds it), the room on its drive, and the flush of its
// changes.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"
#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace win32 {
namespace {

// Who holds a folder, from its lock file: "PID NAME", as its holder wrote
// it; an empty name where the file cannot be read or was not written yet.
FileSystem::tholder LockHolder(const std::wstring& path) {
  FileSystem::tholder holder;
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return holder;
  char buffer[600];
  DWORD read = 0;
  const bool ok = ::ReadFile(handle, buffer, sizeof buffer, &read, nullptr) != 0;
  ::CloseHandle(handle);
  if (!ok) return holder;
  const std::string text(buffer, read);
  const size_t space = text.find(' ');
  if (space == std::string::npos || space == 0 || space + 1 == text.size()) return holder;
  uint64_t pid = 0;
  for (size_t i = 0; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9') return holder;
    pid = pid * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  holder.program = text.substr(space + 1);
  holder.process = pid;
  return holder;
}

class Win32FolderHold final : public FileSystem::FolderHold {
 public:
  explicit Win32FolderHold(HANDLE handle) : handle_(handle) { KeepHold(handle_); }
  ~Win32FolderHold() override {
    ForgetHold(handle_);
    ::CloseHandle(handle_);  // and the file goes
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FileSystem::FolderHold> HoldFolder(const std::string& folder, bool shared,
                                                   FileSystem::tholder* holder) {
  // A hidden file that nobody else may write, which the system deletes
  // when the program's handle to it closes, however the program ends. One
  // that a power loss left behind is held by nobody: it is opened, taken
  // over, and deleted the same way. It says who holds it: "PID NAME".
  // Readers share it: they open it for reading, letting other readers in
  // but no writer, so that the share modes keep a writer and the readers
  // apart both ways; a reader writes nothing into it.
  const std::wstring path = SystemPath(WithSlash(folder) + ".orvelune-pack.lock");
  HANDLE handle = INVALID_HANDLE_VALUE;
  // A holder that has let go as it was looked up (its file unread, or
  // going while another run reads it: "Access denied") is tried again, a
  // few times at most.
  for (int tries = 3; handle == INVALID_HANDLE_VALUE; --tries) {
    handle = ::CreateFileW(path.c_str(), (shared ? GENERIC_READ : GENERIC_WRITE) | DELETE,
                           shared ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ,
                           /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                           /*hTemplateFile=*/nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      *holder = LockHolder(path);
      if (!holder->program.empty() || tries == 1) return nullptr;
    } else if (error != ERROR_ACCESS_DENIED || tries == 1) {
      const std::string lock = Wtf8(FullWide(WithSlash(folder) + ".orvelune-pack.lock"));
      if (shared) throw EFOpenError(lock, SystemText(error));
      throw EFCreateError(lock, SystemText(error));
    }
    ::Sleep(1);
  }
  if (shared) return std::make_unique<Win32FolderHold>(handle);
  const std::string who = std::to_string(::GetCurrentProcessId()) + " " + ModuleBaseName();
  DWORD written = 0;
  // Without it the hold holds all the same; the other run is told less.
  if (::WriteFile(handle, who.data(), static_cast<DWORD>(who.size()), &written, nullptr))
    ::SetEndOfFile(handle);
  return std::make_unique<Win32FolderHold>(handle);
}

bool FreeSpace(const std::string& folder, FileSystem::tdrivespace* space) {
  const std::wstring name = SystemPath(folder);
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(name.c_str(), &available, /*total=*/nullptr, /*free=*/nullptr)) {
    return false;
  }
  space->free = available.QuadPart;
  // The cluster and the volume's links, asked of its root.
  wchar_t root[MAX_PATH + 1] = {};
  if (::GetVolumePathNameW(name.c_str(), root, MAX_PATH)) {
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (::GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) && sectors > 0 &&
        bytes > 0) {
      space->block = uint64_t{sectors} * bytes;
    }
  }
  // The volume's flags through a handle to the folder: asked by the
  // root's name, Wine reads the drive's device for its label, and says
  // so on standard error where it may not.
  const HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD flags = 0;
    if (::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
      space->links = (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
    }
    ::CloseHandle(handle);
  }
  return true;
}

// Renames are written through to the disk (MOVEFILE_WRITE_THROUGH).
void SyncFolder(const std::string& folder) {
  // NTFS writes a folder's changes to the disk on a flush of a handle to
  // the folder, opened for writing with backup semantics. Where the system
  // gives no such handle or flush (a FAT drive, some network drives, a
  // folder the user may only read), a program can ask for nothing more:
  // the README says what that means. A folder that is not there (gone
  // since the run wrote into it) keeps nothing: that fails.
  const HANDLE handle =
      ::CreateFileW(SystemPath(folder).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                    /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) throw EWriteError();
    return;
  }
  const bool flushed = ::FlushFileBuffers(handle) != 0;
  const DWORD error = flushed ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED &&
      error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER) {
    throw EWriteError();
  }
}

}  // namespace win32
}  // namespace orvelune
