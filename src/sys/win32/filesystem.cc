// The Windows platform's file system: the file and folder calls on paths,
// each a wide ("W") function on the system's form of a full path. Files are
// opened with share modes that keep others from writing what the program
// reads, and made under a work name that only the program may write.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace win32 {
namespace {

// A handle to the folder `full` itself, shared for reading and writing
// but not for removal, so that nobody renames the folder or puts another
// in its place while it is open. A folder that the handle shows to be a
// reparse point is refused. INVALID_HANDLE_VALUE where the system gives
// no such handle (the hold then holds without it).
HANDLE PinFolder(const std::string& full) {
  const HANDLE handle = ::CreateFileW(
      SystemPath(full).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    throw EFCreateError(WithSlash(full), LinkNotFolderWords());
  }
  return handle;
}

// A folder's hold with its pinned handle (PinFolder()), in the list of the
// folders that the run holds while it lasts.
class tpinnedhold final : public FileSystem::FolderHold {
 public:
  tpinnedhold(std::unique_ptr<FileSystem::FolderHold> hold, HANDLE pinned, std::string full,
              std::vector<std::string>* held)
      : hold_(std::move(hold)), pinned_(pinned), full_(std::move(full)), held_(held) {
    held_->push_back(full_);
  }
  ~tpinnedhold() override {
    for (auto it = held_->begin(); it != held_->end(); ++it) {
      if (*it == full_) {
        held_->erase(it);
        break;
      }
    }
    if (pinned_ != INVALID_HANDLE_VALUE) ::CloseHandle(pinned_);
  }

 private:
  std::unique_ptr<FileSystem::FolderHold> hold_;
  HANDLE pinned_;
  std::string full_;
  std::vector<std::string>* held_;
};

class Win32FileSystem final : public FileSystem {
 public:
  // A file that could not be opened for reading, for `error`. Windows
  // refuses a folder as "Access denied": a folder dropped onto the program
  // is told as one.
  [[noreturn]] void OpenFailed(const std::string& path, DWORD error) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw EFOpenError(FullPath(path), FolderNotFileWords());
    }
    throw EFOpenError(FullPath(path), SystemText(error));
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    StopPoint();
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ,  // others may read, nobody may write
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) OpenFailed(path, ::GetLastError());
    return MakeInputFile(handle, IdOf(handle), ::GetFileType(handle) == FILE_TYPE_DISK);
  }

  std::unique_ptr<WorkFile> CreateWorkFile(const std::string& path, const std::string& work,
                                           const std::vector<FileId>& inputs,
                                           bool* removed_stale) override {
    StopPoint();
    const std::wstring name = SystemPath(path);
    bool there = false;
    const FileId old_id = CheckReplaceable(path, name, inputs, &there);
    // The work file may be removed by others (the stop does it by name),
    // never read or written.
    const std::wstring work_name = SystemPath(work);
    const auto create = [&] {
      return ::CreateFileW(work_name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                           /*lpSecurityAttributes=*/nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           /*hTemplateFile=*/nullptr);
    };
    HANDLE handle = create();
    DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      // Left by a run that was cut off, unless it is an input under that
      // name.
      FileId stale;
      if (Identify(work, &stale) && IsOneOf(stale, inputs)) {
        throw EFCreateError(FullPath(work), SystemText(ERROR_SHARING_VIOLATION));
      }
      if (::DeleteFileW(work_name.c_str())) *removed_stale = true;
      handle = create();
      error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    }
    if (handle == INVALID_HANDLE_VALUE) throw EFCreateError(FullPath(path), SystemText(error));
    return MakeWorkFile(handle, IdInFolder(handle, work_name), name, there, old_id);
  }

  bool Identify(const std::string& path, FileId* id) override {
    // No access asked: only the identity is read. BACKUP_SEMANTICS opens
    // folders too.
    const HANDLE handle =
        ::CreateFileW(SystemPath(path).c_str(), /*dwDesiredAccess=*/0,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,  // disturbs nobody
                      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                      /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
      throw EFOpenError(FullPath(path), SystemText(error));
    }
    *id = IdOf(handle);
    ::CloseHandle(handle);
    return true;
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      throw EFCreateError(FullPath(to), SystemText(error));
    }
  }

  bool RemoveFolder(const std::string& folder) noexcept override {
    return ::RemoveDirectoryW(SystemPath(folder).c_str()) != 0;
  }

  bool Remove(const std::string& path) noexcept override {
    if (::DeleteFileW(SystemPath(path).c_str())) return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }

  std::vector<std::string> Names(const std::string& folder) override {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(SystemPath(WithSlash(folder) + "*").c_str(),
                                             FindExInfoBasic, &found, FindExSearchNameMatch,
                                             /*lpSearchFilter=*/nullptr, /*dwAdditionalFlags=*/0);
    if (search == INVALID_HANDLE_VALUE) {
      throw EFOpenError(FullPath(folder), SystemText(::GetLastError()));
    }
    std::vector<std::string> names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Wtf8(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }

  std::string LinkBelow(const std::string& folder, const std::string& path) override {
    for (size_t end = path.find_first_of("\\/", folder.size()); end != std::string::npos;
         end = path.find_first_of("\\/", end + 1)) {
      std::string step = path.substr(0, end);
      const DWORD attributes = ::GetFileAttributesW(SystemPath(step).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return "";
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return step;
    }
    return "";
  }

  Kind KindOf(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Kind::kNone;
      throw EFOpenError(FullPath(path), SystemText(error));
    }
    return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::kOther
                                                                                  : Kind::kFile;
  }

  std::unique_ptr<OutputFile> CreateNewFile(const std::string& path,
                                            const std::string& /*like*/) override {
    StopPoint();
    // CREATE_NEW never follows a link at the name: anything there fails it.
    // FILE_SHARE_DELETE: a stop removes it while it is being written.
    const HANDLE handle = ::CreateFileW(
        SystemPath(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
        /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      throw EFCreateError(FullPath(path), SystemText(error));
    }
    return MakeOutputFile(handle, IdInFolder(handle, SystemPath(path)));
  }

  bool Link(const std::string& from, const std::string& to) override {
    if (::CreateHardLinkW(SystemPath(to).c_str(), SystemPath(from).c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    // Drives without hard links (FAT, exFAT, some network shares).
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return false;
    throw EFCreateError(FullPath(to), SystemText(error));
  }

  std::string ReplaceProblem(const std::string& path) override {
    const std::wstring name = SystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      return ReadOnlyWords();
    }
    // The access a rename over it needs; others' share modes refuse it.
    const HANDLE handle = ::CreateFileW(
        name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return "";
    }
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return "";  // the rename will tell
    return HeldWords();
  }

  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
    return win32::FreeSpace(folder, space);
  }

  size_t SpareOpenFiles() override {
    // Windows lets a process hold millions of handles; Wine gives each
    // open file a descriptor of the system it runs on, whose limit may be
    // a few thousand.
    return 1024;
  }

  // Renames are written through to the disk (MOVEFILE_WRITE_THROUGH).
  void SyncFolder(const std::string& folder) override { win32::SyncFolder(folder); }

  void SyncFiles(const std::string& folder) override {
    // Each file was flushed as it took its name (WorkFile::Place()).
    SyncFolder(folder);
  }

  bool SyncsWaitingFiles() const override { return false; }

  // A folder below one that this run holds is refused where it, or one on
  // the way to it, is a reparse point (a junction, a symbolic link), told
  // by a handle to it; the handle, which lets nobody rename or remove the
  // folder, is kept with the hold, so that no swap leads a file elsewhere.
  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override {
    const std::string full = FullPath(folder);
    std::string above;
    for (const std::string& held : held_) {
      if (held.size() < full.size() && full.compare(0, held.size(), held) == 0 &&
          (full[held.size()] == '\\' || held.back() == '\\' || held.back() == '/')) {
        above = held;
      }
    }
    HANDLE pinned = INVALID_HANDLE_VALUE;
    if (!above.empty()) {
      const std::string link = LinkBelow(WithSlash(above), WithSlash(full) + "x");
      if (!link.empty()) throw EFCreateError(WithSlash(link), LinkNotFolderWords());
      pinned = PinFolder(full);
    }
    std::unique_ptr<FolderHold> hold = win32::HoldFolder(folder, /*shared=*/false, holder);
    if (!hold) {
      if (pinned != INVALID_HANDLE_VALUE) ::CloseHandle(pinned);
      return hold;
    }
    return std::make_unique<tpinnedhold>(std::move(hold), pinned, full, &held_);
  }
  std::unique_ptr<FolderHold> ShareFolder(const std::string& folder, tholder* holder) override {
    return win32::HoldFolder(folder, /*shared=*/true, holder);
  }

  std::string FullPath(const std::string& path) override { return Wtf8(FullWide(path)); }

  void ChangeDir(const std::string& folder) override { ChangeWorkingFolder(folder); }

  bool MakeDirs(const std::string& folder, std::string* why) override {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && IsDelimiter(trimmed.back())) trimmed.pop_back();
    const std::wstring name = SystemPath(trimmed);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
      if (why != nullptr) *why = SystemText(ERROR_DIRECTORY);  // a file in the way
      return false;
    }
    const size_t end = trimmed.find_last_of("\\/");
    if (end != std::string::npos && end > 0 && trimmed[end - 1] != ':' &&
        !MakeDirs(trimmed.substr(0, end), why)) {
      return false;
    }
    if (::CreateDirectoryW(name.c_str(), /*lpSecurityAttributes=*/nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return true;  // made by another program meanwhile
    if (why != nullptr) *why = SystemText(error);
    return false;
  }

  // Nothing here tells without trying: Windows' access rules tell only on
  // trying.
  std::string WriteProblem(const std::string& /*folder*/) override { return ""; }

 private:
  // The folders this run holds (HoldFolder()), by their full paths.
  std::vector<std::string> held_;

  // The identity of what is at `name` (the system's form of `path`), which
  // a new file is to replace; `*there` tells whether anything is. Refuses
  // (EFCreateError) an input, a device, and a file that another program
  // holds open. The name itself is opened, not what a link there leads to
  // (where the system knows the link as one).
  FileId CheckReplaceable(const std::string& path, const std::wstring& name,
                          const std::vector<FileId>& inputs, bool* there) {
    // DELETE, shared with nobody: refused while anyone has the file open,
    // as it is about to go.
    const HANDLE old = ::CreateFileW(name.c_str(), DELETE, /*dwShareMode=*/0,
                                     /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
    if (old == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return FileId{};
      // Held open by this run (an input under another name) or by another
      // program: its identity, asked for without access, tells which.
      FileId held;
      if (error == ERROR_SHARING_VIOLATION && Identify(path, &held) && !IsOneOf(held, inputs)) {
        throw EFCreateError(FullPath(path), HeldWords());
      }
      throw EFCreateError(FullPath(path), SystemText(error));
    }
    *there = true;
    const FileId id = IdInFolder(old, name);
    std::string refusal;
    FILE_BASIC_INFO basic{};
    if (::GetFileType(old) != FILE_TYPE_DISK) {
      // A device (a name the checks before did not know) would swallow the
      // track.
      refusal = SystemText(ERROR_INVALID_NAME);
    } else if (IsOneOf(id, inputs)) {
      refusal = SystemText(ERROR_SHARING_VIOLATION);
    } else if (::GetFileInformationByHandleEx(old, FileBasicInfo, &basic, sizeof basic) &&
               (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // Windows would refuse the rename over it (Wine would carry it out).
      refusal = ReadOnlyWords();
    }
    ::CloseHandle(old);
    if (!refusal.empty()) throw EFCreateError(FullPath(path), refusal);
    return id;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace win32
}  // namespace orvelune
