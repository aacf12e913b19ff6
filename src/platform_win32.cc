// The platform on Windows. Names come in as bytes of the active code page,
// as the system's single-byte ("A") functions take them, and console bytes
// pass through unchanged. Files are opened through the wide ("W") functions
// with the names converted from that code page, exactly as the "A" functions
// convert them, so that a path longer than the classic limit (MAX_PATH) can
// take the "\\?\" form.
//
// Console failures become EInOutError with the system's own error code, as
// the run-time library reports them: 2 "File not found", 3 "Invalid
// filename" (path not found), 4, 5 "File access denied", 6 (invalid
// handle), 109 (broken pipe), 112 (disk full), ...; a write that the console
// takes short is 101 "Disk full".
#include <windows.h>

#include <algorithm>
#include <string>

#include "errors.h"
#include "platform.h"
#include "win32_paths.h"

namespace orvelune {
namespace {

std::string SystemText(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), /*nSize=*/0, /*Arguments=*/nullptr);
  std::string result;
  if (length > 0 && text != nullptr) result.assign(text, length);
  ::LocalFree(text);
  return TrimSystemText(result);
}

[[noreturn]] void RaiseOSError(DWORD code) { throw EOSError(code, SystemText(code), "\r\n"); }

// Bytes of the active code page to UTF-16, and back, as the "A" functions
// convert them.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size,
                        nullptr, nullptr);
  return text;
}

bool IsWideDelimiter(wchar_t c) { return c == L'\\' || c == L'/'; }

// The file's identity: the 128-bit file ID where the system has one (ReFS
// needs all 128 bits), else the 64-bit file index. A file system that gives
// neither leaves the index 0: unknown.
FileId IdOf(HANDLE handle) {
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

class Win32File final : public File {
 public:
  Win32File(HANDLE handle, const FileId& id, bool writable) : handle_(handle), writable_(writable) {
    id_ = id;
  }
  void SetRegular(bool regular) { regular_ = regular; }
  void SetReplaced(const FileId& id) { replaced_ = id; }
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  uint64_t Size() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) RaiseOSError(::GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
  }

  void Seek(uint64_t position) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!::SetFilePointerEx(handle_, to, /*lpNewFilePointer=*/nullptr, FILE_BEGIN)) {
      RaiseOSError(::GetLastError());
    }
  }

  size_t Read(void* buffer, size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle_, bytes + done, chunk, &got, /*lpOverlapped=*/nullptr)) {
        throw EReadError();
      }
      if (got == 0) break;  // end of file
      done += got;
    }
    return done;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
      // On a handle opened for synchronous use, the offset in OVERLAPPED
      // places the write; the call returns when it is done.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD put = 0;
      if (!::WriteFile(handle_, bytes, chunk, &put, &at) || put == 0) throw EWriteError();
      bytes += put;
      offset += put;
      count -= put;
    }
  }

  void SetSize(uint64_t size) override {
    // SetEndOfFile cuts at the file pointer: move it there and back.
    LARGE_INTEGER zero, here, to;
    zero.QuadPart = 0;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle_, zero, &here, FILE_CURRENT) ||
        !::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_) ||
        !::SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN)) {
      RaiseOSError(::GetLastError());
    }
  }

  void Flush() override {
    if (!::FlushFileBuffers(handle_)) throw EWriteError();
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed && writable_) throw EWriteError();
  }

 private:
  HANDLE handle_;
  bool writable_;
};

// What a stop asked for by the user does (OnStop). The console runs its
// handler in a thread of its own; the lock keeps it waiting while stops are
// deferred.
struct tstopplan {
  std::vector<std::wstring> scratch;
  std::string line;
};
CRITICAL_SECTION stop_lock;
tstopplan* stop_plan = nullptr;

BOOL WINAPI OnConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  ::EnterCriticalSection(&stop_lock);
  // The scratch files are open with FILE_SHARE_DELETE: they go when the
  // program's handles close, at its end.
  for (const std::wstring& path : stop_plan->scratch) ::DeleteFileW(path.c_str());
  DWORD put = 0;
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err != INVALID_HANDLE_VALUE && err != nullptr && !stop_plan->line.empty()) {
    ::WriteFile(err, stop_plan->line.data(), static_cast<DWORD>(stop_plan->line.size()), &put,
                nullptr);
  }
  ::ExitProcess(130);
}

class Win32FolderHold final : public Platform::FolderHold {
 public:
  explicit Win32FolderHold(HANDLE handle) : handle_(handle) {}
  ~Win32FolderHold() override { ::CloseHandle(handle_); }  // and the file goes

 private:
  HANDLE handle_;
};

class Win32Platform final : public Platform {
 public:
  std::unique_ptr<File> OpenRead(const std::string& path) override {
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ,  // others may read, nobody may write
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      throw EFOpenError(FullPath(path), SystemText(error));
    }
    auto file = std::make_unique<Win32File>(handle, IdOf(handle), /*writable=*/false);
    file->SetRegular(::GetFileType(handle) == FILE_TYPE_DISK);
    return file;
  }

  std::unique_ptr<File> Create(const std::string& path,
                               const std::vector<FileId>& inputs) override {
    // OPEN_ALWAYS rather than CREATE_ALWAYS: an existing file is replaced
    // only once it is known not to be one of the inputs. An open input
    // already refuses the open through its share mode; a closed one is
    // caught by its identity. DELETE: to replace an old file.
    // OPEN_REPARSE_POINT: a link at the name is opened itself, and so
    // replaced, never what it leads to.
    const std::wstring name = SystemPath(path);
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE,
                                  /*dwShareMode=*/0,  // exclusive while being written
                                  /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      throw EFCreateError(FullPath(path), SystemText(error));
    }
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    DWORD error = 0;
    std::string refusal;
    const FileId old_id = existed ? IdOf(handle) : FileId{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      // A device (a name the checks before did not know) would swallow the
      // track.
      refusal = SystemText(ERROR_INVALID_NAME);
    } else if (existed && IsOneOf(old_id, inputs)) {
      refusal = InUseText();
    } else if (existed) {
      // The old file goes, and a new one takes its name, as an ordinary
      // file: none of the old one's attributes (hidden, system), streams or
      // links to other names, whose data stays as it was.
      FILE_DISPOSITION_INFO dispose{/*DeleteFile=*/TRUE};
      if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
        error = ::GetLastError();
      } else {
        ::CloseHandle(handle);
        handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, /*dwShareMode=*/0,
                               /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
        if (handle == INVALID_HANDLE_VALUE) error = ::GetLastError();
      }
    }
    if (error != 0) refusal = SystemText(error);
    if (!refusal.empty()) {
      if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
      throw EFCreateError(FullPath(path), refusal);
    }
    auto file = std::make_unique<Win32File>(handle, IdOf(handle), /*writable=*/true);
    file->SetReplaced(old_id);
    return file;
  }

  bool Identify(const std::string& path, FileId* id) override {
    // No access asked: only the identity is read. BACKUP_SEMANTICS opens
    // folders too.
    const HANDLE handle = ::CreateFileW(
        SystemPath(path).c_str(), /*dwDesiredAccess=*/0,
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

  bool Remove(const std::string& path) noexcept override {
    if (::DeleteFileW(SystemPath(path).c_str())) return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      throw EFOpenError(FullPath(path), SystemText(error));
    }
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
        if (::GetLastError() == ERROR_BROKEN_PIPE) return bytes;  // the writer is done
        throw EReadError();
      }
      if (got == 0) return bytes;
      bytes.append(buffer, got);
    }
  }

  std::unique_ptr<File> CreateNew(const std::string& path) override {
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
    return std::make_unique<Win32File>(handle, IdOf(handle), /*writable=*/true);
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
      return "It is read-only, and Windows does not replace a read-only file; clear its "
             "read-only attribute (attrib -r) if it may be replaced, and pack again";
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
    return "Another program has it open (a game or a player?) and does not let it be "
           "replaced; close that program and pack again";
  }

  // Renames are written through to the disk (MOVEFILE_WRITE_THROUGH).
  void SyncFolder(const std::string& /*folder*/) override {}

  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder) override {
    // A hidden file that nobody else may open, which the system deletes
    // when the program's handle to it closes, however the program ends.
    const std::string path = WithSlash(folder) + ".orvelune-pack.lock";
    const HANDLE handle = ::CreateFileW(
        SystemPath(path).c_str(), GENERIC_WRITE | DELETE, /*dwShareMode=*/0,
        /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, /*hTemplateFile=*/nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_SHARING_VIOLATION) return nullptr;
      throw EFCreateError(FullPath(path), SystemText(error));
    }
    return std::make_unique<Win32FolderHold>(handle);
  }

  void OnStop(const std::vector<std::string>& scratch, const std::string& line) override {
    if (stop_plan == nullptr) {
      ::InitializeCriticalSection(&stop_lock);
      stop_plan = new tstopplan;
      ::SetConsoleCtrlHandler(OnConsoleStop, TRUE);
    }
    ::EnterCriticalSection(&stop_lock);
    stop_plan->scratch.clear();
    for (const std::string& path : scratch) stop_plan->scratch.push_back(SystemPath(path));
    stop_plan->line = line + LineBreak();
    ::LeaveCriticalSection(&stop_lock);
  }

  void DeferStops(bool defer) override {
    if (stop_plan == nullptr) return;
    if (defer) {
      ::EnterCriticalSection(&stop_lock);
    } else {
      ::LeaveCriticalSection(&stop_lock);
    }
  }

  std::string FullPath(const std::string& path) override { return Narrow(FullWide(path)); }

  void ChangeDir(const std::string& folder) override {
    // The "A" function: where the system lets long paths be working
    // directories (a manifest and the system's setting), it takes them too.
    if (::SetCurrentDirectoryA(folder.c_str())) {
      folder_.clear();
      return;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILENAME_EXCED_RANGE) RaiseInOutError(InOutCode(error));
    // A folder deeper than the system lets a working directory be: the
    // program keeps it itself, and names below it take the long form.
    std::wstring full = FullWide(folder);
    if (full.empty() || !IsWideDelimiter(full.back())) full += L'\\';
    const DWORD attributes = ::GetFileAttributesW(LongForm(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) RaiseInOutError(InOutCode(::GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) RaiseInOutError(InOutCode(ERROR_DIRECTORY));
    folder_ = full;
  }

  bool MakeDirs(const std::string& folder) override {
    std::string trimmed = folder;
    for (std::vector<size_t> ends = Delimiters(trimmed);
         trimmed.size() > 1 && !ends.empty() && ends.back() == trimmed.size() - 1;
         ends = Delimiters(trimmed)) {
      trimmed.pop_back();
    }
    const std::wstring name = SystemPath(trimmed);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::vector<size_t> ends = Delimiters(trimmed);
    if (!ends.empty() && ends.back() > 0 && trimmed[ends.back() - 1] != ':' &&
        !MakeDirs(trimmed.substr(0, ends.back()))) {
      return false;
    }
    return ::CreateDirectoryW(name.c_str(), /*lpSecurityAttributes=*/nullptr) ||
           ::GetLastError() == ERROR_ALREADY_EXISTS;
  }

  std::vector<size_t> Delimiters(const std::string& path) const override {
    return Win32Delimiters(path, ::GetACP());
  }
  bool SameName(const std::string& a, const std::string& b) const override {
    const std::wstring wa = Widen(a), wb = Widen(b);
    return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                  static_cast<int>(wb.size()), /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
  }
  char Delimiter() const override { return '\\'; }
  // A file name cannot hold '"'; inside the quotes cmd.exe takes the rest
  // as it is.
  std::string ShellQuoted(const std::string& text) const override { return '"' + text + '"'; }
  std::string NameProblem(const std::string& name) const override {
    return Win32NameProblem(name, ::GetACP());
  }
  const char* LineBreak() const override { return "\r\n"; }

  void WriteOut(std::string_view bytes) override {
    if (!WriteAll(STD_OUTPUT_HANDLE, bytes)) RaiseInOutError(InOutCode(last_error_));
  }

  void WriteErr(std::string_view bytes) noexcept override { WriteAll(STD_ERROR_HANDLE, bytes); }

  void ReadLine() override {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) RaiseInOutError(6);
    char c = 0;
    while (c != '\n') {
      DWORD got = 0;
      if (!::ReadFile(input, &c, 1, &got, /*lpOverlapped=*/nullptr)) {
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
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(/*hModule=*/nullptr, buffer, sizeof buffer);
    const std::string path(buffer, length < sizeof buffer ? length : 0);
    const std::vector<size_t> ends = Delimiters(path);
    return ends.empty() ? path : path.substr(ends.back() + 1);
  }

  std::string InUseText() override { return SystemText(ERROR_SHARING_VIOLATION); }

 private:
  static int InOutCode(DWORD error) { return static_cast<int>(error); }

  // `path` as a full path, against the program's own folder where the
  // working directory could not be set to it.
  std::wstring FullWide(const std::string& path) const {
    std::wstring wide = Widen(path);
    // Relative: neither "X:..." nor "\..." nor "/...".
    const bool relative = !(wide.size() >= 2 && wide[1] == L':') &&
                          !(!wide.empty() && IsWideDelimiter(wide[0]));
    if (!folder_.empty() && relative) wide = folder_ + wide;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()),
                                              &full[0], /*lpFilePart=*/nullptr);
      if (length == 0) return wide;  // nothing better to show
      if (length < full.size()) {
        full.resize(length);
        return full;
      }
      full.resize(length);
    }
  }

  // The "\\?\" form of a full path that is too long for the classic limit.
  static std::wstring LongForm(const std::wstring& full) {
    // CreateDirectory's own limit is 12 below MAX_PATH.
    // "\\?\..." and "\\.\..." (a device) stay as they are.
    const bool prefixed =
        full.compare(0, 2, L"\\\\") == 0 && full.size() > 2 && (full[2] == L'?' || full[2] == L'.');
    if (full.size() < MAX_PATH - 12 || prefixed) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
  }

  // The name to hand to the system for `path`.
  std::wstring SystemPath(const std::string& path) const {
    if (folder_.empty()) {
      const std::wstring wide = Widen(path);
      if (wide.size() < MAX_PATH - 12) return wide;
    }
    return LongForm(FullWide(path));
  }

  // Writes all bytes to a standard handle, as they are (no text-mode CR).
  bool WriteAll(DWORD which, std::string_view bytes) noexcept {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      last_error_ = ERROR_INVALID_HANDLE;
      return false;
    }
    while (!bytes.empty()) {
      DWORD put = 0;
      if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put,
                       /*lpOverlapped=*/nullptr)) {
        last_error_ = ::GetLastError();
        return false;
      }
      if (put == 0) {
        last_error_ = 101;  // taken short: the run-time library's "Disk full"
        return false;
      }
      bytes.remove_prefix(put);
    }
    return true;
  }

  std::string WithSlash(const std::string& folder) const {
    const std::vector<size_t> ends = Delimiters(folder);
    return !ends.empty() && ends.back() == folder.size() - 1 ? folder : folder + "\\";
  }

  DWORD last_error_ = 0;
  // The working folder, with a delimiter at its end, where it is too deep
  // to be the process's working directory; else empty.
  std::wstring folder_;
};

// Whether a step of a name, bytes of the code page `code_page`, is one that
// Windows takes for a device: the part before the first "." (and before
// trailing blanks), in any case: "nul.wav", "CON .txt", "COM\u00b9".
bool IsDeviceName(const std::string& step, unsigned code_page) {
  std::wstring wide;
  if (!step.empty()) {
    const int size = ::MultiByteToWideChar(code_page, 0, step.data(), static_cast<int>(step.size()),
                                           nullptr, 0);
    wide.resize(static_cast<size_t>(size));
    ::MultiByteToWideChar(code_page, 0, step.data(), static_cast<int>(step.size()), &wide[0],
                          size);
  }
  wide = wide.substr(0, wide.find(L'.'));
  while (!wide.empty() && wide.back() == L' ') wide.pop_back();
  for (wchar_t& c : wide) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"}) {
    if (wide == device) return true;
  }
  // COM1-COM9 and LPT1-LPT9, also with the superscript digits 1, 2 and 3.
  const bool port = wide.size() == 4 && (wide.compare(0, 3, L"COM") == 0 ||
                                         wide.compare(0, 3, L"LPT") == 0);
  return port && ((wide[3] >= L'1' && wide[3] <= L'9') || wide[3] == L'\u00b9' ||
                  wide[3] == L'\u00b2' || wide[3] == L'\u00b3');
}

}  // namespace

std::vector<size_t> Win32Delimiters(const std::string& path, unsigned code_page) {
  std::vector<size_t> found;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<BYTE>(path[i]);
    if (::IsDBCSLeadByteEx(code_page, byte) && i + 1 < path.size()) {
      ++i;  // the second byte of the character, whatever it is
    } else if (byte == '\\' || byte == '/') {
      found.push_back(i);
    }
  }
  return found;
}

std::string Win32NameProblem(const std::string& name, unsigned code_page) {
  // ":" is never the second byte of a double-byte character.
  if (name.find(':') != std::string::npos) {
    return "A \":\" in a track name would name another drive or a hidden stream of a file; "
           "wave files are plain files in the format file's folder";
  }
  std::vector<size_t> ends = Win32Delimiters(name, code_page);
  ends.push_back(name.size());
  size_t start = 0;
  for (const size_t end : ends) {
    const std::string step = name.substr(start, end - start);
    if (IsDeviceName(step, code_page)) {
      return "\"" + step + "\" is the name of a device on Windows (CON, CONIN$, CONOUT$, PRN, "
             "AUX, NUL, CLOCK$, COM1-COM9, LPT1-LPT9, and COM and LPT with a superscript 1, 2 "
             "or 3), not of a file";
    }
    start = end + 1;
  }
  return "";
}

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace orvelune
