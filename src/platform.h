// The program's only view of the operating system: files (read, written,
// or made under a work name and placed) and folders, the hold on a folder,
// stops that the user asks for, the rules of names and character sets, the
// console and the working directory, and the few habits in which the
// programs differ by system. One implementation per system is compiled in
// (platform_posix.cc or platform_win32.cc); tests may put their own in its
// place (the disk in memory of tests/crash_platform.h is held to the
// system's by tests/platform_contract_test.cc). Failures are raised as the
// errors of errors.h, already carrying the system's text for the failure,
// so callers never see an error code.
//
// Paths, names and console text are std::string in the platform's own form
// for text: on POSIX the bytes as the system has them; on Windows UTF-8 (of
// the system's UTF-16 names), which the platform converts for each call. A
// track's name from its record enters that form through FromCodePage().
#ifndef ORVELUNE_PLATFORM_H_
#define ORVELUNE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// How a whole file that Platform::Create() made reaches the disk as it
// takes its name (WorkFile::Place()).
enum class tplaceflush {
  // Not at all: the run replaces it with a later file.
  kNone,
  // By the run's Platform::SyncFiles() at its end; on Windows, which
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

// A file opened for reading (Platform::OpenRead()).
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

// A new file opened for writing (Platform::CreateNew()).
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

// A file made under a work name to take a name once it is whole
// (Platform::Create()): placed, or discarded.
class WorkFile : public OutputFile {
 public:
  // Once it is whole: closes it (flushed first as `flush` asks; see
  // tplaceflush) and gives it the name it was made for, in one step,
  // replacing what is there now (a link itself, never what it leads to).
  // With `keep_existing`, anything at the name now stays, and the file
  // keeps its work name: EFCreateError. EWriteError where the close reports
  // that data may be lost (the file keeps its work name then too).
  // EFCreateError with the name's full path where the system refuses the
  // rename.
  virtual void Place(bool keep_existing, tplaceflush flush) = 0;
  // Closes it and removes it from its work name. Failures are ignored: a
  // run that comes later removes what is left.
  virtual void Discard() noexcept = 0;

  // The identity of the file that is at its name and that it is to
  // replace; unknown where there is none (or the system does not tell),
  // and for a link or one of several names of a file (the file it leads to
  // is not replaced).
  FileId Replaced() const { return replaced_; }
  // Whether anything is at its name (a file, a link) that it is to replace.
  bool ReplacesFile() const { return replaces_file_; }

 protected:
  FileId replaced_;
  bool replaces_file_ = false;
};

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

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
  virtual std::unique_ptr<WorkFile> Create(const std::string& path, const std::string& work,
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
  virtual bool RemoveFolder(const std::string& folder) noexcept {
    (void)folder;
    return false;
  }

  // The names in the folder `folder`: files, folders and links, without "."
  // and "..". EFOpenError with the folder's full path where it cannot be
  // read.
  virtual std::vector<std::string> Names(const std::string& folder) = 0;

  // What is at the name `path`, without following a link there.
  enum class Kind { kNone, kFile, kOther };
  virtual Kind KindOf(const std::string& path) = 0;

  // All the bytes of the file `path`, read to its end, whatever it is: a
  // file, a pipe, a FIFO (whose writer it waits for), standard input. Its
  // identity goes to `id`. EFOpenError when it cannot be opened or is a
  // folder, EReadError when the system fails a read.
  virtual std::string ReadAll(const std::string& path, FileId* id) = 0;

  // Creates the new file `path` for writing, held exclusively where the
  // system allows it. Fails with EFCreateError when anything is at that name
  // already: a file, a folder or a link, which is never followed.
  virtual std::unique_ptr<OutputFile> CreateNew(const std::string& path) = 0;

  // Gives the file `from` the further name `to` (a hard link), so that its
  // bytes stay when `from` is replaced. False where the drive has no such
  // links; EFCreateError with `to`'s full path on other failures.
  virtual bool Link(const std::string& from, const std::string& to) = 0;

  // Why the file `path` cannot be replaced by a rename now, or "": on
  // Windows a file that is read-only, or that another program holds open
  // without letting others replace it, with what to do about it (the
  // caller adds that the user then runs it again). Nothing at `path` is no
  // problem.
  virtual std::string ReplaceProblem(const std::string& path) {
    (void)path;
    return "";
  }

  // Why this program may not make files in the folder `folder` (one that
  // is there), or "": as far as the system tells without writing (on POSIX
  // its permissions and a file system mounted read-only; nothing on
  // Windows, whose access rules tell only on trying).
  virtual std::string WriteProblem(const std::string& folder) {
    (void)folder;
    return "";
  }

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
  virtual bool FreeSpace(const std::string& folder, tdrivespace* space) {
    (void)folder, (void)space;
    return false;
  }

  // How many files the program may hold open at once beside the few that
  // its work needs, after raising the system's limit on them to what it
  // allows; 0 where that cannot be told.
  virtual size_t SpareOpenFiles() { return 0; }

  // Makes the changes of names in `folder` (new files, renames, removals)
  // last through a crash or a power loss. EWriteError on failure.
  virtual void SyncFolder(const std::string& folder) = 0;

  // Makes the files that Create() made and placed in `folder`, and the
  // folder's changes, last through a crash or a power loss: on POSIX one
  // flush of the folder's whole file system (Windows, which flushes a whole
  // volume only for an administrator, flushes each file as it is placed).
  // EWriteError on failure.
  virtual void SyncFiles(const std::string& folder) = 0;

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
  };
  // Takes the hold on `folder`; nullptr at once when another run has it,
  // with `*holder` telling which. EFCreateError when the system cannot give
  // one.
  virtual std::unique_ptr<FolderHold> HoldFolder(const std::string& folder, tholder* holder) = 0;

  // What a stop that the user asks for (Ctrl-C, SIGTERM, SIGHUP; on Windows
  // Ctrl-Break, the console window's close, a log-off or a shutdown) does
  // from now on: remove the files `scratch`, print `line` with a line break
  // on standard error, and end the program as the signal would (status 130
  // on Windows). On POSIX the signal's handler does it at once; on Windows
  // the program's own thread does it at its next call into the platform (a
  // read that waits is cut short for it), and the close, log-off and
  // shutdown wait for it. Until the first call, such a stop ends the
  // program as the system does by default.
  virtual void OnStop(const std::vector<std::string>& scratch, const std::string& line) {
    (void)scratch, (void)line;
  }
  // While stops are deferred, a stop waits; it is carried out when they
  // are no longer deferred, with what OnStop() says then.
  virtual void DeferStops(bool defer) { (void)defer; }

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

  // The positions of the path delimiters in `path`, in order ("/", and on
  // Windows "\" too).
  virtual std::vector<size_t> Delimiters(const std::string& path) const = 0;
  // Whether two full paths name the same file by their spelling (Windows
  // ignores the case of letters).
  bool SameName(const std::string& a, const std::string& b) const {
    return FoldedName(a) == FoldedName(b);
  }
  // A track's name as its record holds it, bytes of the ANSI code page on
  // Windows, in the platform's form for text: converted on Windows exactly
  // as the system's "A" functions would convert it, unchanged elsewhere.
  virtual std::string FromCodePage(const std::string& bytes) const { return bytes; }
  // Whether names can be read as `charset` (-O): "CP932", "SHIFT_JIS",
  // "CP1252", "ISO-8859-1", "UTF-8", ...
  virtual bool KnowsCharset(const std::string& charset) const {
    (void)charset;
    return false;
  }
  // A track's name, bytes of `charset`, in the platform's form for text: on
  // POSIX in the locale's encoding (UTF-8 where the locale has none), on
  // Windows as UTF-8 whatever the system's code page. A character set that
  // is a Windows code page reads as Windows' own table for it on every
  // system. Where a byte begins no character of `charset` (or a character
  // of two bytes that the name cuts off), "" and its 0-based position in
  // `*bad`; where the name reads but the locale's encoding cannot hold it,
  // "" and the name's length in `*bad`.
  virtual std::string FromCharset(const std::string& bytes, const std::string& charset,
                                  size_t* bad) const {
    (void)charset;
    *bad = 0;
    return bytes.empty() ? bytes : "";
  }
  // A full path in a form in which names of one file by their spelling are
  // equal: on Windows with its letters in one case.
  virtual std::string FoldedName(const std::string& full_path) const { return full_path; }
  // The delimiter that joins a folder and a name.
  virtual char Delimiter() const = 0;
  // Whether `name`, a track's file name, is one that the system would take
  // for something else than a file in the output folder (a device, another
  // drive, a hidden stream of another file): the reason, or "" when it is
  // an ordinary name.
  virtual std::string NameProblem(const std::string& name) const = 0;
  // `text` quoted for the user's shell (a POSIX shell; cmd.exe on Windows),
  // so that a pasted command takes it as one word and runs nothing in it.
  virtual std::string ShellQuoted(const std::string& text) const = 0;
  // Whether the program's console window opened for it alone (on Windows:
  // started by a double-click or a drop), and closes when it ends.
  virtual bool OwnConsole() { return false; }
  // Whether "/?" asks for help, as it does on Windows.
  virtual bool SlashHelp() const { return false; }
  // Whether a console program waits for Enter at its end so that its last
  // lines can be read: on Windows, where a window opened for a program
  // closes with it; not on POSIX, where the terminal keeps them.
  virtual bool WaitsAtEnd() const { return false; }
  // The value of the environment variable `name`, in the platform's form for
  // text; false where it is not set.
  virtual bool GetEnv(const std::string& name, std::string* value) = 0;
  // The console's line break: "\n" or "\r\n".
  virtual const char* LineBreak() const = 0;

  // Writes the bytes to standard output at once, unchanged. EInOutError on
  // failure.
  virtual void WriteOut(std::string_view bytes) = 0;
  // Writes the bytes to standard error; failures are ignored, since there is
  // nowhere left to report them.
  virtual void WriteErr(std::string_view bytes) noexcept = 0;
  // Reads one line from standard input and drops it; returns at once at its
  // end. EInOutError on failure.
  virtual void ReadLine() = 0;

  // The files that standard output and standard error write to, where they
  // are files on disk: a track must not be written over them either.
  virtual std::vector<FileId> ConsoleFiles() = 0;

  // The program file's name, for the last-resort report.
  virtual std::string ModuleName() = 0;

  // The system's text for a file that is in use, for an output refused
  // because it is one of the inputs.
  virtual std::string InUseText() = 0;
};

// The implementation for the system the program was built for.
std::unique_ptr<Platform> MakeSystemPlatform();

#ifdef _WIN32
// The arguments of wmain() after the program's name, in the platform's form
// for text.
std::vector<std::string> WideArguments(int argc, wchar_t** argv);
#endif

}  // namespace orvelune

#endif  // ORVELUNE_PLATFORM_H_
