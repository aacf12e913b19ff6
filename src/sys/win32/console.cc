// The Windows platform's console: standard output, error and input on
// their handles, the environment, and the program file's name. Console
// text is converted for display only: drawn in UTF-16 on a console, written
// in the ANSI code page to a file or pipe. Failures become EInOutError with
// the system's own error code, as the run-time library reports them: 2
// "File not found", 3 "Invalid filename" (path not found), 4, 5 "File access
// denied", 6 (invalid handle), 109 (broken pipe), 112 (disk full), ...; a
// write that the console takes short is 101 "Disk full".
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace win32 {
namespace {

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

}  // namespace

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

std::string ModuleBaseName() {
  std::wstring buffer(1 << 15, L'\0');
  const DWORD length =
      ::GetModuleFileNameW(/*hModule=*/nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
  buffer.resize(length < buffer.size() ? length : 0);
  return Wtf8(buffer.substr(buffer.find_last_of(L"\\/") + 1));
}

namespace {

class Win32Console final : public Console {
 public:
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
  bool OutIsTerminal() override {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }
  bool OwnConsole() override {
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1;
  }

  void WriteOut(std::string_view text) override {
    StopPoint();
    DWORD error = 0;
    if (!WriteText(STD_OUTPUT_HANDLE, text, &error)) RaiseInOutError(static_cast<int>(error));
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
        RaiseInOutError(static_cast<int>(error));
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

  std::string ModuleName() override { return ModuleBaseName(); }
};

}  // namespace

std::unique_ptr<Console> MakeConsole() { return std::make_unique<Win32Console>(); }

}  // namespace win32
}  // namespace orvelune
