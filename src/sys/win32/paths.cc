// The Windows platform's paths. Paths handed to the system are always
// full, against the working folder that the program keeps itself (one per
// process, as the system's), and take the "\\?\" form where they are too
// long for the classic limit (MAX_PATH).
#include <windows.h>

#include <cwchar>
#include <string>

#include "errors.h"
#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace win32 {
namespace {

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

// The working folder, with a delimiter at its end, once known.
std::wstring working_folder;

// The working folder, with a delimiter at its end.
const std::wstring& WorkingFolder() {
  if (working_folder.empty()) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), &buffer[0]);
      if (length == 0) RaiseInOutError(static_cast<int>(::GetLastError()));
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(length);
    }
    if (buffer.empty() || !IsWideDelimiter(buffer.back())) buffer += L'\\';
    working_folder = buffer;
  }
  return working_folder;
}

}  // namespace

// `path` as a full path, against the working folder.
std::wstring FullWide(const std::string& path) {
  return Win32FullPath(Utf16(path), WorkingFolder());
}

// The name to hand to the system for `path`: always a full one.
std::wstring SystemPath(const std::string& path) { return Win32LongForm(FullWide(path)); }

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && IsDelimiter(folder.back()) ? folder : folder + "\\";
}

void ChangeWorkingFolder(const std::string& folder) {
  std::wstring full = FullWide(folder);
  if (full.empty() || !IsWideDelimiter(full.back())) full += L'\\';
  // The process's working directory follows where the system lets it;
  // the program keeps its own all the same, and hands the system full
  // paths only: a folder deeper than a working directory may be (its
  // limit is the classic one unless long paths are switched on) works
  // like any other.
  if (!::SetCurrentDirectoryW(full.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILENAME_EXCED_RANGE) RaiseInOutError(static_cast<int>(error));
    const DWORD attributes = ::GetFileAttributesW(Win32LongForm(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) RaiseInOutError(static_cast<int>(::GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      RaiseInOutError(ERROR_DIRECTORY);
    }
  }
  working_folder = full;
}

}  // namespace win32

std::wstring Win32FullPath(const std::wstring& path, const std::wstring& folder) {
  std::wstring plain = path;
  if (win32::StartsWith(plain, L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + plain.substr(8);
  } else if (win32::StartsWith(plain, L"\\\\?\\") && plain.size() >= 6 && plain[5] == L':') {
    plain = plain.substr(4);
  } else if (win32::StartsWith(plain, L"\\\\?\\") || win32::StartsWith(plain, L"\\\\.\\")) {
    return plain;  // a volume or a device by its own name
  }
  const auto delimiter = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool drive = plain.size() >= 2 && plain[1] == L':';
  const bool rooted = !plain.empty() && delimiter(plain[0]);
  if (!drive && !rooted) {
    plain = folder + (folder.empty() || delimiter(folder.back()) ? L"" : L"\\") + plain;
  } else if (rooted && !(plain.size() >= 2 && delimiter(plain[1]))) {
    plain = win32::RootOf(folder) + plain;  // "\x": on the folder's drive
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

}  // namespace orvelune
