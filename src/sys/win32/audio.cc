// The audio libraries on Windows: built for MinGW by tools/mingw-deps.sh and
// linked into the program, so there is nothing to load.
//
// libFLAC and libopus are built with GCC's stack protector, whose guard is
// kept here rather than in GCC's libssp. libssp draws its guard when the
// program starts, through CryptoAPI, which loads the crypto provider and
// with it user32 and gdi32: 0.2 s of processor time at every start of the
// packer under emulated 32-bit Wine, where most packs convert nothing. Here
// the guard is drawn from the system's random numbers (RtlGenRandom, which
// CryptoAPI itself uses, from advapi32.dll, loaded only then) at the first
// use of the libraries, before any of their code has run, so that no frame
// that checks the guard is live when it changes. Until then, and if the
// system gives no random numbers, it holds libssp's own fallback, a
// terminator canary. The checks that end a program (a smashed frame, and the
// overflows that libssp's checked string functions find for libFLAC's
// _FORTIFY_SOURCE) write their line and abort as libssp does.
#include "sys/audio.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {
[[noreturn]] void FailedCheck(const char* line, DWORD length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, length, &written, nullptr);
  std::abort();
}
}  // namespace

// The names that GCC's code calls: reserved, as they must be.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0xff0a0000u);

[[noreturn]] void __stack_chk_fail() {
  static const char kLine[] = "*** stack smashing detected ***: terminated\n";
  FailedCheck(kLine, sizeof kLine - 1);
}

[[noreturn]] void __chk_fail() {
  static const char kLine[] = "*** buffer overflow detected ***: terminated\n";
  FailedCheck(kLine, sizeof kLine - 1);
}
}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)

namespace orvelune {
namespace {

// RtlGenRandom's own name: SystemFunction036 of advapi32.dll.
using trtlgenrandom = BOOLEAN(WINAPI*)(PVOID buffer, ULONG length);

void DrawStackGuard() {
  HMODULE advapi32 = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (advapi32 == nullptr) return;
  const auto gen_random = reinterpret_cast<trtlgenrandom>(
      reinterpret_cast<void*>(GetProcAddress(advapi32, "SystemFunction036")));
  uintptr_t guard = 0;
  if (gen_random != nullptr && gen_random(&guard, sizeof guard) && guard != 0) {
    __stack_chk_guard = guard;
  }
  // advapi32.dll stays loaded until the program ends.
}

}  // namespace

const taudiolibraries* AudioLibraries(std::string* /*why*/) {
  static std::once_flag guarded;
  std::call_once(guarded, DrawStackGuard);
  static const taudiolibraries libraries = {
      sf_open_virtual, sf_close,          sf_command,  sf_readf_short, sf_readf_float,
      sf_seek,         sf_strerror,       soxr_create, soxr_delete,    soxr_process,
      soxr_io_spec,    soxr_quality_spec, soxr_version};
  return &libraries;
}

}  // namespace orvelune
