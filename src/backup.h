// Backups of the files that a run replaces, as cp, mv and install make them:
// the controls of --backup and VERSION_CONTROL, the suffix of --suffix and
// SIMPLE_BACKUP_SUFFIX, and the names: FILE~ (simple) or FILE.~N~ (numbered,
// one more than the highest there).
#ifndef ORVELUNE_BACKUP_H_
#define ORVELUNE_BACKUP_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "options.h"
#include "sys/platform.h"

namespace orvelune {

enum class tbackupkind {
  kNone,
  kSimple,
  kNumbered,
  kExisting,  // numbered where a numbered backup of the file exists, else simple
  kFirst,     // simple, where no backup of that name exists yet; else none
};

// The backup options of both programs' command lines, as cp takes them:
// -b, --backup[=CONTROL], --no-backup and -S, --suffix=SUFFIX. Their ids lie
// above those of a program's own options (which stay below kBackupB).
enum : int { kBackupB = 0x100, kBackup, kNoBackup, kSuffix };

// Their entries for a program's option table.
std::vector<toption> BackupOptions();
// The lines of --help that list the controls.
extern const char* const kBackupControls[4];

// What the command line asked for. -b, --backup, -S and --suffix ask for
// backups; --no-backup for none, unless one of them comes after it.
struct tbackupoptions {
  bool asked = false;
  bool none = false;    // --no-backup, last
  std::string control;  // of the last --backup=CONTROL; "": VERSION_CONTROL's, or "existing"
  bool suffix_given = false;
  std::string suffix;

  // Each option as it comes.
  void B() { asked = true, none = false; }
  void Backup(const std::string& value) {
    B();
    if (!value.empty()) control = value;
  }
  void NoBackup() { none = true; }
  void Suffix(const std::string& value) {
    B();
    suffix_given = true, suffix = value;
  }
  // Takes the option `id` of BackupOptions() with its value; false where
  // `id` is none of them.
  bool Take(int id, const std::string& value);
};

struct tbackuppolicy {
  tbackupkind kind = tbackupkind::kNone;
  std::string suffix = "~";
  // A simple backup that is there already is never replaced: where the
  // kind would replace it, the backup is numbered instead. The packer's,
  // whose first simple backup is the game's original archive.
  bool keep_simple = false;
};

// The policy that `options` ask for, with the environment's VERSION_CONTROL
// and SIMPLE_BACKUP_SUFFIX where they leave it open; `unasked` where no
// backup option was given. "" or what is wrong, in coreutils' words.
std::string ReadBackupPolicy(Platform& platform, const tbackupoptions& options, tbackupkind unasked,
                             tbackuppolicy* policy);

// The backup names of one run: numbered ones count on from the highest in
// each folder, which is read once.
class tbackups {
 public:
  tbackups(Platform& platform, const tbackuppolicy& policy)
      : platform_(platform), policy_(policy) {}

  bool Any() const { return policy_.kind != tbackupkind::kNone; }
  const std::string& Suffix() const { return policy_.suffix; }
  // The full path under which the file at the full path `path` is to be
  // kept before it is replaced, or "" where none is to be made. A name is
  // taken: the next call for the same file gets the one after a numbered
  // one, and finds a simple one there, as once the backup is made.
  std::string NameFor(const std::string& path);
  // The next numbered backup name of the file at `path`, whatever the
  // policy: where the name that NameFor() gave must not be replaced (a
  // file that this run wrote is there).
  std::string NumberedFor(const std::string& path);

 private:
  Platform& platform_;
  tbackuppolicy policy_;
  // The highest number of the numbered backups of the file at `path`, as
  // counted so far (the folder is read at the first call for it).
  unsigned long& Highest(const std::string& path);
  // Per folder (folded), per file name (folded): the highest number of
  // its numbered backups.
  std::map<std::string, std::map<std::string, unsigned long>> highest_;
  // The simple names handed out (folded).
  std::set<std::string> taken_;
};

// The backup suffix at the end of the file name `name`: a numbered one
// (".~N~"), `suffix` (the run's simple suffix), or "~"; "" where `name` is
// no backup's name.
std::string BackupSuffixOf(const std::string& name, const std::string& suffix);

// The data file that belongs with the format file at the full path
// `fmt_path`: qvbgm.dat beside it, or, where the format file is named as a
// backup (BackupSuffixOf()), the data file of the same backup name beside
// it (qvbgm.dat~ beside qvbgm_95.fmt~, qvbgm.dat.~2~ beside
// qvbgm_95.fmt.~2~), so that an archive kept by a pack is read as a whole.
struct tdatafile {
  std::string path;    // full
  std::string suffix;  // the backup suffix it shares with the format file, or ""
};
tdatafile DataFileOf(const Platform& platform, const std::string& fmt_path,
                     const std::string& suffix);

// Where the data file of a format file named as a backup is not there: the
// run reads no other (EFOpenError, naming the file it needs).
void RequirePairedDataFile(Platform& platform, const std::string& fmt_path, const tdatafile& data);

}  // namespace orvelune

#endif  // ORVELUNE_BACKUP_H_
