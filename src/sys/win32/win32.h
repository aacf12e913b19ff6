// What the Windows sources share, and a map of src/sys/win32/:
//   file.cc        open files: read, write, flush, place by a rename
//                  through the file's own handle; the system's error texts
//   paths.cc       the working folder the program keeps, full paths and
//                  the names handed to the system ("\\?\" where long)
//   identity.cc    files' identities: volume and index, asked cheaply
//   filesystem.cc  the file and folder calls on paths
//   folder.cc      a folder's hold (a lock file), room and flush
//   console.cc     standard output, error and input; environment
//   stops.cc       Ctrl-C, Ctrl-Break, close, log-off, shutdown
//   names.cc       character sets (code pages) and the system's rules
//   platform.cc    the parts put together; the command line
//
// Text inside the program is WTF-8 (win32_paths.h): the command line and
// the working folder come in as UTF-16, and every file and folder call is
// a wide ("W") function, so no name that the system gave passes through a
// code page.
#ifndef ORVELUNE_SYS_WIN32_WIN32_H_
#define ORVELUNE_SYS_WIN32_WIN32_H_

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sys/console.h"
#include "sys/files.h"
#include "sys/filesystem.h"
#include "sys/stops.h"

namespace orvelune {
namespace win32 {

// file.cc: the system's text for the error `code`, and the error raised
// with it. (The program's own words, where the system's would not do, are
// in errors.h.)
std::string SystemText(DWORD code);
[[noreturn]] void RaiseOSError(DWORD code);

// file.cc: an open file on `handle` whose identity is `id`; `writable` for
// one opened to be written. A work file takes the name `name` (the system's
// form of a full path); `there` and `replaced` tell what is there now.
std::unique_ptr<InputFile> MakeInputFile(HANDLE handle, const FileId& id, bool regular);
std::unique_ptr<OutputFile> MakeOutputFile(HANDLE handle, const FileId& id);
std::unique_ptr<WorkFile> MakeWorkFile(HANDLE handle, const FileId& id, const std::wstring& name,
                                       bool there, const FileId& replaced);

// paths.cc: the delimiters; `path` as a full path against the working
// folder that the program keeps, and the name to hand to the system for it
// (always full); the folder with a delimiter at its end; the working folder
// made `folder` (EInOutError where it cannot be).
inline bool IsWideDelimiter(wchar_t c) { return c == L'\\' || c == L'/'; }
inline bool IsDelimiter(char c) { return c == '\\' || c == '/'; }
std::wstring FullWide(const std::string& path);
std::wstring SystemPath(const std::string& path);
std::string WithSlash(const std::string& folder);
void ChangeWorkingFolder(const std::string& folder);

// identity.cc: the identity of a file opened by a name that may lead
// through a link; of a file made at `name` (the system's form of a full
// path), or opened there as the name itself.
FileId IdOf(HANDLE handle);
FileId IdInFolder(HANDLE handle, const std::wstring& name);

// folder.cc: FileSystem's hold, room and flush of a folder.
std::unique_ptr<FileSystem::FolderHold> HoldFolder(const std::string& folder, bool shared,
                                                   FileSystem::tholder* holder);
bool FreeSpace(const std::string& folder, FileSystem::tdrivespace* space);
void SyncFolder(const std::string& folder);

// console.cc: writes text to a standard handle (false with the error in
// `*error`); the program file's name.
bool WriteText(DWORD which, std::string_view text, DWORD* error) noexcept;
std::string ModuleBaseName();

// stops.cc: where the program's thread carries out a stop that was asked
// for, unless stops are deferred; the handles that a stop closes itself
// before the program ends (files being written, folder holds).
void StopPoint();
void KeepWritten(HANDLE handle);
void ForgetWritten(HANDLE handle);
void KeepHold(HANDLE handle);
void ForgetHold(HANDLE handle);

// The system's parts (filesystem.cc, console.cc, stops.cc).
std::unique_ptr<FileSystem> MakeFileSystem();
std::unique_ptr<Console> MakeConsole();
std::unique_ptr<Stops> MakeStops();

}  // namespace win32
}  // namespace orvelune

#endif  // ORVELUNE_SYS_WIN32_WIN32_H_
