// The Windows platform's stops: Ctrl-C, Ctrl-Break, the console window's
// close, a log-off or a shutdown. The console's handler only records the
// stop; the program's own thread carries it out at its next call into the
// file system or the console.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sys/win32/win32.h"

namespace orvelune {
namespace win32 {
namespace {

// What a stop asked for by the user does (OnStop). The console runs the
// handler in a thread of its own, which only records the stop and wakes the
// main thread; the main thread carries it out itself at its next call into
// the platform (StopPoint), so that no file it makes meanwhile is left
// behind, its exit status is the stop's, and console text is written by one
// thread only.
struct tstopplan {
  std::vector<std::wstring> scratch;
  std::string line;
};
tstopplan* stop_plan = nullptr;  // the main thread's alone
HANDLE main_thread = nullptr;    // for CancelSynchronousIo
volatile LONG stop_asked = 0;    // set by the handler
volatile LONG stops_deferred = 0;

// The handles that a stop closes itself before the program ends: those of
// the files being written, so that the scratch files go with their names,
// and then those of the folder holds, whose files go with them. Left to the
// program's end, Wine closes them only a moment after it, when whoever
// waited for the program may already look (a folder hold's file was seen
// there). The main thread's alone.
std::vector<HANDLE> written_handles;
std::vector<HANDLE> hold_handles;

void Forget(std::vector<HANDLE>* handles, HANDLE handle) {
  handles->erase(std::remove(handles->begin(), handles->end(), handle), handles->end());
}

bool StopAsked() { return ::InterlockedCompareExchange(&stop_asked, 0, 0) != 0; }
bool StopsDeferred() { return ::InterlockedCompareExchange(&stops_deferred, 0, 0) != 0; }

BOOL WINAPI OnConsoleStop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::InterlockedExchange(&stop_asked, 1);
  // A read that waits (on a pipe, say) is cut short, so that the main
  // thread gets to its next stop point. A wait that began just after a
  // cancel would miss it: cancel a few times more while nothing else
  // happens.
  for (int i = 0; i < 20 && !StopsDeferred(); ++i) {
    ::CancelSynchronousIo(main_thread);
    ::Sleep(50);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Windows ends the program when this handler returns from the window's
  // close, a log-off or a shutdown (or, at the latest, after the few
  // seconds it gives): wait here for the main thread to end it, through a
  // switch that is under way if need be.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// A stop removes the scratch files, prints the line and ends the program
// with status 130.
void StopPoint() {
  if (stop_plan == nullptr || !StopAsked() || StopsDeferred()) return;
  // The scratch files are open with FILE_SHARE_DELETE, and go as their
  // handles close.
  for (const HANDLE handle : written_handles) ::CloseHandle(handle);
  for (const std::wstring& path : stop_plan->scratch) ::DeleteFileW(path.c_str());
  for (const HANDLE handle : hold_handles) ::CloseHandle(handle);
  DWORD error = 0;
  if (!stop_plan->line.empty()) WriteText(STD_ERROR_HANDLE, stop_plan->line, &error);
  ::ExitProcess(130);
}

void KeepWritten(HANDLE handle) { written_handles.push_back(handle); }
void ForgetWritten(HANDLE handle) { Forget(&written_handles, handle); }
void KeepHold(HANDLE handle) { hold_handles.push_back(handle); }
void ForgetHold(HANDLE handle) { Forget(&hold_handles, handle); }

namespace {

class Win32Stops final : public Stops {
 public:
  void OnStop(const std::string& line) override {
    Plan().line = line + "\r\n";
    StopPoint();
  }

  void AddScratch(const std::string& path) override {
    Plan().scratch.push_back(SystemPath(path));
    names_.push_back(path);
    StopPoint();
  }

  void RemoveScratch(const std::string& path) noexcept override {
    const auto found = std::find(names_.begin(), names_.end(), path);
    if (found != names_.end()) {
      stop_plan->scratch.erase(stop_plan->scratch.begin() + (found - names_.begin()));
      names_.erase(found);
    }
    StopPoint();
  }

  void DeferStops(bool defer) override {
    ::InterlockedExchange(&stops_deferred, defer ? 1 : 0);
    StopPoint();  // a stop that came while they were deferred is carried out now
  }

 private:
  // The plan, made with the console's handler at the first call.
  static tstopplan& Plan() {
    if (stop_plan == nullptr) {
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                        &main_thread, /*dwDesiredAccess=*/0, /*bInheritHandle=*/FALSE,
                        DUPLICATE_SAME_ACCESS);
      stop_plan = new tstopplan;
      ::SetConsoleCtrlHandler(OnConsoleStop, TRUE);
    }
    return *stop_plan;
  }

  std::vector<std::string> names_;  // of the plan's scratch files, as given
};

}  // namespace

std::unique_ptr<Stops> MakeStops() { return std::make_unique<Win32Stops>(); }

}  // namespace win32
}  // namespace orvelune
