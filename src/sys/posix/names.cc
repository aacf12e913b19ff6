// The POSIX platform's character sets (Linux): names read with iconv(3)
// into the locale's encoding, Windows code pages read by Windows' own
// tables (code_pages.h); and the rules of names for Rules::System().
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "code_pages.h"
#include "sys/posix/posix.h"
#include "sys/rules.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace {

// The character set of file names: the environment's locale's (asked for
// that alone, and put back: nothing else of the program follows the
// locale), or UTF-8 where the locale is the plain C one.
const std::string& NameCharset() {
  static const std::string charset = [] {
    const char* now = ::setlocale(LC_CTYPE, nullptr);
    const std::string saved = now != nullptr ? now : "C";
    std::string found = "UTF-8";
    if (::setlocale(LC_CTYPE, "") != nullptr) {
      const std::string codeset = ::nl_langinfo(CODESET);
      if (!codeset.empty() && codeset != "ANSI_X3.4-1968") found = codeset;
    }
    ::setlocale(LC_CTYPE, saved.c_str());
    return found;
  }();
  return charset;
}

// The name under which iconv knows a character set that -O names: that of
// its Windows code page where it is one, as Windows reads SHIFT_JIS and its
// other names as code page 932.
std::string IconvName(const std::string& charset) {
  const unsigned code_page = Win32CodePageOf(charset);
  if (code_page == 0) return charset;
  if (code_page == 65001) return "UTF-8";
  if (code_page == 28591) return "ISO-8859-1";
  return "CP" + std::to_string(code_page);
}

// `bytes` of the character set `from` in the character set `to`; "" where
// a byte begins no character of `from`, or a character has none in `to`,
// with the position of the first such byte in `*bad`.
std::string Converted(const std::string& bytes, const std::string& from, const std::string& to,
                      size_t* bad) {
  *bad = 0;
  const iconv_t convert = ::iconv_open(to.c_str(), from.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) return "";
  std::string text(bytes.size() * 4 + 16, '\0');  // room for any character set's bytes
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out = &text[0];
  size_t out_left = text.size();
  bool whole = ::iconv(convert, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1);
  whole = whole && ::iconv(convert, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
  ::iconv_close(convert);
  if (!whole) {
    *bad = bytes.size() - in_left;  // the start of what it could not read
    return "";
  }
  text.resize(text.size() - out_left);
  return text;
}

}  // namespace

Rules Rules::System() { return Rules(/*windows=*/false, posix::ErrnoText(ETXTBSY)); }
Rules Rules::Posix() { return System(); }

// Names are bytes here: "A" and "a" are two names.
std::string Rules::FoldedName(const std::string& full_path) const { return full_path; }
std::string Rules::FromCodePage(const std::string& bytes) const { return bytes; }

bool Rules::KnowsCharset(const std::string& charset) const {
  const iconv_t convert = ::iconv_open(NameCharset().c_str(), IconvName(charset).c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) return false;
  ::iconv_close(convert);
  return true;
}

// A character set that Windows knows as a code page is read as Windows
// reads it (SHIFT_JIS is CP932 there, which keeps "~" and "\" and has
// the NEC and IBM rows): the C library's table of that code page, with
// the sequences that Windows reads and it does not (code_pages.h).
std::string Rules::FromCharset(const std::string& bytes, const std::string& charset,
                               size_t* bad) const {
  *bad = 0;
  const unsigned code_page = Win32CodePageOf(charset);
  if (code_page == 0 || code_page == 65001 || code_page == 28591) {
    return Converted(bytes, IconvName(charset), NameCharset(), bad);
  }
  std::u32string text;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = CodePageLeadByte(code_page, in[at]) ? 2 : 1;
    uint32_t code = 0;
    size_t unread = 0;
    if (at + length > bytes.size()) {
      *bad = at;  // a character of two bytes, cut off
      return "";
    }
    if (!CodePageAddition(code_page, in + at, length, &code)) {
      const std::string one =
          Converted(bytes.substr(at, length), IconvName(charset), "UTF-32LE", &unread);
      if (one.size() != 4) {
        *bad = at;
        return "";
      }
      code = static_cast<uint32_t>(static_cast<unsigned char>(one[0])) |
             static_cast<uint32_t>(static_cast<unsigned char>(one[1])) << 8 |
             static_cast<uint32_t>(static_cast<unsigned char>(one[2])) << 16 |
             static_cast<uint32_t>(static_cast<unsigned char>(one[3])) << 24;
    }
    text.push_back(static_cast<char32_t>(code));
    at += length;
  }
  std::string utf32;
  for (const char32_t c : text) {
    for (int shift = 0; shift < 32; shift += 8) utf32 += static_cast<char>((c >> shift) & 0xFF);
  }
  size_t unheld = 0;
  std::string name = Converted(utf32, "UTF-32LE", NameCharset(), &unheld);
  if (name.empty() && !bytes.empty()) *bad = bytes.size();  // the locale cannot hold it
  return name;
}

}  // namespace orvelune
