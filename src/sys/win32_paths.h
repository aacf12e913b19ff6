// Rules of Windows for text and paths that the Win32 platform applies, as
// functions of their inputs alone (the code page, the working folder), so
// that they can be tested with any of them. Those that need no system call
// are in win32_paths.cc, part of every build, and tested natively; the two
// that ask the system (a code page's table, the system's folding of a path)
// are in win32/names.cc and win32/paths.cc, on Windows only.
//
// Inside the program, text on Windows is UTF-8, or rather WTF-8: UTF-8 that
// also carries a lone surrogate, which a Windows file name may hold. Every
// file name the system gives (the command line, the working folder) comes
// in as UTF-16 and goes back to the system unchanged.
#ifndef ORVELUNE_SYS_WIN32_PATHS_H_
#define ORVELUNE_SYS_WIN32_PATHS_H_

#include <string>

namespace orvelune {

// UTF-16 to WTF-8 and back, without loss in either direction.
std::string Wtf8(const std::wstring& wide);
std::wstring Utf16(const std::string& text);

#ifdef _WIN32
// Bytes of the code page `code_page` (a track's name as its record holds it)
// as text: converted as the system's "A" functions convert a file name, so a
// name that the code page cannot decode becomes what those functions would
// make of it (code page 932 makes "・" of an undecodable byte).
std::string Win32FromCodePage(const std::string& bytes, unsigned code_page);

// `path` as a full path, against the full folder `folder` where it is
// relative ("x", "\x" on the folder's drive): "." and ".." steps folded,
// "/" made "\", trailing dots and blanks of the last step dropped, as the
// system does. A path in the "\\?\" form is read as the same path without
// it, so that it names the file that the plain path names.
std::wstring Win32FullPath(const std::wstring& path, const std::wstring& folder);
#endif

// The name to hand to the system for a full path: the path itself, or its
// "\\?\" form from the length on where the classic limit (MAX_PATH, and 12
// less for a folder) would refuse it.
std::wstring Win32LongForm(const std::wstring& full);

// The Windows code page of a character set's name as -O takes it (CP932,
// SHIFT_JIS, SHIFT-JIS, SJIS, MS_KANJI, WINDOWS-31J and MS932, CP936, GBK, CP949, CP950, BIG5,
// CP1250 to CP1258 and WINDOWS-1250 to WINDOWS-1258, ISO-8859-1 or LATIN1, UTF-8; in any case), or
// 0 for a name it does not know.
unsigned Win32CodePageOf(const std::string& charset);

// Why a track name (text) cannot be written as a file of its own in the
// output folder on Windows: a ":" (another drive, or a hidden stream of a
// file), or a step that is a device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, CLOCK$, COM1-COM9, LPT1-LPT9 and the ports with a superscript
// digit, with any extension). "" for an ordinary name.
std::string Win32NameProblem(const std::string& name);

}  // namespace orvelune

#endif  // ORVELUNE_SYS_WIN32_PATHS_H_
