// The Windows platform's open files: a file on disk, or a console or pipe,
// on its handle. Writes go at the file pointer; a work file takes its name
// by a rename through its own handle, so that nobody can put another file
// under the work name in between. Also the system's texts for errors.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "errors.h"
#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace win32 {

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

namespace {

class Win32File final : public InputFile, public WorkFile {
 public:
  Win32File(HANDLE handle, const FileId& id, bool writable) : handle_(handle), writable_(writable) {
    id_ = id;
    if (writable_) KeepWritten(handle_);
  }
  void SetRegular(bool regular) { regular_ = regular; }
  void SetReplaced(const FileId& id) { replaced_ = id; }
  FileId Replaced() const override { return replaced_; }
  bool ReplacesFile() const override { return replaces_file_; }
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
        const DWORD error = ::GetLastError();
        position_ = kUnknown;
        StopPoint();  // a stop cancels a read that waits
        throw EReadError(SystemText(error));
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

  void Place(texisting existing, tplaceflush flush) override {
    const bool keep_existing = existing == texisting::kKeep;
    StopPoint();
    // The rename goes through the file's own handle, which stays the
    // program's alone: nobody can put another file under the work name
    // in between.
    std::string buffer(sizeof(FILE_RENAME_INFO) + name_.size() * sizeof(wchar_t), '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
    rename->ReplaceIfExists = keep_existing ? FALSE : TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_.size()) * static_cast<DWORD>(sizeof(wchar_t));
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
    if (writable_) ForgetWritten(handle_);
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

  static constexpr uint64_t kUnknown = UINT64_MAX;

  HANDLE handle_;
  bool writable_;
  uint64_t position_ = 0;  // the file pointer, kUnknown after a failed call
  std::wstring name_;      // for a file that CreateWorkFile() made
  FileId replaced_;        // and what is at its name now
  bool replaces_file_ = false;
};

}  // namespace

std::unique_ptr<InputFile> MakeInputFile(HANDLE handle, const FileId& id, bool regular) {
  auto file = std::make_unique<Win32File>(handle, id, /*writable=*/false);
  file->SetRegular(regular);
  return file;
}

std::unique_ptr<OutputFile> MakeOutputFile(HANDLE handle, const FileId& id) {
  return std::make_unique<Win32File>(handle, id, /*writable=*/true);
}

std::unique_ptr<WorkFile> MakeWorkFile(HANDLE handle, const FileId& id, const std::wstring& name,
                                       bool there, const FileId& replaced) {
  auto file = std::make_unique<Win32File>(handle, id, /*writable=*/true);
  file->SetPlace(name, there, replaced);
  return file;
}

}  // namespace win32
}  // namespace orvelune
