#include "split.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "report.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

std::array<uint64_t, 3> Key(const FileId& id) { return {id.volume, id.index, id.index_high}; }

// Whether a track's file at `full_path` is one of the run's inputs, the
// format and the data file (`inputs`, full paths), by its name: the split
// never writes one.
bool IsInput(const Platform& platform, const std::string& full_path,
             const std::array<std::string, 2>& inputs) {
  return std::any_of(inputs.begin(), inputs.end(), [&](const std::string& input) {
    return platform.rules.SameName(full_path, input);
  });
}

// For each record of `table`, whether a later record has the same name, so
// that a split that replaces existing files replaces the one it writes for
// it. The same name's bytes make the same path; names that differ in their
// bytes but lead to one file (another case on Windows) are not found, and
// are only flushed for nothing. By a hash of each name, the names compared
// only where two hashes meet: a few bytes a record, also for a table of
// millions.
std::vector<bool> ReplacedLater(const ttable& table, const std::vector<bool>& taken) {
  std::vector<std::pair<size_t, size_t>> keys;  // the name's hash, the record
  keys.reserve(table.Count());
  for (size_t i = 0; i < table.Count(); ++i) {
    if (taken[i]) keys.emplace_back(std::hash<std::string>{}(table.Name(i)), i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<bool> later(table.Count(), false);
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    const size_t record = keys[k].second, next = keys[k + 1].second;
    if (keys[k].first == keys[k + 1].first && table.Name(record) == table.Name(next)) {
      later[record] = true;
    }
  }
  return later;
}

// Whether the names `a` and `b` lead to one file, as far as the system
// tells.
bool SameFile(Platform& platform, const std::string& a, const std::string& b) {
  FileId id_a, id_b;
  return platform.files.Identify(a, &id_a) && platform.files.Identify(b, &id_b) && id_a.Known() &&
         id_a == id_b;
}

// Keeps the file at `path` under the backup name `backup` (a full path)
// before a new file takes its place. Where the drive has links, as a
// further name of it, made aside and renamed over `backup`: the track's
// name keeps its file until the new one replaces it, whatever fails in
// between, and `backup` holds its earlier file until then. Elsewhere the
// file is renamed to `backup`. The caller flushes the folder, so that no
// file system, whatever order it writes the folder's changes in, keeps
// the new file at the name without the backup.
// A backup name that is a further name of the file already (a run killed
// between its link and its rename) is left as it is.
void KeepAsBackup(Platform& platform, const std::string& path, const std::string& backup) {
  const std::string aside = WorkName(backup);
  platform.files.Remove(aside);
  if (SameFile(platform, path, backup)) return;
  if (platform.files.Link(path, aside)) {
    try {
      platform.files.Rename(aside, backup);
    } catch (...) {
      platform.files.Remove(aside);
      throw;
    }
  } else {
    platform.files.Rename(path, backup);
  }
}

// A split carried out: the plan's tracks in the table's order, each told
// on the console before its file is written, until the first that fails.
// It hears of each file's placing (tplaceobserver) to keep the backups and
// its count of finished tracks, and what a stop says, as they happen.
class tsplitrun final : public tplaceobserver {
 public:
  tsplitrun(Platform& platform, const tsplitplan& plan, const tsplitoptions& options,
            InputFile& data, std::vector<FileId> inputs, std::string folder)
      : platform_(platform),
        plan_(plan),
        no_clobber_(options.no_clobber),
        data_(data),
        inputs_(std::move(inputs)),
        folder_(std::move(folder)),
        backups_(platform, options.backup),
        batch_(platform, *this),
        of_all_(" of " + Grouped(plan.Count()) + (plan.Count() == 1 ? " track" : " tracks")) {}

  // Every track, then the check of the end and the flush.
  void Run() {
    try {
      for (size_t i = 0; i < plan_.Table().Count(); ++i) Track(i);
    } catch (...) {
      // The tracks whose files wait are whole: they take their names before
      // the failure is told.
      try {
        batch_.Commit();
      } catch (...) {
      }
      throw;
    }
    batch_.Commit();
    if (data_.Size() != LastOffset) {
      WriteLine(platform_, "Warning: LastOffset doesn't point to the end of the BGM DAT file.");
    }
    // The wave files' audio is on the disk before the split says it has
    // finished: a power loss after that leaves every file whole.
    if (wrote_) platform_.files.SyncFiles(folder_);
  }

 private:
  // The track of record `i`: passed over where it is not taken, left as it
  // is or written where it is.
  void Track(size_t i) {
    if (!plan_.Taken(i)) {
      LastOffset += plan_.Table().Length(i);  // its place still counts for the next
      return;
    }
    const tbgmrec record = plan_.Table().Record(i);
    const ttrackfile file = plan_.File(record);
    const ttrackplan decision = plan_.Decide(file, no_clobber_);
    const bool kept = no_clobber_ && decision.there;
    // Where backups are asked for, a file that holds this very track is
    // left as it is: a second run, or one after a stop, then keeps the
    // backup of what the user had, instead of a backup of the track.
    const bool same = decision.refusal.empty() && !kept && backups_.Any() &&
                      HoldsTrack(platform_, file.path, data_, record.offset, record.length);
    WriteLine(platform_,
              Printable(file.name) + (kept   ? "... kept: a file of that name exists"
                                      : same ? "... left as it is: it holds this track already"
                                             : "..."));
    // A missing folder is left to the system to tell.
    if (!decision.refusal.empty()) throw EFCreateError(decision.refused_path, decision.refusal);
    // Beside a file that is kept, a work file that a split cut off left
    // goes too; so does, beside any, the one of its simple backup's name
    // (made aside before it is renamed over the backup).
    if (kept && platform_.files.KindOf(WorkName(file.path)) == FileSystem::Kind::kFile &&
        platform_.files.Remove(WorkName(file.path))) {
      SayRemoved(file.path);
    }
    const std::string backup_aside = file.path + backups_.Suffix();
    try {
      if (platform_.files.KindOf(WorkName(backup_aside)) == FileSystem::Kind::kFile &&
          platform_.files.Remove(WorkName(backup_aside))) {
        SayRemoved(backup_aside);
      }
    } catch (const EFOpenError&) {
      // A name that the system refuses holds no work file; the track's own
      // write tells what is wrong with its name.
    }
    if (kept || same) {
      CheckPlace(record);
      ++done_;
      return;
    }
    Write(i, record, file);
  }

  // Writes the file of record `i` and places it.
  void Write(size_t i, const tbgmrec& record, const ttrackfile& file) {
    // A stop removes the unfinished file: what is at the track's name stays
    // as it was, and the line says so where something is there.
    platform_.stops.OnStop(StopLine(nullptr, batch_.Waiting()));
    current_ = tcurrent();
    current_.file = &file;
    FileId written;
    const uint64_t added = batch_.Added();
    try {
      written =
          WriteWave(platform_, file.path, data_, record.offset, record.length, inputs_, *this,
                    {no_clobber_, plan_.ReplacedLater(i), plan_.Batched() ? &batch_ : nullptr});
    } catch (...) {
      SayKept();
      throw;
    }
    // Its file is the first that waits in the batch.
    if (batch_.Added() != added && batch_.Waiting() == 1) first_waiting_ = file.name;
    SayKept();
    wrote_ = true;
    if (written.Known()) {
      written_ids_.insert(Key(written));
    } else {
      written_names_.insert(file.full_path);
    }
    CheckPlace(record);
  }

  // Where the next track should start if the tracks lie back to back after
  // the lead-in: a running sum, so that after one track out of place every
  // later track warns too. Wraps at 2^32, as the record fields do.
  void CheckPlace(const tbgmrec& record) {
    if (record.offset != LastOffset) WriteLine(platform_, "Warning: LastOffset differs.");
    LastOffset += record.length;
  }

  // A work file that a split cut off left at the work name of `path`.
  void SayRemoved(const std::string& path) const {
    WriteLine(platform_, "Removed \"" + Printable(platform_.files.FullPath(WorkName(path))) +
                             "\", left unfinished by a split that was cut off.");
  }

  // Where the old file of the current track is, said also where the track
  // then fails.
  void SayKept() const {
    if (current_.kept_as.empty()) return;
    WriteLine(
        platform_,
        "The old " + Printable(current_.file->name) + " is kept as " + Printable(current_.kept_as) +
            (current_.replaced_backup ? ", in place of an earlier " + Printable(current_.kept_as)
                                      : std::string()) +
            ".");
  }

  // What a stop says: how many tracks have their files, and which tracks'
  // names were left as they were (the `waiting` ones whose files wait in
  // the batch, and `current`, whose file replaces one).
  std::string StopLine(const std::string* current, size_t waiting) const {
    const std::string line = "Stopped after " + Grouped(done_) + of_all_;
    const size_t left = waiting + (current != nullptr ? 1 : 0);
    if (left == 0) return line + ".";
    const std::string first = Printable(waiting > 0 ? first_waiting_ : *current);
    if (left == 1) return line + "; " + first + " was left as it was.";
    return line + "; " + first +
           (left == 2 ? " and the next track"
                      : " and the " + Grouped(left - 1) + " tracks after it") +
           " were left as they were.";
  }

  // The placing of the current track's file (tplaceobserver). A name that
  // leads to a file this run wrote already (the same name again, or one
  // that the system takes for it: another case on Windows): that track's
  // audio is lost, and the user hears of it.
  bool Created(bool replaces_file, const FileId& replaced) override {
    const ttrackfile& file = *current_.file;
    if (replaces_file) platform_.stops.OnStop(StopLine(&file.name, batch_.Waiting()));
    current_.replaces_own = replaced.Known() ? written_ids_.count(Key(replaced)) > 0
                                             : written_names_.count(file.full_path) > 0;
    if (current_.replaces_own) {
      WriteLine(platform_, "Warning: an earlier track's file is replaced.");
    }
    return current_.replaces_own;
  }

  void RemovedStale() override { SayRemoved(current_.file->path); }

  // Whether the file at `path` (a full path) is one that this run wrote.
  bool WrittenHere(const std::string& path) {
    FileId id;
    if (!platform_.files.Identify(path, &id)) return false;
    return id.Known() ? written_ids_.count(Key(id)) > 0 : written_names_.count(path) > 0;
  }

  // A file that the track replaces is kept as its backup, unless this run
  // wrote it.
  void BeforeReplace() override {
    if (current_.replaces_own || !backups_.Any()) return;
    const ttrackfile& file = *current_.file;
    std::string backup_path = backups_.NameFor(file.full_path);
    if (backup_path.empty()) return;
    // A file that this run wrote (a track named like the backup) is
    // never replaced by a backup: the backup is numbered instead.
    if (WrittenHere(backup_path)) backup_path = backups_.NumberedFor(file.full_path);
    current_.replaced_backup = platform_.files.KindOf(backup_path) != FileSystem::Kind::kNone &&
                               !SameFile(platform_, file.path, backup_path);
    KeepAsBackup(platform_, file.path, backup_path);
    current_.kept_as = file.name + backup_path.substr(file.full_path.size());
    platform_.files.SyncFolder(FolderOf(platform_, backup_path));
  }

  // Files that have their names now: the current one, or a batch's.
  void Placed(size_t files) override {
    done_ += files;
    platform_.stops.OnStop(StopLine(nullptr, batch_.Waiting()));
  }

  Platform& platform_;
  const tsplitplan& plan_;
  const bool no_clobber_;
  InputFile& data_;
  // Files that no track may be written over.
  const std::vector<FileId> inputs_;
  const std::string folder_;  // full
  tbackups backups_;
  tplacebatch batch_;
  const std::string of_all_;  // " of 12 tracks"
  uint32_t LastOffset = kLeadIn;
  size_t done_ = 0;  // tracks whose files have their names, or are kept
  bool wrote_ = false;
  std::string first_waiting_;  // the track of the first file that waits
  // The files this run wrote, by identity, or by name where the drive
  // gives no identities.
  std::set<std::array<uint64_t, 3>> written_ids_;
  std::set<std::string> written_names_;
  // The track whose file is being written.
  struct tcurrent {
    const ttrackfile* file = nullptr;
    bool replaces_own = false;  // it replaces a file that this run wrote: no backup of it
    std::string kept_as;        // the backup's name, beside the track's
    bool replaced_backup = false;
  } current_;
};

}  // namespace

std::vector<bool> TakenTracks(const Platform& platform, const ttrackfolder& folder,
                              const ttable& table, const tselection& selection) {
  if (selection.All()) return std::vector<bool>(table.Count(), true);
  std::vector<std::string> names;
  names.reserve(table.Count());
  for (size_t i = 0; i < table.Count(); ++i) names.push_back(folder.Name(table.Record(i)));
  std::string unmatched;
  std::vector<bool> taken = SelectTracks(platform, selection, names, &unmatched);
  if (!unmatched.empty()) throw ESelectError(NoTrackMatches(unmatched));
  return taken;
}

ttrackplan PlanTrack(Platform& platform, const ttrackfolder& folder, const ttrackfile& file,
                     const std::array<std::string, 2>& inputs, bool look) {
  ttrackplan plan;
  if (!file.problem.empty()) {
    plan.refusal = file.problem;
    plan.refused_path = Printable(file.full_path);
    return plan;
  }
  plan.there = look && platform.files.KindOf(file.path) != FileSystem::Kind::kNone;
  if (IsInput(platform, file.full_path, inputs)) {
    plan.refusal = platform.rules.InUseText();
    plan.refused_path = file.full_path;
    return plan;
  }
  if (!look) return plan;
  const std::string track_folder = FolderOf(platform, file.full_path);
  // A folder of the table that is a link is refused, wherever it leads.
  if (track_folder.size() > folder.Full().size()) {
    const std::string link = platform.files.LinkBelow(folder.Full(), file.full_path);
    if (!link.empty()) {
      plan.refusal = LinkNotFolderWords();
      plan.refused_path = Printable(link + platform.rules.Delimiter());
      return plan;
    }
  }
  plan.no_folder = !platform.rules.SameName(track_folder, folder.Full()) &&
                   platform.files.KindOf(track_folder) == FileSystem::Kind::kNone;
  return plan;
}

tsplitplan::tsplitplan(Platform& platform, const ttable& table, const ttrackfolder& folder,
                       std::array<std::string, 2> inputs, const tsplitoptions& options)
    : platform_(platform),
      table_(table),
      folder_(folder),
      inputs_(std::move(inputs)),
      taken_(TakenTracks(platform, folder, table, options.tracks)) {
  const bool backups = options.backup.kind != tbackupkind::kNone;
  for (size_t i = 0; i < table.Count(); ++i) {
    if (!taken_[i]) continue;
    ++count_;
    room_ += kWaveHeaderSize + uint64_t{table.Length(i)};
  }
  // A file that a later track replaces need not reach the disk: its audio
  // is lost anyway. Where existing files are kept, none is replaced; where
  // backups are made, each file is flushed before it replaces one, so that
  // a run after a power loss never takes an empty file for a backup.
  replaced_later_ = options.no_clobber || backups ? std::vector<bool>(table.Count(), false)
                                                  : orvelune::ReplacedLater(table, taken_);
  batched_ = !options.no_clobber && !backups;
}

namespace {

// Holds the folders below the output folder `folder` that the tracks taken
// are written into, as the output folder is held: so that a split into
// one of them (which removes the work files that it finds there as left
// by a split cut off) cannot run beside this one, and so that every file
// of a track is made in the folder reached now, from the output folder,
// whatever is renamed or linked in its place meanwhile. A folder that is
// not there is left to the track's write to tell. EFCreateError, naming
// the folder and its holder, or the folder on the way that is a link,
// before anything is written.
std::vector<std::unique_ptr<FileSystem::FolderHold>> HoldTrackFolders(Platform& platform,
                                                                      const tsplitplan& plan,
                                                                      const std::string& folder) {
  std::map<std::string, std::string> folders;  // by the name as the system compares it
  for (size_t i = 0; i < plan.Table().Count(); ++i) {
    if (!plan.Taken(i) || plan.Table().Record(i).Unused()) continue;
    const ttrackfile file = plan.File(plan.Table().Record(i));
    if (!file.problem.empty()) continue;
    const std::string at = FolderOf(platform, file.full_path);
    if (at.size() > folder.size()) folders.emplace(platform.rules.FoldedName(at), at);
  }
  std::vector<std::unique_ptr<FileSystem::FolderHold>> holds;
  // Each hold keeps a folder open: a table of thousands of folders needs
  // more open files than a system allows by default, and asks for them.
  if (folders.size() > 64) platform.files.SpareOpenFiles();
  for (const auto& entry : folders) {
    const std::string& at = entry.second;
    // No folder there: the track's write says so.
    if (platform.files.KindOf(at.substr(0, platform.rules.Delimiters(at).back())) ==
        FileSystem::Kind::kNone) {
      continue;
    }
    // Reached from the output folder's hold, never through a link.
    FileSystem::tholder holder;
    std::unique_ptr<FileSystem::FolderHold> hold = platform.files.HoldFolder(at, &holder);
    if (!hold) {
      throw EFCreateError(at, HolderWords(holder, "Another orvelune or orvelune-pack") +
                                  " is writing into this folder, which tracks of this split go "
                                  "into, now; split again when it has finished");
    }
    holds.push_back(std::move(hold));
  }
  return holds;
}

}  // namespace

void SplitBgm(Platform& platform, const std::string& DatName, const std::string& FmtName,
              const std::string& OutDir, const tsplitoptions& options) {
  const std::string prefix = OutDir.empty() ? OutDir : WithDelimiter(platform, OutDir);
  // The inputs are read, or refused, before anything is made: as one
  // archive, not while a pack replaces it. Other programs may read the
  // data file while the split holds it open, but not write it.
  ttable table;
  FileId fmt_id;
  std::unique_ptr<InputFile> data;
  {
    const auto reading = HoldArchiveToRead(platform, FmtName, "split again");
    ReadFat(platform, FmtName, table, &fmt_id, options.format);
    data = OpenDataFile(platform, DatName);
    RequireSameArchive(platform, FmtName, fmt_id, DatName, data->Id());
  }
  std::string why;
  if (!platform.files.MakeDirs(OutDir, &why))
    throw EFCreateError(platform.files.FullPath(prefix), why);
  const ttrackfolder wave_files(platform, prefix, options.name_encoding);
  // The tracks asked for; the others are passed over. The inputs by name
  // as well, for file systems that give no identity.
  const tsplitplan plan(platform, table, wave_files,
                        {platform.files.FullPath(FmtName), platform.files.FullPath(DatName)},
                        options);

  // Files that no track may be written over: the inputs, and the console's
  // own file when its output is redirected to one.
  std::vector<FileId> inputs = {fmt_id, data->Id()};
  for (const FileId& console : platform.console.ConsoleFiles()) inputs.push_back(console);
  const std::string folder = platform.files.FullPath(prefix);

  // One run at a time writes into a folder: two would take each other's
  // work files.
  FileSystem::tholder holder;
  const std::unique_ptr<FileSystem::FolderHold> hold = platform.files.HoldFolder(folder, &holder);
  if (!hold) {
    throw EFCreateError(folder, HolderWords(holder, "Another orvelune or orvelune-pack") +
                                    " is writing into this folder now; split again when it "
                                    "has finished");
  }
  const std::vector<std::unique_ptr<FileSystem::FolderHold>> subfolders =
      HoldTrackFolders(platform, plan, folder);
  tsplitrun(platform, plan, options, *data, std::move(inputs), folder).Run();
}

}  // namespace orvelune
