// Plays another program beside the one under test, for the Windows tests: a
// game or a media player that holds a file open for reading and lets others
// only read it.
//
//   win_helper hold FILE COMMAND...
//
// COMMAND runs with this program's standard handles while FILE is held; the
// helper ends with COMMAND's exit status, or 250 when it could not do its
// part (with the reason on standard error).
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "hold") {
    std::fprintf(stderr, "usage: win_helper hold FILE COMMAND...\n");
    return 250;
  }
  const HANDLE held = ::CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "win_helper: cannot hold %s (error %lu)\n", argv[2], ::GetLastError());
    return 250;
  }
  std::string command;
  for (int i = 3; i < argc; ++i) command += std::string(i > 3 ? " " : "") + '"' + argv[i] + '"';
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "win_helper: cannot start the command (error %lu)\n", ::GetLastError());
    return 250;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 250;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(held);
  return static_cast<int>(status);
}
