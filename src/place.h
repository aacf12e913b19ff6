// The placement of a new file at its name: made under its work name beside
// it, written, and given the name in one step only when it is whole, so
// that what was at the name stays as it was until then; flushed first
// where it replaces a file, kept (and told) as an unfinished file where the
// name was free and the writing failed. Every writer of the programs' output
// files goes through it.
#ifndef ORVELUNE_PLACE_H_
#define ORVELUNE_PLACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sys/platform.h"

namespace orvelune {

// What the caller of PlaceNewFile() and of a tplacebatch hears of on the
// way. Each does nothing unless the caller's observer says otherwise.
class tplaceobserver {
 public:
  virtual ~tplaceobserver() = default;
  // The file is made, nothing is written yet: whether anything is at its
  // name that it is to replace (File::ReplacesFile()), and the identity of
  // that file (File::Replaced()), unknown where none. Returns whether that
  // file is one that the caller wrote in this run.
  virtual bool Created(bool replaces_file, const FileId& replaced) {
    static_cast<void>(replaces_file);
    static_cast<void>(replaced);
    return false;
  }
  // A work file that a run cut off had left at the file's work name was
  // removed first.
  virtual void RemovedStale() {}
  // The whole file is about to take its name, where something is at it:
  // the caller may keep that elsewhere first (a backup). Called while stops
  // are deferred; an error it raises leaves the name as it was.
  virtual void BeforeReplace() {}
  // `files` more whole files have their names now: the one placed, or those
  // of a batch. Called while stops are deferred, so that a stop carried out
  // after it finds the caller's new plan for it.
  virtual void Placed(size_t files) { static_cast<void>(files); }

  // One that hears nothing.
  static tplaceobserver& None();
};

class tplacebatch;

// How a whole file takes its name.
struct tplacing {
  // A file that is at the name already is never replaced: EFCreateError
  // instead.
  bool keep_existing = false;
  // The caller replaces the file later in the same run: its audio need not
  // reach the disk, where it replaces no file or only one that the caller
  // wrote in this run.
  bool replaced_later = false;
  // Where given, a file that replaces another and would be flushed first
  // waits in `batch` instead, closed under its work name, and takes its
  // name with the others when the batch is committed (without the
  // observer's BeforeReplace() and Placed(): the batch tells); files that do not
  // wait commit the batch first, so that files take their names in the
  // order they came. Only where the file system flushes waiting files
  // (FileSystem::SyncsWaitingFiles()).
  tplacebatch* batch = nullptr;
};

// Files that replace others and wait to take their names together (a
// rerun over thousands of existing files): each is set writing to the
// disk as soon as it is written and closed under its work name; Commit()
// flushes them all by one flush of the file system, then gives each its
// name in the order they came, so that the run costs a flush per batch,
// not one per file, and a power loss still leaves each name with its old
// file or the whole new one. Commit() is called as the batch fills, by
// PlaceNewFile() before a file that does not wait, and by the caller at
// the end. Until then what is at their names stays as it was; a stop
// removes the waiting files (they stay scratch files of the stops), and
// the batch's end discards what still waits.
class tplacebatch {
 public:
  // `observer` hears of the files as they take their names (Placed()).
  tplacebatch(Platform& platform, tplaceobserver& observer);
  ~tplacebatch();
  tplacebatch(const tplacebatch&) = delete;
  tplacebatch& operator=(const tplacebatch&) = delete;

  // The files that wait for their names.
  size_t Waiting() const { return waiting_.size(); }
  // Files that have waited in it since it was made, placed or not.
  uint64_t Added() const { return added_; }

  // Gives every waiting file its name. EWriteError where the flush fails:
  // the files are discarded, and what was at their names stays.
  // EFCreateError where a file cannot take its name: those before it have
  // theirs, it and the rest are discarded.
  void Commit();

 private:
  friend FileId PlaceNewFile(Platform& platform, const std::string& path,
                             const std::vector<FileId>& inputs, uint64_t size,
                             tplaceobserver& observer, const tplacing& placing,
                             const std::function<void(OutputFile& file)>& write);
  struct twaiting {
    std::unique_ptr<WorkFile> file;
    std::string path;  // its name; its work name is a scratch file of the stops
  };
  // Whether the file that is to be made at the work name `work` in
  // `folder` may wait with the files that wait now.
  bool Takes(const std::string& work, const std::string& folder) const;
  // Lets `file`, closed, wait; commits when the batch is full.
  void Add(std::unique_ptr<WorkFile> file, const std::string& path, const std::string& work,
           const std::string& folder, uint64_t size);
  void DiscardAll() noexcept;
  void Clear() noexcept;

  Platform& platform_;
  tplaceobserver& observer_;
  std::vector<twaiting> waiting_;
  std::set<size_t> works_;  // their work names' hashes
  std::string folder_;      // theirs, flushed
  uint64_t bytes_ = 0;
  uint64_t added_ = 0;
};

// Makes the file `path` under its work name (WorkName()), lets `write` fill
// it, and gives it `path` when `write` has returned, replacing what is there
// (a link itself, never what it leads to). `size` is the bytes it will hold:
// a large file is set writing to the disk as soon as it is written.
//
// A stop meanwhile removes the work file (a scratch file of the stops until
// it has its name or is gone) and prints the caller's line
// (Stops::OnStop()); stops are deferred while the file takes its name.
//
// Where something is at `path`, the file is set writing as soon as it is
// written and is on the disk before it takes the name
// (tplaceflush::kFirst), so that a power loss leaves the old file or the
// whole new one there, never an empty one; other files reach the disk by
// the caller's FileSystem::SyncFiles().
//
// Raises EFCreateError (with `path`'s full path) when the file cannot be
// made, or what is at `path` is one of `inputs` (which it then leaves alone)
// or cannot be replaced; and what `write` raises. After a failure, where
// something was at `path` it stays as it was and the work file goes; where
// the name was free, the unfinished file is put there as `write` left it.
// The file is closed on every path. Returns the new file's identity.
FileId PlaceNewFile(Platform& platform, const std::string& path, const std::vector<FileId>& inputs,
                    uint64_t size, tplaceobserver& observer, const tplacing& placing,
                    const std::function<void(OutputFile& file)>& write);

}  // namespace orvelune

#endif  // ORVELUNE_PLACE_H_
