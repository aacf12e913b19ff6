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
#include <string>
#include <string_view>
#include <utility>

#include "forwarding_platform.h"

namespace orvelune {
namespace fuzz {

namespace fs = std::filesystem;

class QuietPlatform final : public ForwardingPlatform {
 public:
  explicit QuietPlatform(std::string name) : name_(std::move(name)) {}
  void WriteOut(std::string_view) override {}
  void WriteErr(std::string_view) noexcept override {}
  void ReadLine() override {}
  std::string ModuleName() override { return name_; }

 private:
  std::string name_;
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
