// What the fuzz targets share: the system's own platform with a silent
// console, whole-file reads and writes, a failure that stops the fuzzer, and
// a folder of the process's own.
#ifndef ORVELUNE_FUZZ_FUZZ_UTIL_H_
#define ORVELUNE_FUZZ_FUZZ_UTIL_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/platform.h"

namespace orvelune {
namespace fuzz {

namespace fs = std::filesystem;

// A console that says nothing and reads nothing.
class QuietConsole final : public Console {
 public:
  explicit QuietConsole(std::string name) : name_(std::move(name)) {}
  void WriteOut(std::string_view) override {}
  void WriteErr(std::string_view) noexcept override {}
  void ReadLine() override {}
  std::vector<FileId> ConsoleFiles() override { return {}; }
  bool OwnConsole() override { return false; }
  bool OutIsTerminal() override { return false; }
  bool GetEnv(const std::string&, std::string*) override { return false; }
  std::string ModuleName() override { return name_; }

 private:
  std::string name_;
};

// The parts, made before the platform that refers to them.
struct tquietparts {
  explicit tquietparts(std::string name) : quiet(std::move(name)) {}
  std::unique_ptr<Platform> system = MakeSystemPlatform();
  QuietConsole quiet;
  NoStops no_stops;
};

// The system's file system and rules, with a quiet console and no stops.
class QuietPlatform final : private tquietparts, public Platform {
 public:
  explicit QuietPlatform(std::string name)
      : tquietparts(std::move(name)), Platform(system->files, quiet, no_stops, Rules::System()) {}
};

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

// A folder of this process's own, on a RAM file system where there is one.
inline const fs::path& Base() {
  static const fs::path base = [] {
    const fs::path parent = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string name = (parent / "orvelune-fuzz-XXXXXX").string();
    if (::mkdtemp(&name[0]) == nullptr) Fail("cannot make a folder");
    return fs::path(name);
  }();
  return base;
}

}  // namespace fuzz
}  // namespace orvelune

#endif  // ORVELUNE_FUZZ_FUZZ_UTIL_H_
