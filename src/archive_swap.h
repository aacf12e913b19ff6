// Replacing the archive in a folder so that a kill, a stop, an error or a
// power loss leaves either the whole old archive or the whole new one, and
// the next run into the folder knows which.
//
// The calling sequence (the packer's):
//
//   - MakeArchiveFolder() makes the output folder where it is missing;
//   - with the folder held (FileSystem::HoldFolder()), Recover() finishes or
//     clears away what a run before this one left;
//   - a tarchivewrite is made; Create() makes each of the two new files
//     under its unfinished name, and the caller writes it;
//   - Commit() flushes them and puts them in place of the old archive, or
//     brings the old one back where an error stops it on the way;
//   - the tarchivewrite goes when the run ends: where Commit() was not
//     reached or failed, its work files go with it. Stops that wait for
//     the switch are carried out then, after the run's closing line.
//
// The names, beside each of the archive's files FILE:
//
//   FILE.orvelune-pack   being written
//   FILE.orvelune-new    written and flushed, ready to be put in place
//   FILE.orvelune-old    the old FILE, kept under a further name (a hard link,
//                        or a copy where the drive has no links)
//   FILE.orvelune-copy   such a copy while it is made
//
// The folder's states, in the order a run passes through them. F is
// qvbgm_95.fmt, D qvbgm.dat; "old" is the archive that was there (either
// file may be missing), "new" the one being packed. Each state is flushed
// to the disk (the folder too) before the next one is entered, so that a
// power loss, whatever order the file system writes folder changes back in,
// leaves one of these states and no mix of two.
//
//   state          entered by                F    D    work files          the next run
//   nothing        -                         old  old  -                   -
//   writing        Create()                  old  old  F,D.orvelune-pack   removes them: old
//   data ready     Commit(): D.pack->D.new   old  old  D.new, F.pack       removes them: old
//   both ready     Commit(): F.pack->F.new   old  old  D.new, F.new        keeps F, D; places
//     (the commit point)                                                    F.new, D.new: new
//   old kept       Commit(): link or copy    old  old  D.new, F.new, *.old places F.new, D.new
//   format placed  Commit(): F.new->F        new  old  D.new, *.old        places D.new: new
//   placed         Commit(): D.new->D        new  new  *.old               *.old -> backups
//   clean          Commit(): *.old->backups  new  new  -                   -
//
// What tells "data ready" from "format placed" is the kept old format file:
// none is left before a run's commit point (Recover() clears them first),
// and "format placed" has one. Where the folder held no format file, the
// switch places the data file first instead ("data placed": D new, F.new
// and D's kept file where there was an old D), which a format file's ready
// file alone tells.
//
// So the hand restore that the README gives (where both *.orvelune-old
// files are there: remove the *.orvelune-new files, then rename the kept
// files to F and D) leaves a state that the next run reads as the old
// archive, whole. Where it is stopped half-way, it still leaves no mix:
// `mv` refuses to rename a kept file that is a link of the file in place
// (the file in place is the old one then), and a ready data file beside an
// old format file put back is removed, not placed. Forgetting the removal
// where both ready files are there leaves one that it finishes to the new.
//
// The copy of an old file, where the drive has no links, is made under
// FILE.orvelune-copy, flushed, and only then renamed FILE.orvelune-old; any
// FILE.orvelune-copy found is removed.
#ifndef ORVELUNE_ARCHIVE_SWAP_H_
#define ORVELUNE_ARCHIVE_SWAP_H_

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "fat.h"
#include "sys/platform.h"

namespace orvelune {

// The archive's two files in a folder, data file first: the order in which
// they are written.
enum { kDat = 0, kFmt = 1 };
struct tarchive {
  std::string folder;  // full path, with its delimiter
  std::string file[2];
  trecordformat format = kRecordFormat;  // of its format file's records

  tarchive() = default;
  // The archive in the folder `full_folder`, with its delimiter.
  explicit tarchive(const std::string& full_folder);
  // The file's name without its folder.
  std::string Name(int which) const { return file[which].substr(folder.size()); }
  // The work name of the kind `kind` (".orvelune-new" and so on) beside it.
  std::string Work(int which, const char* kind) const { return file[which] + kind; }
};

// Makes the folder `folder` (a full path, with its delimiter) and those
// missing above it, and flushes each one made in the folder above it, so
// that it lasts through a power loss as what is written into it will.
// EFCreateError with the reason where it cannot be made. Returns the
// folders it made, the output folder first.
std::vector<std::string> MakeArchiveFolder(Platform& platform, const std::string& folder);

// Finishes or clears away what a run before this one left in the archive's
// folder (see the table above), and makes the old archive's kept files its
// backups as `backups` says. Prints one line beginning "Recovered:" where
// there was anything to do. EFCreateError where a folder or a link stands
// at a work name, or where a work file cannot be removed.
void Recover(Platform& platform, const tarchive& archive, tbackups& backups);

// The state of the table above that the work files in the archive's folder
// show, as the next run reads them; Recover() finishes to the new archive
// exactly where FinishesNew() says so. EFCreateError as Recover() raises it.
// What Recover() would do now, told without doing it (a check's): the
// state left, and the files that stand at the archive's names once it is
// done (a ready file where it finishes to the new archive). The backup
// names that its keeping of the old files would take are taken from
// `backups`, so that names asked for after it are those of the run after
// the recovery. `line` says it, beginning "Recovery:"; "" where nothing
// is left.
struct trecoveryplan {
  std::array<std::string, 2> file;
  std::string line;
};
trecoveryplan PlanRecovery(Platform& platform, const tarchive& archive, tbackups& backups);

enum class tleftstate {
  kClean,         // no work files
  kWriting,       // no ready file: the old archive (writing; a cleared copy)
  kDataReady,     // the data file's ready file alone: the old archive
  kRestored,      // a ready file beside an old archive that was put back by
                  // hand, or beside a folder it does not fit: the old archive
  kBothReady,     // both ready files, no kept one: the commit point
  kOldKept,       // both ready files and the old ones kept
  kFormatPlaced,  // the data file's ready file, the format file in place new
  kDataPlaced,    // the format file's ready file, the data file in place new
  kPlaced,        // only the old files kept: the new archive is in place
};
tleftstate StateLeft(Platform& platform, const tarchive& archive);
bool FinishesNew(tleftstate state);
const char* StateName(tleftstate state);

// A new archive, written beside the old one and put in its place. Stops
// that the user asks for remove the work files, leave the old archive as
// it was and say so, until Commit() begins the switch; from then on they
// wait until this object goes.
class tarchivewrite {
 public:
  tarchivewrite(Platform& platform, const tarchive& archive);
  // Closes the files; where Commit() was not reached or failed before its
  // switch began, removes what was written (the format file's ready file
  // first).
  ~tarchivewrite();
  tarchivewrite(const tarchivewrite&) = delete;
  tarchivewrite& operator=(const tarchivewrite&) = delete;

  // Makes the new file `which` (kDat or kFmt) under its unfinished name,
  // empty, for the caller to write. EFCreateError naming the archive's
  // file where it cannot be made.
  OutputFile& Create(int which);

  // Flushes and closes both files and puts them in place of the old
  // archive, whose files then go to their backup names where `backups`
  // asks for them. Returns what became of each old file, for the closing
  // line ("the old qvbgm.dat is kept as qvbgm.dat~"); a failure after the
  // new archive is in place is a warning line, and the next run finishes
  // that part. An error before brings the old archive back and is raised;
  // where even that fails, its message says what the folder holds and what
  // the next run will do.
  std::vector<std::string> Commit(tbackups& backups);

 private:
  Platform& platform_;
  tarchive archive_;
  std::unique_ptr<OutputFile> file_[2];
  bool switching_ = false;
  bool deferred_ = false;
};

}  // namespace orvelune

#endif  // ORVELUNE_ARCHIVE_SWAP_H_
