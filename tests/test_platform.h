// Platforms for tests: the system's file system, or a stand-in over it,
// with the console captured, no stops of their own (a test's Ctrl-C ends
// it as the system does) and the system's rules.
#ifndef ORVELUNE_TESTS_TEST_PLATFORM_H_
#define ORVELUNE_TESTS_TEST_PLATFORM_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/platform.h"

namespace orvelune {

// The file system of the system the tests were built for.
FileSystem& SystemFileSystem();

// A file system that passes every call on to the system's: stand-ins derive
// from it and replace only the calls they watch.
class SystemFileSystemWrapper : public FileSystemWrapper {
 public:
  SystemFileSystemWrapper() : FileSystemWrapper(&SystemFileSystem()) {}
};

// A console that keeps what the program writes and counts the lines it
// reads (none are there); its window is its own where `own` says so. The
// environment is the system's.
class TestConsole final : public Console {
 public:
  void WriteOut(std::string_view bytes) override { out.append(bytes); }
  void WriteErr(std::string_view bytes) noexcept override {
    (err_to_out ? out : err).append(bytes);
  }
  void ReadLine() override { ++reads; }
  std::vector<FileId> ConsoleFiles() override { return {}; }
  bool OwnConsole() override { return own; }
  bool OutIsTerminal() override { return terminal; }
  bool GetEnv(const std::string& name, std::string* value) override;
  std::string ModuleName() override { return "orvelune_tests"; }

  std::string out, err;
  int reads = 0;
  bool own = false;
  bool terminal = false;
  bool err_to_out = false;  // standard error written to `out`, in order
};

// The parts of a test's platform, made before the platform that refers to
// them.
template <class TFileSystem>
struct ttestparts {
  template <class... Args>
  explicit ttestparts(Args&&... args) : test_files(std::forward<Args>(args)...) {}
  TFileSystem test_files;
  TestConsole test_console;
  NoStops test_stops;
};

// A platform on the file system `TFileSystem` (made from the constructor's
// arguments), with a TestConsole.
template <class TFileSystem>
class PlatformOver : private ttestparts<TFileSystem>, public Platform {
 public:
  template <class... Args>
  explicit PlatformOver(Args&&... args)
      : ttestparts<TFileSystem>(std::forward<Args>(args)...),
        Platform(this->test_files, this->test_console, this->test_stops, Rules::System()) {}

  TFileSystem& Files() { return this->test_files; }
  TestConsole& Captured() { return this->test_console; }
  const std::string& Out() const { return this->test_console.out; }
  const std::string& Err() const { return this->test_console.err; }
};

// The system's file system with chosen calls made to fail, and its reads
// and placements recorded. Its files offer no system copy, so wave files
// are copied through the program's own buffer, where every read and write
// counts.
class CountingFileSystem final : public SystemFileSystemWrapper {
 public:
  enum class Call { kRead, kWrite };

  // Makes the n-th call (from 1) of `call`, counted over all files, raise
  // the error that the real file would raise for a system failure.
  void FailAt(Call call, int n) { fail_at_[call] = n; }
  // Bytes asked for by each read, over all files, in order.
  const std::vector<size_t>& ReadRequests() const { return read_requests_; }
  // For each file that took its name, in order: how it was to be flushed;
  // kFirst also for one that a flush of the file system (SyncFiles())
  // reached after its last write, as a batch flushes the files that wait.
  const std::vector<tplaceflush>& PlaceFlushes() const { return place_flushes_; }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<WorkFile> CreateWorkFile(const std::string& path, const std::string& work,
                                           const std::vector<FileId>& inputs,
                                           bool* removed_stale) override;
  void SyncFiles(const std::string& folder) override {
    ++syncs_;
    SystemFileSystemWrapper::SyncFiles(folder);
  }
  int Syncs() const { return syncs_; }

  // For the file wrappers: true when this call is the one to fail.
  bool Fails(Call call);
  void RecordRead(size_t count) { read_requests_.push_back(count); }
  void RecordPlace(tplaceflush flush) { place_flushes_.push_back(flush); }

 private:
  std::map<Call, int> fail_at_;
  std::map<Call, int> calls_;
  std::vector<size_t> read_requests_;
  std::vector<tplaceflush> place_flushes_;
  int syncs_ = 0;
};

// The platform of most unit tests.
class TestPlatform final : public PlatformOver<CountingFileSystem> {
 public:
  using Call = CountingFileSystem::Call;
  void FailAt(Call call, int n) { Files().FailAt(call, n); }
  const std::vector<size_t>& ReadRequests() { return Files().ReadRequests(); }
  const std::vector<tplaceflush>& PlaceFlushes() { return Files().PlaceFlushes(); }
};

}  // namespace orvelune

#endif  // ORVELUNE_TESTS_TEST_PLATFORM_H_
