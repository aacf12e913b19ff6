// A file system for tests whose files and folders live in memory, and whose
// power can go at any write-side call, in the manner of leveldb's fault
// injection env: it keeps apart what the program has written and what a
// disk would hold after a power loss, and gives every state that the loss
// may leave.
//
// Two models of a disk:
//   ordered  folder changes (a new name, a rename, a link, a removal) persist
//            in the order they were made: a prefix of those since each
//            folder's last flush; file data only where the file was flushed.
//   weak     folder changes since the folder's last flush may be lost or
//            persist in any order (ext2, ext4 without a journal, vfat); data
//            not flushed may be lost, short, or zero bytes.
//
// Paths are POSIX-like ("/w/out/qvbgm.dat") on every system, so that the
// same tests run in every build. Files that CreateWorkFile() made are placed as on
// POSIX: flushed first only where they replace a file
// (tplaceflush::kFirst), the others by SyncFiles().
#ifndef ORVELUNE_TESTS_CRASH_PLATFORM_H_
#define ORVELUNE_TESTS_CRASH_PLATFORM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "sys/platform.h"
#include "test_platform.h"

namespace orvelune {

// What a disk holds: each name (a folder without its delimiter) and what is
// there. Names of one file (hard links) have one `file` number.
struct tdiskentry {
  bool folder = false;
  int file = 0;
  std::string data;
  friend bool operator==(const tdiskentry& a, const tdiskentry& b) {
    return a.folder == b.folder && a.file == b.file && a.data == b.data;
  }
};
using tdisk = std::map<std::string, tdiskentry>;

// Raised by a write-side call once the power is gone: the program's run
// ends there, as it would. It is no error of the program's, so nothing
// in the program takes it for one.
struct tpowerloss {};

class CrashFileSystem final : public FileSystem {
 public:
  enum class Model { kOrdered, kWeak };

  // A platform whose disk holds `disk`, all of it flushed. `links`: whether
  // the drive has hard links.
  CrashFileSystem(const tdisk& disk, bool links);

  // The power goes on entering the write-side call `n` (from 1): neither it
  // nor any later one happens.
  void CrashAt(int n) { crash_at_ = n; }
  // The write-side call `n` fails as the system's would (a full disk, a
  // drive turned read-only) and changes nothing; the calls after it go on.
  void FailAt(int n) { fail_at_.insert(n); }
  bool Crashed() const { return crashed_; }
  // The write-side calls made so far.
  int Calls() const { return calls_; }

  // What the program sees now.
  tdisk Now() const;
  // The bytes of the file that the program sees at `path` (a full path)
  // that a power loss keeps, whatever becomes of the name: those of its
  // last flush ("" where it was never flushed, or nothing is there).
  std::string FlushedAt(const std::string& path) const;
  // How many times a file was flushed.
  int FileFlushes() const { return file_flushes_; }
  void NoteFileFlush() { ++file_flushes_; }
  // Every state that the disk may be left in by the power loss, each once,
  // under `model`.
  std::vector<tdisk> Remains(Model model) const;

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<WorkFile> CreateWorkFile(const std::string& path, const std::string& work,
                                           const std::vector<FileId>& inputs,
                                           bool* removed_stale) override;
  bool Identify(const std::string& path, FileId* id) override;
  void Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) noexcept override;
  std::vector<std::string> Names(const std::string& folder) override;
  Kind KindOf(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateNewFile(const std::string& path,
                                            const std::string& like) override;
  bool Link(const std::string& from, const std::string& to) override;
  void SyncFolder(const std::string& folder) override;
  void SyncFiles(const std::string& folder) override;
  bool SyncsWaitingFiles() const override { return true; }
  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override;
  std::unique_ptr<FolderHold> ShareFolder(const std::string& folder, tholder* holder) override;
  // The disk in memory has no symbolic links.
  std::string LinkBelow(const std::string&, const std::string&) override { return ""; }
  std::string FullPath(const std::string& path) override;
  void ChangeDir(const std::string& folder) override { cwd_ = FullPath(folder + "/"); }
  bool MakeDirs(const std::string& folder, std::string* why) override;
  // What the model has no part of: no folder is removed, nothing stands in
  // the way of a rename but what CreateWorkFile() checks, and the drive tells no
  // room.
  bool RemoveFolder(const std::string&) noexcept override { return false; }
  std::string ReplaceProblem(const std::string&) override { return ""; }
  std::string WriteProblem(const std::string&) override { return ""; }
  bool FreeSpace(const std::string&, tdrivespace*) override { return false; }
  size_t SpareOpenFiles() override { return 0; }

  // For the files: counts a write-side call; raises tpowerloss from the
  // crash point on, and `error` at the failing call. StepNoThrow() returns
  // false for both instead, for calls that cannot raise.
  void Step(const Exception& error);
  bool StepNoThrow() noexcept;

  struct tnode {
    bool folder = false;
    uint64_t index = 0;
    std::string data;     // as the program sees it
    std::string durable;  // as the disk holds it
  };
  // For the files: gives one that CreateWorkFile() made without a name the
  // name `path`, replacing what is there.
  void LinkNameless(const std::shared_ptr<tnode>& node, const std::string& path);

 private:
  using tnodeptr = std::shared_ptr<tnode>;
  using tnames = std::map<std::string, tnodeptr>;
  // A change of a folder: `to` gets `node`, and `from` loses it.
  struct tchange {
    std::string folder;
    std::string to, from;
    tnodeptr node;
  };

  std::string Key(const std::string& path) const;
  tnodeptr Find(const std::string& key) const;
  void Change(const std::string& to, const std::string& from, const tnodeptr& node);
  static std::string FolderKey(const std::string& key);
  static void Apply(tnames& names, const tchange& change);
  tdisk Disk(const tnames& names, int data_variant) const;

  bool links_;
  std::string cwd_ = "/w/";
  uint64_t next_index_ = 1;
  tnames names_;                  // as the program sees them
  tnames durable_;                // as the disk holds them
  std::vector<tchange> pending_;  // not yet flushed, in order
  int calls_ = 0;
  int file_flushes_ = 0;
  int crash_at_ = 0;
  std::set<int> fail_at_;
  bool crashed_ = false;
};

// A platform on the disk in memory, with POSIX's rules, whose console keeps
// what the program writes to standard output and error alike.
struct tcrashparts {
  tcrashparts(const tdisk& disk, bool links) : crash_files(disk, links) {}
  CrashFileSystem crash_files;
  TestConsole crash_console;
  NoStops crash_stops;
};

class CrashPlatform final : private tcrashparts, public Platform {
 public:
  using Model = CrashFileSystem::Model;
  CrashPlatform(const tdisk& disk, bool links)
      : tcrashparts(disk, links),
        Platform(crash_files, crash_console, crash_stops, Rules::Posix()) {
    crash_console.err_to_out = true;
  }

  void CrashAt(int n) { crash_files.CrashAt(n); }
  void FailAt(int n) { crash_files.FailAt(n); }
  bool Crashed() const { return crash_files.Crashed(); }
  int Calls() const { return crash_files.Calls(); }
  tdisk Now() const { return crash_files.Now(); }
  std::string FlushedAt(const std::string& path) const { return crash_files.FlushedAt(path); }
  int FileFlushes() const { return crash_files.FileFlushes(); }
  std::vector<tdisk> Remains(Model model) const { return crash_files.Remains(model); }
  // Standard output and error, in the order written.
  std::string Out() const { return crash_console.out; }
};

}  // namespace orvelune

#endif  // ORVELUNE_TESTS_CRASH_PLATFORM_H_
