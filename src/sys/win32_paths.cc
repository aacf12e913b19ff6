// The rules of Windows for text and names that need no system call, in the
// core of every build, so that the quick suite tests them natively.
#include "sys/win32_paths.h"

#include <cstdint>
#include <string>

namespace orvelune {
namespace {

// The classic limit of a path's length on Windows.
constexpr size_t kMaxPath = 260;

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// Whether a step of a name is one that Windows takes for a device: the part
// before the first "." (and before trailing blanks), in any case: "nul.wav",
// "CON .txt", "COM\u00b9".
bool IsDeviceName(const std::string& step) {
  std::wstring wide = Utf16(step);
  wide = wide.substr(0, wide.find(L'.'));
  while (!wide.empty() && wide.back() == L' ') wide.pop_back();
  for (wchar_t& c : wide) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"}) {
    if (wide == device) return true;
  }
  // COM1-COM9 and LPT1-LPT9, also with the superscript digits 1, 2 and 3.
  const bool port =
      wide.size() == 4 && (wide.compare(0, 3, L"COM") == 0 || wide.compare(0, 3, L"LPT") == 0);
  return port && ((wide[3] >= L'1' && wide[3] <= L'9') || wide[3] == L'\u00b9' ||
                  wide[3] == L'\u00b2' || wide[3] == L'\u00b3');
}

void AppendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | c >> 6);
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | c >> 12);
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | c >> 18);
    text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Wtf8(const std::wstring& wide) {
  std::string text;
  text.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    // A UTF-16 unit: never negative, where wchar_t is signed too.
    uint32_t c = static_cast<uint32_t>(wide[i]);  // NOLINT(bugprone-signed-char-misuse)
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    AppendUtf8(text, c);  // a lone surrogate as it is
  }
  return text;
}

std::wstring Utf16(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    uint32_t c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (length == 1) c = lead;
    if (!whole || (length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      wide += L'\uFFFD';  // not text this program made: never a file's name
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
    i += length;
  }
  return wide;
}

std::wstring Win32LongForm(const std::wstring& full) {
  // CreateDirectory's own limit is 12 below kMaxPath. "\\?\..." and
  // "\\.\..." (a device) stay as they are.
  if (full.size() < kMaxPath - 12 || StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    return full;
  }
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

unsigned Win32CodePageOf(const std::string& charset) {
  std::string name;
  for (const char c : charset) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  struct tnamed {
    const char* name;
    unsigned code_page;
  };
  static const tnamed kKnown[] = {
      {"CP932", 932},        {"SHIFT_JIS", 932},   {"SHIFT-JIS", 932}, {"SJIS", 932},
      {"MS_KANJI", 932},     {"WINDOWS-31J", 932}, {"MS932", 932},     {"CP936", 936},
      {"GBK", 936},          {"CP949", 949},       {"CP950", 950},     {"BIG5", 950},
      {"ISO-8859-1", 28591}, {"LATIN1", 28591},    {"UTF-8", 65001},   {"UTF8", 65001},
  };
  for (const tnamed& known : kKnown) {
    if (name == known.name) return known.code_page;
  }
  // CP1250 to CP1258, WINDOWS-1250 to WINDOWS-1258.
  for (const char* prefix : {"CP", "WINDOWS-"}) {
    const std::string p = prefix;
    if (name.size() == p.size() + 4 && name.compare(0, p.size(), p) == 0 &&
        name.compare(p.size(), 3, "125") == 0 && name.back() >= '0' && name.back() <= '8') {
      return 1250 + static_cast<unsigned>(name.back() - '0');
    }
  }
  return 0;
}

std::string Win32NameProblem(const std::string& name) {
  if (name.find(':') != std::string::npos) {
    return "A \":\" in a track name would name another drive or a hidden stream of a file; "
           "wave files are plain files in the format file's folder";
  }
  size_t start = 0;
  for (size_t end = 0; end <= name.size(); ++end) {
    if (end < name.size() && !IsDelimiter(name[end])) continue;
    const std::string step = name.substr(start, end - start);
    if (IsDeviceName(step)) {
      return "\"" + step +
             "\" is the name of a device on Windows (CON, CONIN$, CONOUT$, PRN, "
             "AUX, NUL, CLOCK$, COM1-COM9, LPT1-LPT9, and COM and LPT with a superscript 1, 2 "
             "or 3), not of a file";
    }
    start = end + 1;
  }
  return "";
}

}  // namespace orvelune
