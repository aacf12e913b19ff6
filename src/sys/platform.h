// The program's only view of the operating system, cut at its seams: the
// file system (sys/filesystem.h, with the files of sys/files.h), the console
// (sys/console.h), stops that the user asks for (sys/stops.h), and the rules
// of names and text (sys/rules.h). One implementation of each per system is
// compiled in, from src/sys/posix/ or src/sys/win32/; tests put their own in
// the place of any of them (the disk in memory of tests/crash_platform.h is
// held to the system's file system by tests/platform_contract_test.cc).
//
// Paths, names and console text are std::string in the platform's own form
// for text: on POSIX the bytes as the system has them; on Windows UTF-8 (of
// the system's UTF-16 names), which the platform converts for each call. A
// track's name from its record enters that form through
// Rules::FromCodePage().
#ifndef ORVELUNE_SYS_PLATFORM_H_
#define ORVELUNE_SYS_PLATFORM_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sys/console.h"
#include "sys/files.h"
#include "sys/filesystem.h"
#include "sys/rules.h"
#include "sys/stops.h"

namespace orvelune {

// What a run uses of the system: the parts, each owned elsewhere.
class Platform {
 public:
  Platform(FileSystem& files_in, Console& console_in, Stops& stops_in, Rules rules_in)
      : files(files_in), console(console_in), stops(stops_in), rules(std::move(rules_in)) {}
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  FileSystem& files;
  Console& console;
  Stops& stops;
  const Rules rules;
};

// A platform that owns its parts.
std::unique_ptr<Platform> MakeOwningPlatform(std::unique_ptr<FileSystem> files,
                                             std::unique_ptr<Console> console,
                                             std::unique_ptr<Stops> stops, Rules rules);

// The system's own parts, for the system the program was built for
// (src/sys/posix/platform.cc, src/sys/win32/platform.cc).
std::unique_ptr<Platform> MakeSystemPlatform();

#ifdef _WIN32
// The arguments of wmain() after the program's name, in the platform's form
// for text.
std::vector<std::string> WideArguments(int argc, wchar_t** argv);
#endif

}  // namespace orvelune

#endif  // ORVELUNE_SYS_PLATFORM_H_
