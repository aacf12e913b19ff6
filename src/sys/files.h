// The files that the file system opens, one type per kind: a file read,
// a new file written, and a work file that is written under a work name and
// then placed at its name or discarded. Each kind offers only its own calls,
// so that placing a file that was opened for reading does not compile.
#ifndef ORVELUNE_SYS_FILES_H_
#define ORVELUNE_SYS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvelune {

// Which file a name leads to, whatever name, link or alias was used. The
// index is 128 bits wide, as some file systems' are; 0 means that the system
// gave none (some network drives), and such a file is like no other.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t index_high = 0;

  bool Known() const { return index != 0 || index_high != 0; }
  friend bool operator==(const FileId& a, const FileId& b) {
    return a.volume == b.volume && a.index == b.index && a.index_high == b.index_high;
  }
  friend bool operator!=(const FileId& a, const FileId& b) { return !(a == b); }
};

// Whether `file` is one of `others`, as far as the system tells: never for a
// file without an index. A volume of 0 is one the system did not tell (Wine
// gives none for a standard handle): the index alone decides then, which
// errs on the side of refusing.
inline bool IsOneOf(const FileId& file, const std::vector<FileId>& others) {
  if (!file.Known()) return false;
  for (const FileId& other : others) {
    const bool same_volume = file.volume == other.volume || file.volume == 0 || other.volume == 0;
    if (same_volume && file.index == other.index && file.index_high == other.index_high) {
      return true;
    }
  }
  return false;
}

// How a whole file that FileSystem::CreateWorkFile() made reaches the disk as it
// takes its name (WorkFile::Place()).
enum class tplaceflush {
  // Not at all: the run replaces it with a later file.
  kNone,
  // By the run's FileSystem::SyncFiles() at its end; on Windows, which
  // flushes a whole volume only for an administrator, as it takes its name.
  kByTheEnd,
  // Before it takes its name, on every system: it replaces a file that is
  // there (or that was moved to a backup name for it), and a power loss
  // must not leave that name holding an empty or a partial file.
  kFirst,
};

// An open file, of one of the three kinds below: what every kind tells.
// The destructor closes it on every path; Close() closes it too, and
// reports a failure to do so, which loses written data on some file
// systems.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Size in bytes. EOSError on failure.
  virtual uint64_t Size() = 0;
  // Closes the file; later calls do nothing. EWriteError when the system
  // reports that written data may be lost.
  virtual void Close() = 0;

  FileId Id() const { return id_; }
  // Whether it is a file on a disk, not a pipe, FIFO or device.
  bool Regular() const { return regular_; }

 protected:
  FileId id_;
  bool regular_ = true;
};

// A file opened for reading (FileSystem::OpenRead()).
class InputFile : public virtual File {
 public:
  // Moves the position for the next read; a position past the end is
  // allowed. EOSError on failure.
  virtual void Seek(uint64_t position) = 0;
  // Reads up to `count` bytes at the position and advances it. Returns fewer
  // only where the file ends; 0 at its end. EReadError when the system fails
  // the read.
  virtual size_t Read(void* buffer, size_t count) = 0;
};

// A new file opened for writing (FileSystem::CreateNewFile()).
class OutputFile : public virtual File {
 public:
  // Writes all `count` bytes at `offset`. EWriteError when the system
  // fails the write or takes fewer bytes.
  virtual void WriteAt(uint64_t offset, const void* buffer, size_t count) = 0;
  // Copies up to `count` bytes from `source`, starting at `from`, to
  // `offset` in this file by the system's own means, without passing them
  // through the program. Returns the number copied: fewer where the source
  // ends, or where the system offers no such copy for these files (0 then);
  // the caller copies the rest itself, and learns on its own read whether
  // the source has ended. `source`'s position is left undefined. EWriteError
  // when this file takes fewer bytes (a full disk).
  virtual uint64_t CopyFrom(InputFile& source, uint64_t from, uint64_t count, uint64_t offset) {
    (void)source, (void)from, (void)count, (void)offset;
    return 0;
  }
  // Cuts or extends (with zero bytes) the file to `size`. EOSError on failure.
  virtual void SetSize(uint64_t size) = 0;
  // Writes what the system holds of the file to the disk, so that it
  // survives a crash. EWriteError on failure.
  virtual void Flush() = 0;
  // Starts writing what was written so far to the disk, without waiting,
  // so that a later Flush() finds less to do; where the system offers no
  // such thing, nothing.
  virtual void StartFlush() {}
};

// What a work file that takes its name does with what is there already.
enum class texisting {
  kReplace,  // replaces it, in one step
  kKeep,     // leaves it, and fails
};

// A file made under a work name to take a name once it is whole
// (FileSystem::CreateWorkFile()): placed, or discarded.
class WorkFile : public OutputFile {
 public:
  // Once it is whole: closes it (flushed first as `flush` asks; see
  // tplaceflush) and gives it the name it was made for, in one step,
  // replacing what is there now (a link itself, never what it leads to).
  // With texisting::kKeep, anything at the name now stays, and the file
  // keeps its work name: EFCreateError. EWriteError where the close reports
  // that data may be lost (the file keeps its work name then too).
  // EFCreateError with the name's full path where the system refuses the
  // rename.
  virtual void Place(texisting existing, tplaceflush flush) = 0;
  // Closes it and removes it from its work name. Failures are ignored: a
  // run that comes later removes what is left.
  virtual void Discard() noexcept = 0;

  // The identity of the file that is at its name and that it is to
  // replace; unknown where there is none (or the system does not tell),
  // and for a link or one of several names of a file (the file it leads to
  // is not replaced).
  virtual FileId Replaced() const = 0;
  // Whether anything is at its name (a file, a link) that it is to replace.
  virtual bool ReplacesFile() const = 0;
};

}  // namespace orvelune

#endif  // ORVELUNE_SYS_FILES_H_
