// The Windows platform's file identities: a volume's serial number and
// a file's index there, asked of the system as cheaply as it allows.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <map>
#include <string>

#include "sys/win32/win32.h"

namespace orvelune {
namespace win32 {
namespace {

// The file's volume serial number and its ID: the 128-bit file ID where the
// system has one, else the 64-bit file index. A file system that gives
// neither leaves the index 0: unknown. (IdOf() makes the identities that
// the program compares.)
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

std::map<std::wstring, tvolume> folders;  // IdInFolder()'s
std::map<uint64_t, bool> wide_ids;        // WideIds()'s

// The file's 64-bit index, or 0 where the system tells none.
uint64_t IndexOf(HANDLE handle) {
  IO_STATUS_BLOCK status;
  FILE_INTERNAL_INFORMATION info;
  if (!NT_SUCCESS(
          ::NtQueryInformationFile(handle, &status, &info, sizeof info, FileInternalInformation))) {
    return 0;
  }
  return static_cast<uint64_t>(info.IndexNumber.QuadPart);
}

// Whether the files of the volume `serial`, which `handle` is on, need
// their 128-bit IDs (ReFS).
bool WideIds(HANDLE handle, uint64_t serial) {
  auto found = wide_ids.find(serial);
  if (found == wide_ids.end()) {
    wchar_t file_system[MAX_PATH + 1];
    const bool refs = ::GetVolumeInformationByHandleW(
                          handle, /*lpVolumeNameBuffer=*/nullptr, 0, /*serial=*/nullptr,
                          /*lpMaximumComponentLength=*/nullptr, /*lpFileSystemFlags=*/nullptr,
                          file_system, MAX_PATH + 1) &&
                      std::wstring(file_system) == L"ReFS";
    found = wide_ids.emplace(serial, refs).first;
  }
  return found->second;
}

}  // namespace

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
  auto found = folders.find(folder);
  if (found == folders.end()) {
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
    found = folders.emplace(folder, volume).first;
  }
  if (found->second.wide) return IdOf(handle);
  const uint64_t index = IndexOf(handle);
  if (index == 0) return IdOf(handle);
  FileId id;
  id.volume = found->second.serial;
  id.index = index;
  return id;
}

}  // namespace win32
}  // namespace orvelune
