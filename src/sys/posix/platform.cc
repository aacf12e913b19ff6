// The POSIX platform put together (Linux). The console comes first: it
// holds the slots of closed standard descriptors before any file opens.
#include "sys/platform.h"

#include <memory>
#include <utility>

#include "sys/posix/posix.h"

namespace orvelune {

std::unique_ptr<Platform> MakeSystemPlatform() {
  std::unique_ptr<Console> console = posix::MakeConsole();
  return MakeOwningPlatform(posix::MakeFileSystem(), std::move(console), posix::MakeStops(),
                            Rules::System());
}

}  // namespace orvelune
