#include "split.h"

#include <algorithm>
#include <array>
#include <functional>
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

// Keeps the file at `path` under the backup name `backup` (a full path)
// before a new file takes its place. Where the drive has links, as a
// further name of it, made aside and renamed over `backup`: the track's
// name keeps its file until the new one replaces it, whatever fails in
// between, and `backup` holds its earlier file until then. Elsewhere the
// file is renamed to `backup`. The caller flushes the folder, so that no
// file system, whatever order it writes the folder's changes in, keeps
// the new file at the name without the backup.
void KeepAsBackup(Platform& platform, const std::string& path, const std::string& backup) {
  const std::string aside = WorkName(backup);
  platform.files.Remove(aside);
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
  plan.no_folder = !platform.rules.SameName(track_folder, folder.Full()) &&
                   platform.files.KindOf(track_folder) == FileSystem::Kind::kNone;
  return plan;
}

void SplitBgm(Platform& platform, const std::string& DatName, const std::string& FmtName,
              const std::string& OutDir, const tsplitoptions& options) {
  const bool no_clobber = options.no_clobber;
  const std::string prefix = OutDir.empty() ? OutDir : WithDelimiter(platform, OutDir);
  std::string why;
  if (!platform.files.MakeDirs(OutDir, &why))
    throw EFCreateError(platform.files.FullPath(prefix), why);

  ttable table;
  FileId fmt_id;
  ReadFat(platform, FmtName, table, &fmt_id, options.format);
  const ttrackfolder wave_files(platform, prefix, options.name_encoding);
  // The tracks asked for; the others are passed over.
  const std::vector<bool> taken = TakenTracks(platform, wave_files, table, options.tracks);
  const size_t count = static_cast<size_t>(std::count(taken.begin(), taken.end(), true));

  // Other programs may read the data file while the split holds it, but not
  // write it.
  const std::unique_ptr<InputFile> data = platform.files.OpenRead(DatName);
  // Files that no track may be written over: the inputs, and the console's
  // own file when its output is redirected to one.
  std::vector<FileId> inputs = {fmt_id, data->Id()};
  for (const FileId& console : platform.console.ConsoleFiles()) inputs.push_back(console);
  const std::string folder = platform.files.FullPath(prefix);
  // The inputs by name as well, for file systems that give no identity.
  const std::array<std::string, 2> input_names = {platform.files.FullPath(FmtName),
                                                  platform.files.FullPath(DatName)};

  // One run at a time writes into a folder: two would take each other's
  // work files.
  FileSystem::tholder holder;
  const std::unique_ptr<FileSystem::FolderHold> hold = platform.files.HoldFolder(folder, &holder);
  if (!hold) {
    throw EFCreateError(folder, HolderWords(holder, "Another orvelune or orvelune-pack") +
                                    " is writing into this folder now; split again when it "
                                    "has finished");
  }

  // Where the next track should start if the tracks lie back to back after
  // the lead-in. A running sum: after one track out of place every later
  // track warns too. Wraps at 2^32, as the record fields do.
  uint32_t LastOffset = kLeadIn;
  const auto next_offset = [&](const tbgmrec& record) {
    if (record.offset != LastOffset) WriteLine(platform, "Warning: LastOffset differs.");
    LastOffset += record.length;
  };
  std::set<std::array<uint64_t, 3>> written_ids;
  std::set<std::string> written_names;  // where the drive gives no identities
  bool wrote = false;
  const std::string of_all = " of " + Grouped(count) + (count == 1 ? " track" : " tracks");
  size_t done = 0;
  tbackups backups(platform, options.backup);
  // A file that a later track replaces need not reach the disk: its audio
  // is lost anyway. Where existing files are kept, none is replaced; where
  // backups are made, each file is flushed before it replaces one, so that
  // a run after a power loss never takes an empty file for a backup.
  const std::vector<bool> replaced_later = no_clobber || backups.Any()
                                               ? std::vector<bool>(table.Count(), false)
                                               : ReplacedLater(table, taken);
  // What a stop says: how many tracks have their files, and which tracks'
  // names were left as they were (the `waiting` ones whose files wait in the
  // batch, and `current`, whose file replaces one).
  std::string first_waiting;  // the track of the first file that waits
  const auto stop_line = [&](const std::string* current, size_t waiting) {
    const std::string line = "Stopped after " + Grouped(done) + of_all;
    const size_t left = waiting + (current != nullptr ? 1 : 0);
    if (left == 0) return line + ".";
    const std::string first = Printable(waiting > 0 ? first_waiting : *current);
    if (left == 1) return line + "; " + first + " was left as it was.";
    return line + "; " + first +
           (left == 2 ? " and the next track"
                      : " and the " + Grouped(left - 1) + " tracks after it") +
           " were left as they were.";
  };
  // Files that replace others wait to take their names together, flushed
  // at once: not where files are kept, nor where backups are made (each
  // then takes its name after its backup, one by one).
  tplacebatch batch(platform, [&](size_t placed) {
    done += placed;
    platform.stops.OnStop(stop_line(nullptr, 0));  // none waits once they are placed
  });
  const bool batched = !no_clobber && !backups.Any();
  try {
    for (size_t i = 0; i < table.Count(); ++i) {
      const tbgmrec record = table.Record(i);
      if (!taken[i]) {
        LastOffset += record.length;  // its place still counts for the next
        continue;
      }
      const ttrackfile file = wave_files.File(record);
      const std::string& name = file.name;
      const std::string& path = file.path;
      const std::string& full_path = file.full_path;
      const ttrackplan plan = PlanTrack(platform, wave_files, file, input_names, no_clobber);
      const bool kept = no_clobber && plan.there;
      // Where backups are asked for, a file that holds this very track is
      // left as it is: a second run, or one after a stop, then keeps the
      // backup of what the user had, instead of a backup of the track.
      const bool same = plan.refusal.empty() && !kept && backups.Any() &&
                        HoldsTrack(platform, path, *data, record.offset, record.length);
      WriteLine(platform,
                Printable(name) + (kept   ? "... kept: a file of that name exists"
                                   : same ? "... left as it is: it holds this track already"
                                          : "..."));
      // A missing folder is left to the system to tell.
      if (!plan.refusal.empty()) throw EFCreateError(plan.refused_path, plan.refusal);
      // A work file that a split cut off left at the track's work name.
      const auto say_removed = [&] {
        WriteLine(platform, "Removed \"" + Printable(platform.files.FullPath(WorkName(path))) +
                                "\", left unfinished by a split that was cut off.");
      };
      // Beside a file that is kept, it goes too.
      if (kept && platform.files.KindOf(WorkName(path)) == FileSystem::Kind::kFile &&
          platform.files.Remove(WorkName(path))) {
        say_removed();
      }
      if (kept || same) {
        next_offset(record);
        ++done;
        continue;
      }
      // A stop removes the unfinished file: what is at the track's name stays
      // as it was, and the line says so where something is there.
      platform.stops.OnStop(stop_line(nullptr, batch.Waiting()));
      // A name that leads to a file this run wrote already (the same name
      // again, or one that the system takes for it: another case on
      // Windows): that track's audio is lost, and the user hears of it.
      tplacehooks hooks;
      hooks.on_stale = say_removed;
      bool replaces_own = false;  // a file that this run wrote: no backup of it
      hooks.on_create = [&](bool replaces_file, const FileId& replaced) {
        if (replaces_file) platform.stops.OnStop(stop_line(&name, batch.Waiting()));
        replaces_own = replaced.Known() ? written_ids.count(Key(replaced)) > 0
                                        : written_names.count(full_path) > 0;
        if (replaces_own) WriteLine(platform, "Warning: an earlier track's file is replaced.");
        return replaces_own;
      };
      std::string kept_as;  // the backup's name, beside the track's
      bool replaced_backup = false;
      hooks.before_replace = [&] {
        if (replaces_own || !backups.Any()) return;
        const std::string backup_path = backups.NameFor(full_path);
        if (backup_path.empty()) return;
        replaced_backup = platform.files.KindOf(backup_path) != FileSystem::Kind::kNone;
        KeepAsBackup(platform, path, backup_path);
        kept_as = name + backup_path.substr(full_path.size());
        platform.files.SyncFolder(FolderOf(platform, backup_path));
      };
      hooks.on_placed = [&] {
        ++done;
        platform.stops.OnStop(stop_line(nullptr, batch.Waiting()));
      };
      // Where the old file is, said also where the track then fails.
      const auto say_kept = [&] {
        if (kept_as.empty()) return;
        WriteLine(platform, "The old " + Printable(name) + " is kept as " + Printable(kept_as) +
                                (replaced_backup ? ", in place of an earlier " + Printable(kept_as)
                                                 : std::string()) +
                                ".");
      };
      FileId written;
      const uint64_t added = batch.Added();
      try {
        written = WriteWave(platform, path, *data, record.offset, record.length, inputs, hooks,
                            {no_clobber, replaced_later[i], batched ? &batch : nullptr});
      } catch (...) {
        say_kept();
        throw;
      }
      // Its file is the first that waits in the batch.
      if (batch.Added() != added && batch.Waiting() == 1) first_waiting = name;
      say_kept();
      wrote = true;
      if (written.Known()) {
        written_ids.insert(Key(written));
      } else {
        written_names.insert(full_path);
      }
      next_offset(record);
    }
  } catch (...) {
    // The tracks whose files wait are whole: they take their names before
    // the failure is told.
    try {
      batch.Commit();
    } catch (...) {
    }
    throw;
  }
  batch.Commit();
  if (data->Size() != LastOffset) {
    WriteLine(platform, "Warning: LastOffset doesn't point to the end of the BGM DAT file.");
  }
  // The wave files' audio is on the disk before the split says it has
  // finished: a power loss after that leaves every file whole.
  if (wrote) platform.files.SyncFiles(folder);
}

}  // namespace orvelune
