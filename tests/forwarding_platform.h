// A platform that passes every call on to the system's own, except the
// stops (OnStop, DeferStops): a test installs no handler for Ctrl-C. Tests
// and the fuzz targets derive from it and replace only the calls they watch.
#ifndef ORVELUNE_TESTS_FORWARDING_PLATFORM_H_
#define ORVELUNE_TESTS_FORWARDING_PLATFORM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace orvelune {

// Each override hands its arguments unchanged to the same call on the system platform and returns
// that call's result. A test that derives from this class and overrides one call therefore still
// gets real files, console output and charsets for all the others. Calls that are not overridden
// here keep the Platform base's behaviour.
class ForwardingPlatform : public Platform {
 public:
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    return real_->OpenRead(path);
  }
  std::unique_ptr<WorkFile> Create(const std::string& path, const std::string& work,
                                   const std::vector<FileId>& inputs,
                                   bool* removed_stale) override {
    // `removed_stale` is passed on as given, so whatever the system's call reports through it
    // reaches the caller unchanged.
    return real_->Create(path, work, inputs, removed_stale);
  }
  bool Identify(const std::string& path, FileId* id) override { return real_->Identify(path, id); }
  void Rename(const std::string& from, const std::string& to) override { real_->Rename(from, to); }
  // Declared noexcept like the base call, so whatever the system platform's call does, nothing
  // escapes this function.
  bool Remove(const std::string& path) noexcept override { return real_->Remove(path); }
  Kind KindOf(const std::string& path) override { return real_->KindOf(path); }
  std::vector<std::string> Names(const std::string& folder) override {
    return real_->Names(folder);
  }
  std::string ReadAll(const std::string& path, FileId* id) override {
    return real_->ReadAll(path, id);
  }
  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    return real_->CreateNew(path);
  }
  bool Link(const std::string& from, const std::string& to) override {
    return real_->Link(from, to);
  }
  bool KnowsCharset(const std::string& charset) const override {
    return real_->KnowsCharset(charset);
  }
  std::string FromCharset(const std::string& bytes, const std::string& charset,
                          size_t* bad) const override {
    return real_->FromCharset(bytes, charset, bad);
  }
  size_t SpareOpenFiles() override { return real_->SpareOpenFiles(); }
  bool RemoveFolder(const std::string& folder) noexcept override {
    return real_->RemoveFolder(folder);
  }
  std::string WriteProblem(const std::string& folder) override {
    return real_->WriteProblem(folder);
  }
  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
    return real_->FreeSpace(folder, space);
  }
  void SyncFolder(const std::string& folder) override { real_->SyncFolder(folder); }
  void SyncFiles(const std::string& folder) override { real_->SyncFiles(folder); }
  std::string ReplaceProblem(const std::string& path) override {
    return real_->ReplaceProblem(path);
  }
  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override {
    return real_->HoldFolder(folder, holder);
  }
  std::string ShellQuoted(const std::string& text) const override {
    return real_->ShellQuoted(text);
  }
  std::string FullPath(const std::string& path) override { return real_->FullPath(path); }
  void ChangeDir(const std::string& folder) override { real_->ChangeDir(folder); }
  bool MakeDirs(const std::string& folder, std::string* why) override {
    return real_->MakeDirs(folder, why);
  }
  // The const calls can still use the system platform, because a const unique_ptr still yields a
  // non-const pointer.
  bool SlashHelp() const override { return real_->SlashHelp(); }
  bool WaitsAtEnd() const override { return real_->WaitsAtEnd(); }
  bool GetEnv(const std::string& name, std::string* value) override {
    return real_->GetEnv(name, value);
  }
  bool OwnConsole() override { return real_->OwnConsole(); }
  std::string FoldedName(const std::string& full_path) const override {
    return real_->FoldedName(full_path);
  }
  std::string FromCodePage(const std::string& bytes) const override {
    return real_->FromCodePage(bytes);
  }
  std::vector<size_t> Delimiters(const std::string& path) const override {
    return real_->Delimiters(path);
  }
  std::string NameProblem(const std::string& name) const override {
    return real_->NameProblem(name);
  }
  char Delimiter() const override { return real_->Delimiter(); }
  const char* LineBreak() const override { return real_->LineBreak(); }
  void WriteOut(std::string_view bytes) override { real_->WriteOut(bytes); }
  void WriteErr(std::string_view bytes) noexcept override { real_->WriteErr(bytes); }
  void ReadLine() override { real_->ReadLine(); }
  std::string ModuleName() override { return real_->ModuleName(); }
  std::vector<FileId> ConsoleFiles() override { return real_->ConsoleFiles(); }
  std::string InUseText() override { return real_->InUseText(); }

 protected:
  // Lets a derived class reach the system's version of a call it overrides, for example to record
  // a path and then open the real file.
  Platform& Real() { return *real_; }

 private:
  // Made by MakeSystemPlatform() for each object when it is constructed and owned for the object's
  // lifetime, so every forwarding platform has its own system platform.
  std::unique_ptr<Platform> real_ = MakeSystemPlatform();
};

}  // namespace orvelune

#endif  // ORVELUNE_TESTS_FORWARDING_PLATFORM_H_
