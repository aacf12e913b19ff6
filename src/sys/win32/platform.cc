// The Windows platform put together, and the command line as the system
// gives it (UTF-16).
#include "sys/platform.h"

#include <memory>
#include <string>
#include <vector>

#include "sys/win32/win32.h"
#include "sys/win32_paths.h"

namespace orvelune {

std::unique_ptr<Platform> MakeSystemPlatform() {
  return MakeOwningPlatform(win32::MakeFileSystem(), win32::MakeConsole(), win32::MakeStops(),
                            Rules::System());
}

std::vector<std::string> WideArguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Wtf8(argv[i]));
  return args;
}

}  // namespace orvelune
