// A fresh folder for one test, removed with everything in it afterwards.
#ifndef ORVELUNE_TESTS_TEMP_DIR_H_
#define ORVELUNE_TESTS_TEMP_DIR_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace orvelune {

class TempDir {
 public:
  // The name is drawn afresh in each process: the unit tests of two builds
  // run at the same time, each test in a process of its own, and a name
  // that another process has just taken, or has just removed again, is
  // passed over for the next.
  TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int i = 0;; ++i) {
      path_ = base / ("orvelune-test-" + std::to_string(random()) + "-" + std::to_string(i));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
      if (i == 99) throw std::filesystem::filesystem_error("no test folder", path_, error);
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  std::string Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orvelune

#endif  // ORVELUNE_TESTS_TEMP_DIR_H_
