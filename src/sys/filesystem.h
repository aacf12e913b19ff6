// The file system as the programs see it: files opened, made and placed,
// names given and taken away, folders read, made and held, and what reaches
// the disk when. Every call is pure virtual: the system's implementation is
// in src/sys/posix/ or src/sys/win32/, and a stand-in (the disk in memory of
// tests/crash_platform.h) implements all of it or derives from
// FileSystemWrapper, which passes every call on. Failures are raised as the
// errors of errors.h, carrying the system's text, so callers never see an
// error code.
//
// Paths are std::string in the platform's form for text (sys/platform.h).
#ifndef ORVELUNE_SYS_FILESYSTEM_H_
#define ORVELUNE_SYS_FILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/files.h"

namespace orvelune {

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // Opens an existing file for reading. Others may read it while it is open
  // but not write it, where the system can deny them. EFOpenError with the
  // file's full path on failure, also when `path` names a folder.
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;

  // Creates a new, empty file for writing that is to take the name `path`
  // once it is whole (WorkFile::Place()); until then it lives under the name
  // `work` beside it, and what is at `path` stays as it is. Held exclusively
  // where the system allows it (others may only remove it). A file or link
  // at `work`, left by a run that was cut off, is removed first, and
  // `*removed_stale` set. What is at `path` is refused now where it must not
  // or cannot be replaced: one of `inputs` by any name or link, a folder, a
  // device; on POSIX a file that the user may not write; on Windows one that
  // is read-only, or that another program holds open (saying so). EFCreateError with
  // `path`'s full path on failure; an input at `work` is refused the same
  // way, and left alone.
  virtual std::unique_ptr<WorkFile> CreateWorkFile(const std::string& path, const std::string& work,
                                                   const std::vector<FileId>& inputs,
                                                   bool* removed_stale) = 0;

  // The identity of the file or folder `path` leads to (through links);
  // false when nothing is there. EFOpenError when the system cannot tell.
  virtual bool Identify(const std::string& path, FileId* id) = 0;

  // Gives the file `from` the name `to` in one step, replacing a file of
  // that name. EFCreateError with `to`'s full path on failure.
  virtual void Rename(const std::string& from, const std::string& to) = 0;

  // Removes the name `path` (a link itself, never what it leads to). True
  // when nothing is left at that name.
  virtual bool Remove(const std::string& path) noexcept = 0;

  // Removes the folder `folder` where it is empty; false where it is not,
  // or cannot be removed.
  virtual bool RemoveFolder(const std::string& folder) noexcept = 0;

  // The names in the folder `folder`: files, folders and links, without "."
  // and "..". EFOpenError with the folder's full path where it cannot be
  // read.
  virtual std::vector<std::string> Names(const std::string& folder) = 0;
  // The same names, each handed to `take` as it is read, so that a folder
  // of hundreds of thousands of files is not held whole. (By Names() where
  // a system reads no other way.)
  virtual void EachName(const std::string& folder,
                        const std::function<void(const std::string& name)>& take) {
    for (const std::string& name : Names(folder)) take(name);
  }

  // The first folder on the way from the folder `folder` (a full path,
  // with its delimiter) to the name `path` below it (a full path) that is
  // a link (a symbolic link, a junction or another reparse point), as a
  // full path without its delimiter; "" where there is none.
  virtual std::string LinkBelow(const std::string& folder, const std::string& path) = 0;

  // What is at the name `path`, without following a link there.
  enum class Kind { kNone, kFile, kOther };
  virtual Kind KindOf(const std::string& path) = 0;

  // Creates the new file `path` for writing, held exclusively where the
  // system allows it. Fails with EFCreateError when anything is at that name
  // already: a file, a folder or a link, which is never followed. On POSIX
  // it takes the permission bits of the file `like` where that is a file
  // ("" for none), as a file that replaces it should.
  virtual std::unique_ptr<OutputFile> CreateNewFile(const std::string& path,
                                                    const std::string& like) = 0;

  // Gives the file `from` the further name `to` (a hard link), so that its
  // bytes stay when `from` is replaced. False where the drive has no such
  // links; EFCreateError with `to`'s full path on other failures.
  virtual bool Link(const std::string& from, const std::string& to) = 0;

  // Why the file `path` cannot be replaced by a rename now, or "": on
  // Windows a file that is read-only, or that another program holds open
  // without letting others replace it, with what to do about it (the
  // caller adds that the user then runs it again). Nothing at `path` is no
  // problem.
  virtual std::string ReplaceProblem(const std::string& path) = 0;

  // Why this program may not make files in the folder `folder` (one that
  // is there), or "": as far as the system tells without writing (on POSIX
  // its permissions and a file system mounted read-only; nothing on
  // Windows, whose access rules tell only on trying).
  virtual std::string WriteProblem(const std::string& folder) = 0;

  // The room on the drive of a folder: the bytes that this program may
  // still write there, the unit in which the drive gives files their room
  // (a file takes whole ones), and whether it has hard links (Link()).
  struct tdrivespace {
    uint64_t free = 0;
    uint64_t block = 1;
    bool links = true;
  };
  // The room on the drive of `folder` (a folder that is there), into
  // `space`; false where the system does not tell.
  virtual bool FreeSpace(const std::string& folder, tdrivespace* space) = 0;

  // How many files the program may hold open at once beside the few that
  // its work needs, after raising the system's limit on them to what it
  // allows; 0 where that cannot be told.
  virtual size_t SpareOpenFiles() = 0;

  // Makes the changes of names in `folder` (new files, renames, removals)
  // last through a crash or a power loss. EWriteError on failure.
  virtual void SyncFolder(const std::string& folder) = 0;

  // Makes the files that CreateWorkFile() made and placed in `folder`, and the
  // folder's changes, last through a crash or a power loss: on POSIX one
  // flush of the folder's whole file system (Windows, which flushes a whole
  // volume only for an administrator, flushes each file as it is placed).
  // EWriteError on failure.
  virtual void SyncFiles(const std::string& folder) = 0;
  // Whether SyncFiles() makes last also the files that CreateWorkFile()
  // made in the folder and that wait under their work names: then many
  // files that replace others reach the disk by one flush before they take
  // their names (tplacebatch), instead of one flush each.
  virtual bool SyncsWaitingFiles() const = 0;

  // A run's hold on a folder: while it lasts, nobody else gets one for that
  // folder. It ends when the object goes, and when the program ends in any
  // way (a crash or a kill too), leaving nothing behind in the folder.
  class FolderHold {
   public:
    virtual ~FolderHold() = default;
  };
  // The program that holds a folder, as far as the system tells: its file's
  // name ("orvelune-pack") and its process number; an empty name where it
  // cannot be told.
  struct tholder {
    std::string program;
    uint64_t process = 0;
    bool reading = false;  // it holds the folder shared (ShareFolder())
  };
  // Takes the hold on `folder`; nullptr at once when another run has it,
  // with `*holder` telling which. EFCreateError when the system cannot give
  // one.
  virtual std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) = 0;
  // A reader's hold on `folder`: any number of runs share it, and while
  // one lasts nobody gets HoldFolder() on that folder, nor the reverse. A
  // run holds it exclusively or shared, never both. nullptr at once where
  // another run holds it by HoldFolder(), with `*holder` telling which.
  // EFOpenError when the system cannot give one.
  virtual std::unique_ptr<FolderHold> ShareFolder(const std::string& folder, tholder* holder) = 0;

  // `path` as a full path against the working directory, with "." and ".."
  // folded away; a trailing delimiter is kept. EInOutError when the working
  // directory cannot be found.
  virtual std::string FullPath(const std::string& path) = 0;

  // Makes `folder` the working directory. EInOutError on failure.
  virtual void ChangeDir(const std::string& folder) = 0;

  // Creates `folder` and any missing folders above it. False when it could
  // not, with the system's reason in `*why` where it is given; true also
  // when it exists already.
  virtual bool MakeDirs(const std::string& folder, std::string* why) = 0;
  bool MakeDirs(const std::string& folder) { return MakeDirs(folder, nullptr); }
};

// A file system that passes every call on to `target`, for stand-ins that
// replace a few calls and keep the rest (as leveldb's EnvWrapper does).
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  using FileSystem::MakeDirs;

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    return target_->OpenRead(path);
  }
  std::unique_ptr<WorkFile> CreateWorkFile(const std::string& path, const std::string& work,
                                           const std::vector<FileId>& inputs,
                                           bool* removed_stale) override {
    return target_->CreateWorkFile(path, work, inputs, removed_stale);
  }
  bool Identify(const std::string& path, FileId* id) override {
    return target_->Identify(path, id);
  }
  void Rename(const std::string& from, const std::string& to) override {
    target_->Rename(from, to);
  }
  bool Remove(const std::string& path) noexcept override { return target_->Remove(path); }
  bool RemoveFolder(const std::string& folder) noexcept override {
    return target_->RemoveFolder(folder);
  }
  void EachName(const std::string& folder,
                const std::function<void(const std::string& name)>& take) override {
    target_->EachName(folder, take);
  }
  std::vector<std::string> Names(const std::string& folder) override {
    return target_->Names(folder);
  }
  Kind KindOf(const std::string& path) override { return target_->KindOf(path); }
  std::string LinkBelow(const std::string& folder, const std::string& path) override {
    return target_->LinkBelow(folder, path);
  }
  std::unique_ptr<OutputFile> CreateNewFile(const std::string& path,
                                            const std::string& like) override {
    return target_->CreateNewFile(path, like);
  }
  bool Link(const std::string& from, const std::string& to) override {
    return target_->Link(from, to);
  }
  std::string ReplaceProblem(const std::string& path) override {
    return target_->ReplaceProblem(path);
  }
  std::string WriteProblem(const std::string& folder) override {
    return target_->WriteProblem(folder);
  }
  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
    return target_->FreeSpace(folder, space);
  }
  size_t SpareOpenFiles() override { return target_->SpareOpenFiles(); }
  void SyncFolder(const std::string& folder) override { target_->SyncFolder(folder); }
  void SyncFiles(const std::string& folder) override { target_->SyncFiles(folder); }
  bool SyncsWaitingFiles() const override { return target_->SyncsWaitingFiles(); }
  std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) override {
    return target_->HoldFolder(folder, holder);
  }
  std::unique_ptr<FolderHold> ShareFolder(const std::string& folder, tholder* holder) override {
    return target_->ShareFolder(folder, holder);
  }
  std::string FullPath(const std::string& path) override { return target_->FullPath(path); }
  void ChangeDir(const std::string& folder) override { target_->ChangeDir(folder); }
  bool MakeDirs(const std::string& folder, std::string* why) override {
    return target_->MakeDirs(folder, why);
  }

 protected:
  FileSystem& Target() { return *target_; }

 private:
  FileSystem* target_;
};

}  // namespace orvelune

#endif  // ORVELUNE_SYS_FILESYSTEM_H_
