// The Windows platform's character sets, by the system's own code pages
// (MultiByteToWideChar), and its case folding of names; and the rules of
// names for Rules::System(). A track's name is bytes of the ANSI code page
// and is converted exactly as the "A" functions would convert it.
#include <windows.h>

#include <algorithm>
#include <string>

#include "sys/rules.h"
#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {

std::string Win32FromCodePage(const std::string& bytes, unsigned code_page) {
  if (bytes.empty()) return std::string();
  const int size =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], size);
  return Wtf8(wide);
}

Rules Rules::System() {
  return Rules(/*windows=*/true, win32::SystemText(ERROR_SHARING_VIOLATION));
}
Rules Rules::Posix() {
  return Rules(/*windows=*/false, win32::SystemText(ERROR_SHARING_VIOLATION));
}

// Upper case by the system's own table, as the file system compares
// names (the invariant locale's upper case).
std::string Rules::FoldedName(const std::string& full_path) const {
  if (!windows_) return full_path;
  const std::wstring wide = Utf16(full_path);
  std::wstring upper = wide;
  if (!wide.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                    static_cast<int>(wide.size()), &upper[0], static_cast<int>(upper.size()),
                    nullptr, nullptr, 0);
  }
  return Wtf8(upper);
}

std::string Rules::FromCodePage(const std::string& bytes) const {
  return windows_ ? Win32FromCodePage(bytes, CP_ACP) : bytes;
}

bool Rules::KnowsCharset(const std::string& charset) const {
  const unsigned code_page = Win32CodePageOf(charset);
  return code_page != 0 && ::IsValidCodePage(code_page);
}

std::string Rules::FromCharset(const std::string& bytes, const std::string& charset,
                               size_t* bad) const {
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

}  // namespace orvelune
