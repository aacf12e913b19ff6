// Plays another program beside the one under test, for the Windows tests:
//
//   win_helper hold FILE COMMAND...    holds FILE open for reading, sharing
//                                      it for reading only (a game or a
//                                      player), while COMMAND runs
//   win_helper ctrl-c FILE COMMAND...  starts COMMAND in this console, waits
//                                      until FILE exists, then presses
//                                      Ctrl-C in the console
//   win_helper ctrl-break FILE COMMAND...   the same with Ctrl-Break
//
// COMMAND gets this program's standard handles; the helper ends with its
// exit status, or 250 when it could not do its part (with the reason on
// standard error).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "win_helper: %s (error %lu)\n", what, ::GetLastError());
  return 250;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: win_helper hold|ctrl-c|ctrl-break FILE COMMAND...\n");
    return 250;
  }
  const std::string mode = argv[1];
  const char* file = argv[2];
  std::string command;
  for (int i = 3; i < argc; ++i) command += std::string(i > 3 ? " " : "") + '"' + argv[i] + '"';

  HANDLE held = INVALID_HANDLE_VALUE;
  if (mode == "hold") {
    held = ::CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return Fail("cannot hold the file");
  } else if (mode == "ctrl-c" || mode == "ctrl-break") {
    // The console's Ctrl-C reaches every program in it; this one lets it
    // pass.
    if (::GetConsoleWindow() == nullptr && !::AllocConsole()) {
      // A console without a window is a console all the same.
      if (::GetLastError() != ERROR_ACCESS_DENIED) return Fail("no console");
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
  } else {
    std::fprintf(stderr, "win_helper: unknown mode %s\n", mode.c_str());
    return 250;
  }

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
  if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return Fail("cannot start the command");
  }
  if (mode != "hold") {
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
      seen = ::GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
      if (!seen && ::WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    if (!seen) return Fail("the file never came");
    if (!::GenerateConsoleCtrlEvent(mode == "ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0)) {
      ::TerminateProcess(process.hProcess, 251);
      return Fail("cannot press Ctrl-C");
    }
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 250;
  ::GetExitCodeProcess(process.hProcess, &status);
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  return static_cast<int>(status);
}
