// The platform on Windows. Text inside the program is WTF-8 (see
// win32_paths.h): the command line and the working folder come in as UTF-16,
// and every file and folder call is a wide ("W") function, so no name that
// the system gave passes through a code page. A track's name is bytes of
// the ANSI code page and is converted exactly as the "A" functions would
// convert it (FromCodePage). Paths handed to the system are always full,
// against the working folder that the program keeps itself, and take the
// "\\?\" form where they are too long for the classic limit (MAX_PATH).
// Console text is converted for display only: drawn in UTF-16 on a console,
// written in the ANSI code page to a file or pipe.
//
// The file's divisions, in order: error texts and the rules that need the
// system (the console's code page); the stop plan that the console handler
// and the main thread share; Win32File (a file on disk, or a console or
// pipe); Win32Platform (paths, files, folders, the console, stops); the two
// rules of win32_paths.h that ask the system (Win32FromCodePage,
// Win32FullPath); and the entry points.
//
// Console failures become EInOutError with the system's own error code, as
// the run-time library reports them: 2 "File not found", 3 "Invalid
// filename" (path not found), 4, 5 "File access denied", 6 (invalid
// handle), 109 (broken pipe), 112 (disk full), ...; a write that the console
// takes short is 101 "Disk full".
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "errors.h"
#include "platform.h"
#include "win32_paths.h"

namespace orvelune {
namespace {

// Why a file cannot be replaced, and what to do about it; the caller adds
// that the user then runs it again.
std::string ReadOnlyText() {
  return "It is read-only, and Windows does not replace a read-only file; clear its read-only "
         "attribute (attrib -r) if it may be replaced";
}
std::string HeldText() {
  return "Another program has it open (a game or a player?) and does not let it be replaced; "
         "close that program";
}

std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), /*nSize=*/0, /*Arguments=*/nullptr);
  std::wstring result;
  if (length > 0 && text != nullptr) result.assign(text, length);
  ::LocalFree(text);
  return TrimSystemText(Wtf8(result));
}

[[noreturn]] void RaiseOSError(DWORD code) { throw EOSError(code, SystemText(code), "\r\n"); }

bool IsWideDelimiter(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The root of a full path: "X:" or "\\server\share".
std::wstring RootOf(const std::wstring& full) {
  if (!StartsWith(full, L"\\\\")) return full.substr(0, 2);
  size_t end = full.find_first_of(L"\\/", 2);
  if (end != std::wstring::npos) end = full.find_first_of(L"\\/", end + 1);
  return full.substr(0, end);
}

// Text as a file or pipe takes it: bytes of the ANSI code page. A character
// that the code page lacks is shown as "?", never as a look-alike (best fit
// would show "Música" as "Musica", another folder's name).
std::string InCodePage(const std::string& text) {
  const std::wstring wide = Utf16(text);
  if (wide.empty()) return std::string();
  const UINT code_page = ::GetACP();
  // UTF-8 (a system setting) takes no substitutes: it has every character.
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* substitute = code_page == CP_UTF8 ? nullptr : "?";
  const int size =
      ::WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                            0, substitute, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), &bytes[0],
                        size, substitute, nullptr);
  return bytes;
}

// Writes text to a standard handle: drawn as it is on a console, in the
// ANSI code page to a file or pipe. False with the error in `*error`.
bool WriteText(DWORD which, std::string_view text, DWORD* error) noexcept {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  // Whether the handle is a console, asked once per handle: each question
  // is a call into the system.
  static HANDLE asked[2] = {nullptr, nullptr};
  static bool console[2] = {false, false};
  const int slot = which == STD_OUTPUT_HANDLE ? 0 : 1;
  if (asked[slot] != handle) {
    DWORD mode = 0;
    console[slot] = ::GetConsoleMode(handle, &mode) != 0;
    asked[slot] = handle;
  }
  if (console[slot]) {
    std::wstring wide = Utf16(std::string(text));
    const wchar_t* rest = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD put = 0;
      if (!::WriteConsoleW(handle, rest, static_cast<DWORD>(left), &put, /*lpReserved=*/nullptr)) {
        *error = ::GetLastError();
        return false;
      }
      if (put == 0) {
        *error = 101;
        return false;
      }
      rest += put;
      left -= put;
    }
    return true;
  }
  const std::string bytes = InCodePage(std::string(text));
  std::string_view left = bytes;
  while (!left.empty()) {
    DWORD put = 0;
    if (!::WriteFile(handle, left.data(), static_cast<DWORD>(left.size()), &put,
                     /*lpOverlapped=*/nullptr)) {
      *error = ::GetLastError();
      return false;
    }
    if (put == 0) {
      *error = 101;  // taken short: the run-time library's "Disk full"
      return false;
    }
    left.remove_prefix(put);
  }
  return true;
}

// The file's volume serial number and its ID: the 128-bit file ID where the
// system has one, else the 64-bit file index. A file system that gives
// neither leaves the index 0: unknown. (Win32Platform::IdOf() makes the
// identities that the program compares.)
FileId FullIdOf(HANDLE handle) {
  FileId id;
  FILE_ID_INFO info;
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    id.volume = info.VolumeSerialNumber;
    for (int i = 0; i < 8; ++i) {
      id.index |= static_cast<uint64_t>(info.FileId.Identifier[i]) << (8 * i);
      id.index_high |= static_cast<uint64_t>(info.FileId.Identifier[8 + i]) << (8 * i);
    }
    return id;
  }
  BY_HANDLE_FILE_INFORMATION old_info;
  if (::GetFileInformationByHandle(handle, &old_info)) {
    id.volume = old_info.dwVolumeSerialNumber;
    id.index = static_cast<uint64_t>(old_info.nFileIndexHigh) << 32 | old_info.nFileIndexLow;
  }
  return id;
}

// What a stop asked for by the user does (OnStop). The console runs the
// handler in a thread of its own, which only records the stop and wakes the
// main thread; the main thread carries it out itself at its next call into
// the platform (StopPoint), so that no file it makes meanwhile is left
// behind, its exit status is the stop's, and console text is written by one
// thread only.
struct tstopplan {
  std::vector<std::wstring> scratch;
  std::string line;
};
tstopplan* stop_plan = nullptr;  // the main thread's alone
HANDLE main_thread = nullptr;    // for CancelSynchronousIo
volatile LONG stop_asked = 0;    // set by the handler
volatile LONG stops_deferred = 0;

// The handles that a stop closes itself before the program ends: those of
// the files being written, so that the scratch files go with their names,
// and then those of the folder holds, whose files go with them. Left to the
// program's end, Wine closes them only a moment after it, when whoever
// waited for the program may already look (a folder hold's file was seen
// there). The main thread's alone.
std::vector<HANDLE> written_handles;
std::vector<HANDLE> hold_handles;

void Forget(std::vector<HANDLE>* handles, HANDLE handle) {
  handles->erase(std::remove(handles->begin(), handles->end(), handle), handles->end());
}

bool StopAsked() { return ::InterlockedCompareExchange(&stop_asked, 0, 0) != 0; }
bool StopsDeferred() { return ::InterlockedCompareExchange(&stops_deferred, 0, 0) != 0; }

BOOL WINAPI OnConsoleStop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::InterlockedExchange(&stop_asked, 1);
  // A read that waits (on a pipe, say) is cut short, so that the main
  // thread gets to its next stop point. A wait that began just after a
  // cancel would miss it: cancel a few times more while nothing else
  // happens.
  for (int i = 0; i < 20 && !StopsDeferred(); ++i) {
    ::CancelSynchronousIo(main_thread);
    ::Sleep(50);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Windows ends the program when this handler returns from the window's
  // close, a log-off or a shutdown (or, at the latest, after the few
  // seconds it gives): wait here for the main thread to end it, through a
  // switch that is under way if need be.
  ::Sleep(INFINITE);
  return TRUE;
}

// Where the main thread carries out a stop that was asked for, unless stops
// are deferred: it removes the scratch files, prints the line and ends the
// program with status 130.
void StopPoint() {
  if (stop_plan == nullptr || !StopAsked() || StopsDeferred()) return;
  // The scratch files are open with FILE_SHARE_DELETE, and go as their
  // handles close.
  for (const HANDLE handle : written_handles) ::CloseHandle(handle);
  for (const std::wstring& path : stop_plan->scratch) ::DeleteFileW(path.c_str());
  for (const HANDLE handle : hold_handles) ::CloseHandle(handle);
  DWORD error = 0;
  if (!stop_plan->line.empty()) WriteText(STD_ERROR_HANDLE, stop_plan->line, &error);
  ::ExitProcess(130);
}

class Win32File final : public InputFile, public WorkFile {
 public:
  Win32File(HANDLE handle, const FileId& id, bool writable) : handle_(handle), writable_(writable) {
    id_ = id;
    if (writable_) written_handles.push_back(handle_);
  }
  void SetRegular(bool regular) { regular_ = regular; }
  void SetReplaced(const FileId& id) { replaced_ = id; }
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseOwnHandle();
  }

  uint64_t Size() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) RaiseOSError(::GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
  }

  void Seek(uint64_t position) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    position_ = kUnknown;
    if (!::SetFilePointerEx(handle_, to, /*lpNewFilePointer=*/nullptr, FILE_BEGIN)) {
      RaiseOSError(::GetLastError());
    }
    position_ = position;
  }

  size_t Read(void* buffer, size_t count) override {
    StopPoint();
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle_, bytes + done, chunk, &got, /*lpOverlapped=*/nullptr)) {
        position_ = kUnknown;
        StopPoint();  // a stop cancels a read that waits
        throw EReadError();
      }
      if (got == 0) break;  // end of file
      done += got;
      position_ += got;
    }
    return done;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    StopPoint();
    // Writes at the file pointer, moved only where the write goes elsewhere:
    // a write given its place in an OVERLAPPED is reported to the handle's
    // completion port, which costs a round trip to Wine's server per write.
    if (offset != position_) Seek(offset);
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
      DWORD put = 0;
      const BOOL written = ::WriteFile(handle_, bytes, chunk, &put, /*lpOverlapped=*/nullptr);
      if (!written || put == 0) {
        const DWORD error = written ? ERROR_DISK_FULL : ::GetLastError();
        position_ = kUnknown;
        throw EWriteError(SystemText(error));
      }
      bytes += put;
      position_ += put;
      count -= put;
    }
  }

  void SetSize(uint64_t size) override {
    // One call, whatever the file pointer (SetEndOfFile would cut at it).
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
      RaiseOSError(::GetLastError());
    }
  }

  void Flush() override {
    StopPoint();
    if (!::FlushFileBuffers(handle_)) throw EWriteError(SystemText(::GetLastError()));
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (!CloseOwnHandle() && writable_) throw EWriteError();
  }

  // For a file made under a work name, to take the name `name` (the
  // system's form of a full path).
  void SetPlace(const std::wstring& name, bool there, const FileId& replaced) {
    name_ = name;
    replaces_file_ = there;
    replaced_ = replaced;
  }

  void Place(bool keep_existing, tplaceflush flush) override {
    StopPoint();
    // The rename goes through the file's own handle, which stays the
    // program's alone: nobody can put another file under the work name
    // in between.
    std::string buffer(sizeof(FILE_RENAME_INFO) + name_.size() * sizeof(wchar_t), '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
    rename->ReplaceIfExists = keep_existing ? FALSE : TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_.size() * sizeof(wchar_t));
    std::copy(name_.begin(), name_.end(), rename->FileName);
    // Windows flushes a whole volume only for an administrator: each file
    // is flushed before it takes its name (SyncFiles() then flushes the
    // folder), unless the caller will replace it anyway.
    if (flush != tplaceflush::kNone && !::FlushFileBuffers(handle_)) throw EWriteError();
    if (!::SetFileInformationByHandle(handle_, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size()))) {
      throw EFCreateError(Wtf8(name_), SystemText(::GetLastError()));
    }
    Close();
  }

  void Discard() noexcept override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    FILE_DISPOSITION_INFO dispose{/*DeleteFile=*/TRUE};
    ::SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose, sizeof dispose);
    CloseOwnHandle();
  }

 private:
  BOOL CloseOwnHandle() noexcept {
    if (writable_) Forget(&written_handles, handle_);
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

  static constexpr uint64_t kUnknown = UINT64_MAX;

  HANDLE handle_;
  bool writable_;
  uint64_t position_ = 0;  // the file pointer, kUnknown after a failed call
  std::wstring name_;      // for a file that Create() made
};

// Who holds a folder, from its lock file: "PID NAME", as its holder wrote
// it; an empty name where the file cannot be read or was not written yet.
Platform::tholder LockHolder(const std::wstring& path) {
  Platform::tholder holder;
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

class Win32FolderHold final : public Platform::FolderHold {
 public:
  explicit Win32FolderHold(HANDLE handle) : handle_(handle) { hold_handles.push_back(handle_); }
  ~Win32FolderHold() override {
    Forget(&hold_handles, handle_);
    ::CloseHandle(handle_);  // and the file goes
  }

 private:
  HANDLE handle_;
};

class Win32Platform final : public Platform {
 public:
  // A file that could not be opened for reading, for `error`. Windows
  // refuses a folder as "Access denied": a folder dropped onto the program
  // is told as one.
  [[noreturn]] void OpenFailed(const std::string& path, DWORD error) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw EFOpenError(FullPath(path), "It is a folder, not a file");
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
    auto file = std::make_unique<Win32File>(handle, IdOf(handle), /*writable=*/false);
    file->SetRegular(::GetFileType(handle) == FILE_TYPE_DISK);
    return file;
  }

  std::unique_ptr<WorkFile> Create(const std::string& path, const std::string& work,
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
        throw EFCreateError(FullPath(work), InUseText());
      }
      if (::DeleteFileW(work_name.c_str())) *removed_stale = true;
      handle = create();
      error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    }
    if (handle == INVALID_HANDLE_VALUE) throw EFCreateError(FullPath(path), SystemText(error));
    auto file = std::make_unique<Win32File>(handle, IdInFolder(handle, work_name),
                                            /*writable=*/true);
    file->SetPlace(name, there, old_id);
    return file;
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

  std::string ReadAll(const std::string& path, FileId* id) override {
    StopPoint();
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) OpenFailed(path, ::GetLastError());
    Win32File file(handle, IdOf(handle), /*writable=*/false);
    *id = file.Id();
    std::string bytes;
    // The size of a file is a hint only: it is read to its end all the same.
    LARGE_INTEGER size;
    if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &size)) {
      bytes.reserve(static_cast<size_t>(size.QuadPart));
    }
    char buffer[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(handle, buffer, sizeof buffer, &got, /*lpOverlapped=*/nullptr)) {
        StopPoint();  // a stop cancels a read that waits
        if (::GetLastError() == ERROR_BROKEN_PIPE) return bytes;  // the writer is done
        throw EReadError();
      }
      if (got == 0) return bytes;
      bytes.append(buffer, got);
    }
  }

  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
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
    return std::make_unique<Win32File>(handle, IdInFolder(handle, SystemPath(path)),
                                       /*writable=*/true);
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
      return ReadOnlyText();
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
    return HeldText();
  }

  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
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
      if (::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                          0)) {
        space->links = (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
      }
      ::CloseHandle(handle);
    }
    return true;
  }

  size_t SpareOpenFiles() override {
    // Windows lets a process hold millions of handles; Wine gives each
    // open file a descriptor of the system it runs on, whose limit may be
    // a few thousand.
    return 1024;
  }

  // Renames are written through to the disk (MOVEFILE_WRITE_THROUGH).
  void SyncFolder(const std::string& folder) override {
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

  void SyncFiles(const std::string& folder) override {
    // Each file was flushed as it took its name (WorkFile::Place()).
    SyncFolder(folder);
  }

  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override {
    // A hidden file that nobody else may write, which the system deletes
    // when the program's handle to it closes, however the program ends. One
    // that a power loss left behind is held by nobody: it is opened, taken
    // over, and deleted the same way. It says who holds it: "PID NAME".
    const std::wstring path = SystemPath(WithSlash(folder) + ".orvelune-pack.lock");
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A holder that has let go as it was looked up (its file unread, or
    // going while another run reads it: "Access denied") is tried again, a
    // few times at most.
    for (int tries = 3; handle == INVALID_HANDLE_VALUE; --tries) {
      handle = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                             /*hTemplateFile=*/nullptr);
      if (handle != INVALID_HANDLE_VALUE) break;
      const DWORD error = ::GetLastError();
      if (error == ERROR_SHARING_VIOLATION) {
        *holder = LockHolder(path);
        if (!holder->program.empty() || tries == 1) return nullptr;
      } else if (error != ERROR_ACCESS_DENIED || tries == 1) {
        throw EFCreateError(FullPath(WithSlash(folder) + ".orvelune-pack.lock"), SystemText(error));
      }
      ::Sleep(1);
    }
    const std::string who = std::to_string(::GetCurrentProcessId()) + " " + ModuleName();
    DWORD written = 0;
    // Without it the hold holds all the same; the other run is told less.
    if (::WriteFile(handle, who.data(), static_cast<DWORD>(who.size()), &written, nullptr))
      ::SetEndOfFile(handle);
    return std::make_unique<Win32FolderHold>(handle);
  }

  void OnStop(const std::vector<std::string>& scratch, const std::string& line) override {
    if (stop_plan == nullptr) {
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                        &main_thread, /*dwDesiredAccess=*/0, /*bInheritHandle=*/FALSE,
                        DUPLICATE_SAME_ACCESS);
      stop_plan = new tstopplan;
      ::SetConsoleCtrlHandler(OnConsoleStop, TRUE);
    }
    stop_plan->scratch.clear();
    for (const std::string& path : scratch) stop_plan->scratch.push_back(SystemPath(path));
    stop_plan->line = line + LineBreak();
    StopPoint();
  }

  void DeferStops(bool defer) override {
    ::InterlockedExchange(&stops_deferred, defer ? 1 : 0);
    StopPoint();  // a stop that came while they were deferred is carried out now
  }

  std::string FullPath(const std::string& path) override { return Wtf8(FullWide(path)); }

  void ChangeDir(const std::string& folder) override {
    std::wstring full = FullWide(folder);
    if (full.empty() || !IsWideDelimiter(full.back())) full += L'\\';
    // The process's working directory follows where the system lets it;
    // the program keeps its own all the same, and hands the system full
    // paths only: a folder deeper than a working directory may be (its
    // limit is the classic one unless long paths are switched on) works
    // like any other.
    if (!::SetCurrentDirectoryW(full.c_str())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILENAME_EXCED_RANGE) RaiseInOutError(InOutCode(error));
      const DWORD attributes = ::GetFileAttributesW(Win32LongForm(full).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) RaiseInOutError(InOutCode(::GetLastError()));
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        RaiseInOutError(InOutCode(ERROR_DIRECTORY));
      }
    }
    folder_ = full;
  }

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

  std::vector<size_t> Delimiters(const std::string& path) const override {
    std::vector<size_t> found;
    for (size_t i = 0; i < path.size(); ++i) {
      if (IsDelimiter(path[i])) found.push_back(i);
    }
    return found;
  }
  // Upper case by the system's own table, as the file system compares
  // names (the invariant locale's upper case).
  std::string FoldedName(const std::string& full_path) const override {
    const std::wstring wide = Utf16(full_path);
    std::wstring upper = wide;
    if (!wide.empty()) {
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                      static_cast<int>(wide.size()), &upper[0], static_cast<int>(upper.size()),
                      nullptr, nullptr, 0);
    }
    return Wtf8(upper);
  }
  bool KnowsCharset(const std::string& charset) const override {
    const unsigned code_page = Win32CodePageOf(charset);
    return code_page != 0 && ::IsValidCodePage(code_page);
  }

  std::string FromCharset(const std::string& bytes, const std::string& charset,
                          size_t* bad) const override {
    *bad = 0;
    const unsigned code_page = Win32CodePageOf(charset);
    const auto reads = [&](size_t at, size_t count) {
      return ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                   static_cast<int>(count), nullptr, 0) > 0;
    };
    if (bytes.empty() || reads(0, bytes.size())) return Win32FromCodePage(bytes, code_page);
    // The first character that it cannot read: a character is one byte, or
    // two from a lead byte of a double-byte code page, or as UTF-8 counts.
    for (size_t at = 0; at < bytes.size();) {
      const auto lead = static_cast<unsigned char>(bytes[at]);
      size_t length = 1;
      if (code_page == CP_UTF8) {
        length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      } else if (::IsDBCSLeadByteEx(code_page, lead)) {
        length = 2;
      }
      length = std::min(length, bytes.size() - at);
      if (!reads(at, length)) {
        *bad = at;
        return "";
      }
      at += length;
    }
    return "";
  }

  std::string FromCodePage(const std::string& bytes) const override {
    return Win32FromCodePage(bytes, CP_ACP);
  }
  char Delimiter() const override { return '\\'; }
  // A file name cannot hold '"'; inside the quotes cmd.exe takes the rest
  // as it is.
  std::string ShellQuoted(const std::string& text) const override { return '"' + text + '"'; }
  std::string NameProblem(const std::string& name) const override { return Win32NameProblem(name); }
  bool SlashHelp() const override { return true; }
  bool WaitsAtEnd() const override { return true; }

  bool GetEnv(const std::string& name, std::string* value) override {
    const std::wstring wide = Utf16(name);
    std::wstring buffer(256, L'\0');
    for (;;) {
      ::SetLastError(0);
      const DWORD length =
          ::GetEnvironmentVariableW(wide.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        *value = "";
        return true;
      }
      if (length < buffer.size()) {
        buffer.resize(length);
        *value = Wtf8(buffer);
        return true;
      }
      buffer.resize(length);  // the size it needs, with its NUL
    }
  }
  bool OwnConsole() override {
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1;
  }
  const char* LineBreak() const override { return "\r\n"; }

  void WriteOut(std::string_view text) override {
    StopPoint();
    DWORD error = 0;
    if (!WriteText(STD_OUTPUT_HANDLE, text, &error)) RaiseInOutError(InOutCode(error));
  }

  void WriteErr(std::string_view text) noexcept override {
    DWORD error = 0;
    WriteText(STD_ERROR_HANDLE, text, &error);
  }

  void ReadLine() override {
    StopPoint();
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) RaiseInOutError(6);
    char c = 0;
    while (c != '\n') {
      DWORD got = 0;
      if (!::ReadFile(input, &c, 1, &got, /*lpOverlapped=*/nullptr)) {
        StopPoint();  // a stop cancels a read that waits
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) return;  // the writer is gone: end of input
        RaiseInOutError(InOutCode(error));
      }
      if (got == 0) return;  // end of input
    }
  }

  std::vector<FileId> ConsoleFiles() override {
    std::vector<FileId> files;
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE handle = ::GetStdHandle(which);
      if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
          ::GetFileType(handle) == FILE_TYPE_DISK) {
        files.push_back(IdOf(handle));
      }
    }
    return files;
  }

  std::string ModuleName() override {
    std::wstring buffer(1 << 15, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(/*hModule=*/nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    buffer.resize(length < buffer.size() ? length : 0);
    return Wtf8(buffer.substr(buffer.find_last_of(L"\\/") + 1));
  }

  std::string InUseText() override { return SystemText(ERROR_SHARING_VIOLATION); }

 private:
  static int InOutCode(DWORD error) { return static_cast<int>(error); }

  // A file's identity is its volume's serial number and its index there:
  // the 64-bit file index, which every file system but ReFS keeps unique
  // (FileInternalInformation, as GetFileInformationByHandle gives it), and
  // on ReFS the 128-bit file ID. All the identities of one volume take the
  // same form, so that they compare. Asking a file for its volume costs far
  // more than asking for its index (under Wine, a round trip through its
  // mount manager: about a millisecond, where a track's whole file takes
  // two or three); a file that the program makes, or opens as the name
  // itself and not what a link there leads to, lies on its folder's
  // volume, which is asked once per folder.
  struct tvolume {
    uint64_t serial = 0;
    bool wide = true;  // 128-bit IDs, or not known: each file is asked
  };

  // The identity of a file opened by a name that may lead through a link.
  FileId IdOf(HANDLE handle) {
    FileId id = FullIdOf(handle);
    const uint64_t index = IndexOf(handle);
    if (index != 0 && !WideIds(handle, id.volume)) {
      id.index = index;
      id.index_high = 0;
    }
    return id;
  }

  // The identity of `handle`: a file made at `name` (the system's form of
  // a full path), or opened there as the name itself.
  FileId IdInFolder(HANDLE handle, const std::wstring& name) {
    const size_t last = name.find_last_of(L'\\');
    // The folder without its last delimiter, but for a drive's root.
    std::wstring folder = name.substr(0, last);
    if (folder.empty() || folder.back() == L':') folder += L'\\';
    auto found = folders_.find(folder);
    if (found == folders_.end()) {
      tvolume volume;
      const HANDLE opened = ::CreateFileW(folder.c_str(), /*dwDesiredAccess=*/0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr);
      if (opened != INVALID_HANDLE_VALUE) {
        const FileId id = FullIdOf(opened);
        if (id.volume != 0) volume = tvolume{id.volume, WideIds(opened, id.volume)};
        ::CloseHandle(opened);
      }
      found = folders_.emplace(folder, volume).first;
    }
    if (found->second.wide) return IdOf(handle);
    const uint64_t index = IndexOf(handle);
    if (index == 0) return IdOf(handle);
    FileId id;
    id.volume = found->second.serial;
    id.index = index;
    return id;
  }

  // The file's 64-bit index, or 0 where the system tells none.
  static uint64_t IndexOf(HANDLE handle) {
    IO_STATUS_BLOCK status;
    FILE_INTERNAL_INFORMATION info;
    if (!NT_SUCCESS(::NtQueryInformationFile(handle, &status, &info, sizeof info,
                                             FileInternalInformation))) {
      return 0;
    }
    return static_cast<uint64_t>(info.IndexNumber.QuadPart);
  }

  // Whether the files of the volume `serial`, which `handle` is on, need
  // their 128-bit IDs (ReFS).
  bool WideIds(HANDLE handle, uint64_t serial) {
    auto found = wide_ids_.find(serial);
    if (found == wide_ids_.end()) {
      wchar_t file_system[MAX_PATH + 1];
      const bool refs = ::GetVolumeInformationByHandleW(
                            handle, /*lpVolumeNameBuffer=*/nullptr, 0, /*serial=*/nullptr,
                            /*lpMaximumComponentLength=*/nullptr, /*lpFileSystemFlags=*/nullptr,
                            file_system, MAX_PATH + 1) &&
                        std::wstring(file_system) == L"ReFS";
      found = wide_ids_.emplace(serial, refs).first;
    }
    return found->second;
  }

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
        throw EFCreateError(FullPath(path), HeldText());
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
      refusal = InUseText();
    } else if (::GetFileInformationByHandleEx(old, FileBasicInfo, &basic, sizeof basic) &&
               (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // Windows would refuse the rename over it (Wine would carry it out).
      refusal = ReadOnlyText();
    }
    ::CloseHandle(old);
    if (!refusal.empty()) throw EFCreateError(FullPath(path), refusal);
    return id;
  }

  // The working folder, with a delimiter at its end.
  const std::wstring& WorkingFolder() const {
    if (folder_.empty()) {
      std::wstring buffer(MAX_PATH, L'\0');
      for (;;) {
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), &buffer[0]);
        if (length == 0) RaiseInOutError(InOutCode(::GetLastError()));
        if (length < buffer.size()) {
          buffer.resize(length);
          break;
        }
        buffer.resize(length);
      }
      if (buffer.empty() || !IsWideDelimiter(buffer.back())) buffer += L'\\';
      folder_ = buffer;
    }
    return folder_;
  }

  // `path` as a full path, against the working folder.
  std::wstring FullWide(const std::string& path) const {
    return Win32FullPath(Utf16(path), WorkingFolder());
  }

  // The name to hand to the system for `path`: always a full one.
  std::wstring SystemPath(const std::string& path) const { return Win32LongForm(FullWide(path)); }

  std::string WithSlash(const std::string& folder) const {
    return !folder.empty() && IsDelimiter(folder.back()) ? folder : folder + "\\";
  }

  // The working folder, with a delimiter at its end, once known.
  mutable std::wstring folder_;
  std::map<std::wstring, tvolume> folders_;  // IdInFolder()'s
  std::map<uint64_t, bool> wide_ids_;        // WideIds()'s
};

}  // namespace

std::string Win32FromCodePage(const std::string& bytes, unsigned code_page) {
  if (bytes.empty()) return std::string();
  const int size =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], size);
  return Wtf8(wide);
}

std::wstring Win32FullPath(const std::wstring& path, const std::wstring& folder) {
  std::wstring plain = path;
  if (StartsWith(plain, L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + plain.substr(8);
  } else if (StartsWith(plain, L"\\\\?\\") && plain.size() >= 6 && plain[5] == L':') {
    plain = plain.substr(4);
  } else if (StartsWith(plain, L"\\\\?\\") || StartsWith(plain, L"\\\\.\\")) {
    return plain;  // a volume or a device by its own name
  }
  const auto delimiter = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool drive = plain.size() >= 2 && plain[1] == L':';
  const bool rooted = !plain.empty() && delimiter(plain[0]);
  if (!drive && !rooted) {
    plain = folder + (folder.empty() || delimiter(folder.back()) ? L"" : L"\\") + plain;
  } else if (rooted && !(plain.size() >= 2 && delimiter(plain[1]))) {
    plain = RootOf(folder) + plain;  // "\x": on the folder's drive
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(plain.c_str(), static_cast<DWORD>(full.size()),
                                            &full[0], /*lpFilePart=*/nullptr);
    if (length == 0) return plain;  // nothing better to show
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<Win32Platform>(); }

std::vector<std::string> WideArguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Wtf8(argv[i]));
  return args;
}

}  // namespace orvelune
