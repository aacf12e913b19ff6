/*
 * Wraps each real input and work file so that CountingFileSystem can count reads, make the n-th
 * read or write fail, and record how each work file was to be flushed as it takes its name.
 * OpenRead and CreateWorkFile open the real file through Target() and hand back a wrapper that
 * keeps a reference to the CountingFileSystem that made it. Through that reference the wrappers
 * ask Fails, record reads and placements, and read the count of file system flushes.
 */
#include "test_platform.h"

#include "errors.h"

namespace orvelune {
namespace {

// The files that CountingFileSystem hands out: the real ones, with their reads
// counted and the calls that a test makes fail failing. Neither offers the
// system's own copy, so that every byte copied passes through Read().
class TestInputFile final : public InputFile {
 public:
  TestInputFile(CountingFileSystem& platform, std::unique_ptr<InputFile> real)
      : platform_(platform), real_(std::move(real)) {
    id_ = real_->Id();
    regular_ = real_->Regular();
  }

  uint64_t Size() override { return real_->Size(); }
  void Close() override { real_->Close(); }
  void Seek(uint64_t position) override { real_->Seek(position); }
  size_t Read(void* buffer, size_t count) override {
    // The read is recorded before the failure check, so a read that fails still shows in
    // ReadRequests.
    platform_.RecordRead(count);
    if (platform_.Fails(CountingFileSystem::Call::kRead)) throw EReadError();
    return real_->Read(buffer, count);
  }

 private:
  CountingFileSystem& platform_;
  std::unique_ptr<InputFile> real_;
};

class TestWorkFile final : public WorkFile {
 public:
  TestWorkFile(CountingFileSystem& platform, std::unique_ptr<WorkFile> real)
      : platform_(platform), real_(std::move(real)) {
    id_ = real_->Id();
    regular_ = real_->Regular();
  }
  FileId Replaced() const override { return real_->Replaced(); }
  bool ReplacesFile() const override { return real_->ReplacesFile(); }

  uint64_t Size() override { return real_->Size(); }
  void Close() override { real_->Close(); }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    // Checked before the real write, so a failing write leaves the real file untouched.
    if (platform_.Fails(CountingFileSystem::Call::kWrite)) throw EWriteError();
    real_->WriteAt(offset, buffer, count);
    written_at_ = platform_.Syncs();
  }
  void SetSize(uint64_t size) override {
    real_->SetSize(size);
    written_at_ = platform_.Syncs();
  }
  void Flush() override { real_->Flush(); }
  void Place(texisting existing, tplaceflush flush) override {
    // If SyncFiles ran after the last write or SetSize, a batch flush already reached this file's
    // data, so kFirst is recorded instead of the asked flush; e.g. last written at sync count 2
    // and placed at 3 records kFirst. The real file still gets the asked flush.
    platform_.RecordPlace(platform_.Syncs() > written_at_ ? tplaceflush::kFirst : flush);
    real_->Place(existing, flush);
  }
  void Discard() noexcept override { real_->Discard(); }

 private:
  CountingFileSystem& platform_;
  std::unique_ptr<WorkFile> real_;
  int written_at_ = 0;  // the count of flushes of the file system at its last write
};

}  // namespace

namespace {

// The system's own platform, one for all the tests.
Platform& SystemPlatform() {
  // A function-local static, made on the first call and shared by every test in the process.
  static const std::unique_ptr<Platform> system = MakeSystemPlatform();
  return *system;
}

}  // namespace

FileSystem& SystemFileSystem() { return SystemPlatform().files; }

bool TestConsole::GetEnv(const std::string& name, std::string* value) {
  return SystemPlatform().console.GetEnv(name, value);
}

std::unique_ptr<InputFile> CountingFileSystem::OpenRead(const std::string& path) {
  return std::make_unique<TestInputFile>(*this, Target().OpenRead(path));
}

std::unique_ptr<WorkFile> CountingFileSystem::CreateWorkFile(const std::string& path,
                                                             const std::string& work,
                                                             const std::vector<FileId>& inputs,
                                                             bool* removed_stale) {
  return std::make_unique<TestWorkFile>(*this,
                                        Target().CreateWorkFile(path, work, inputs, removed_stale));
}

bool CountingFileSystem::Fails(Call call) {
  const auto it = fail_at_.find(call);
  // Every call is counted even when no failure is set; then the target is 0, which a count that
  // starts at 1 never equals. With FailAt(kRead, 3) only the third read fails.
  return ++calls_[call] == (it == fail_at_.end() ? 0 : it->second);
}

}  // namespace orvelune
