/*
 * Bundles a Platform with the parts it refers to, so one unique_ptr owns the file system, console
 * and stops together.
 */
#include "sys/platform.h"

#include <memory>
#include <utility>

namespace orvelune {
namespace {

// The parts, made before the platform that refers to them, and gone after.
struct tparts {
  std::unique_ptr<FileSystem> own_files;
  std::unique_ptr<Console> own_console;
  std::unique_ptr<Stops> own_stops;
};

// Base order matters: tparts is built first, so its pointers are set before Platform binds
// references to them, and destroyed after.
class OwningPlatform final : private tparts, public Platform {
 public:
  OwningPlatform(tparts parts, Rules system_rules)
      : tparts(std::move(parts)),
        Platform(*own_files, *own_console, *own_stops, std::move(system_rules)) {}
};

}  // namespace

std::unique_ptr<Platform> MakeOwningPlatform(std::unique_ptr<FileSystem> files,
                                             std::unique_ptr<Console> console,
                                             std::unique_ptr<Stops> stops, Rules rules) {
  return std::make_unique<OwningPlatform>(
      tparts{std::move(files), std::move(console), std::move(stops)}, std::move(rules));
}

}  // namespace orvelune
