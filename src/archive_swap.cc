#include "archive_swap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "file_copy.h"
#include "report.h"
#include "wave.h"

namespace orvelune {
namespace {

const char kUnfinished[] = ".orvelune-pack";
const char kReady[] = ".orvelune-new";
const char kKept[] = ".orvelune-old";
const char kCopy[] = ".orvelune-copy";

// Runs `step`, naming the archive's file `user_name` in its error instead
// of the work file it was made on.
template <typename Step>
void AsFile(const std::string& user_name, Step step) {
  try {
    step();
  } catch (const EFCreateError& error) {
    throw EFCreateError(user_name, error.Reason());
  }
}

// Keeps the archive's file `which` under its work name of the kind `kind`
// as well: a hard link, or, where the drive has none, a copy made under
// the scratch name and renamed once it is on the disk, so that the name
// `kind` never holds part of a file. The caller flushes the folder.
void Keep(Platform& platform, const tarchive& archive, int which, const char* kind) {
  const std::string& from = archive.file[which];
  const std::string to = archive.Work(which, kind);
  if (platform.files.Link(from, to)) return;
  const std::string scratch = archive.Work(which, kCopy);
  platform.files.Remove(scratch);
  {
    const std::unique_ptr<InputFile> source = platform.files.OpenRead(from);
    const std::unique_ptr<OutputFile> copy = platform.files.CreateNewFile(scratch, from);
    try {
      CopyBytes(*source, 0, *copy, 0, source->Size());
      copy->Flush();
      copy->Close();
    } catch (...) {
      copy->Close();
      platform.files.Remove(scratch);
      throw;
    }
  }
  platform.files.Rename(scratch, to);
}

// The work files that a folder holds, by kind and file.
struct tfound {
  std::vector<std::string> paths;  // every work file
  bool ready[2] = {false, false};
  bool kept[2] = {false, false};
  bool file[2] = {false, false};  // the archive's files themselves
  bool AnyKept() const { return kept[kDat] || kept[kFmt]; }
};

tfound Scan(Platform& platform, const tarchive& archive) {
  tfound found;
  for (const char* kind : {kCopy, kUnfinished, kReady, kKept}) {
    for (int which : {kDat, kFmt}) {
      const std::string path = archive.Work(which, kind);
      const FileSystem::Kind there = platform.files.KindOf(path);
      if (there == FileSystem::Kind::kOther) {
        throw EFCreateError(path,
                            "It is a folder or a link, at a name that orvelune-pack keeps for "
                            "its work files; move it away and pack again");
      }
      if (there != FileSystem::Kind::kFile) continue;
      found.paths.push_back(path);
      if (kind == kReady) found.ready[which] = true;
      if (kind == kKept) found.kept[which] = true;
    }
  }
  for (int which : {kDat, kFmt}) {
    found.file[which] = platform.files.KindOf(archive.file[which]) == FileSystem::Kind::kFile;
  }
  return found;
}

// Whether every track of the format file `fmt` lies inside the data file
// `dat`, as in an archive whose two files belong together.
bool Fits(Platform& platform, const trecordformat& format, const std::string& fmt,
          const std::string& dat) {
  FileId id;
  const ttable table(ReadTableFile(platform, fmt, &id), format);
  uint64_t furthest = kLeadIn;
  for (size_t i = 0; i < table.Count(); ++i) {
    furthest = std::max(furthest, uint64_t{table.Offset(i)} + table.Length(i));
  }
  return furthest <= platform.files.OpenRead(dat)->Size();
}

// The state that what a cut-off run left is in (see the table in the
// header): from its commit point on, a new archive to finish.
//
// A data file's ready file alone is finished only where the old format
// file is kept beside the format file in place: that one is then the new
// one ("format placed"). Without it, the format file in place is the old
// one, as a run cut off before its commit point left it, or as the hand
// restore put it back (whose `mv` of the kept data file is refused where
// it is a link of the data file in place): placing the ready data file
// there would mix the old table with the new data. A switch into a folder
// without a format file places the data file first, so that this never
// has to tell an old format file from none. (A switch of an earlier
// version placed the format file first into an empty folder, which left
// the ready data file beside a format file that its tracks fit.)
tleftstate StateOf(Platform& platform, const tarchive& archive, const tfound& found) {
  if (found.paths.empty()) return tleftstate::kClean;
  const std::string fmt_ready = archive.Work(kFmt, kReady);
  const std::string dat_ready = archive.Work(kDat, kReady);
  if (found.ready[kFmt] && found.ready[kDat]) {
    return found.AnyKept() ? tleftstate::kOldKept : tleftstate::kBothReady;
  }
  if (found.ready[kFmt]) {
    const bool placed =
        found.AnyKept() || (!found.file[kFmt] && found.file[kDat] &&
                            Fits(platform, archive.format, fmt_ready, archive.file[kDat]));
    return placed ? tleftstate::kDataPlaced : tleftstate::kRestored;
  }
  if (found.ready[kDat]) {
    if (found.kept[kFmt]) return tleftstate::kFormatPlaced;
    if (!found.AnyKept() && !found.file[kDat] && found.file[kFmt] &&
        Fits(platform, archive.format, archive.file[kFmt], dat_ready)) {
      return tleftstate::kFormatPlaced;
    }
    return found.AnyKept() ? tleftstate::kRestored : tleftstate::kDataReady;
  }
  return found.AnyKept() ? tleftstate::kPlaced : tleftstate::kWriting;
}

// The order in which the two ready files take their names: the format file
// first where there is one in place, which the kept old one then tells
// apart (StateOf()); else the data file first.
std::array<int, 2> PlacingOrder(bool fmt_there) {
  return fmt_there ? std::array<int, 2>{kFmt, kDat} : std::array<int, 2>{kDat, kFmt};
}

// The old archive's files, kept under their work names by the switch (or
// by a run that was cut off after it): each goes to its backup name where
// `backups` asks for one, and is removed otherwise; a file that is the one
// in place under another name (a run cut off before its switch) is only
// removed. Returns what became of each, for the closing line ("the old
// qvbgm.dat is kept as qvbgm.dat~"), and warns where a work name could not
// be removed (the next run removes it). The caller flushes the folder.
std::vector<std::string> KeepOldFiles(Platform& platform, const tarchive& archive,
                                      tbackups& backups) {
  std::vector<std::string> said;
  for (int which : {kFmt, kDat}) {
    const std::string kept = archive.Work(which, kKept);
    if (platform.files.KindOf(kept) != FileSystem::Kind::kFile) continue;
    const std::string name = archive.Name(which);
    FileId kept_id, placed_id;
    if (platform.files.Identify(kept, &kept_id) &&
        platform.files.Identify(archive.file[which], &placed_id) && kept_id.Known() &&
        kept_id == placed_id) {
      platform.files.Remove(kept);
      continue;
    }
    const std::string backup = backups.NameFor(archive.file[which]);
    if (!backup.empty()) {
      platform.files.Rename(kept, backup);
      said.push_back("the old " + name + " is kept as " + backup.substr(archive.folder.size()));
      continue;
    }
    said.push_back(backups.Any() ? name + backups.Suffix() + " keeps an earlier " + name
                                 : "the old " + name + " is not kept");
    if (!platform.files.Remove(kept)) {
      WriteLine(platform, "Warning: \"" + kept + "\", the old archive's file, could not be " +
                              "removed; the next orvelune-pack into this folder removes it.");
    }
  }
  return said;
}

// "the old archive in it is whole", or what is known of it where it is not
// (a run cut off before its commit point leaves the archive as it found it).
std::string ArchiveInPlace(Platform& platform, const tarchive& archive) {
  const bool fmt = platform.files.KindOf(archive.file[kFmt]) == FileSystem::Kind::kFile;
  const bool dat = platform.files.KindOf(archive.file[kDat]) == FileSystem::Kind::kFile;
  if (!fmt && !dat) return "there is no archive in it";
  if (fmt && dat && Fits(platform, archive.format, archive.file[kFmt], archive.file[kDat])) {
    return "the old archive in it is whole";
  }
  return "the archive in it was left as that pack found it, but that is no whole archive: " +
         std::string(!dat   ? archive.Name(kDat) + " is missing"
                     : !fmt ? archive.Name(kFmt) + " is missing"
                            : "tracks of " + archive.Name(kFmt) + " lie past the end of " +
                                  archive.Name(kDat));
}

// Puts the two ready files of a new archive in place of the old one, from
// "both ready" to "placed". An error on the way brings the old archive
// back; where even that fails, the error's message says what the folder
// holds. Returns false where the folder's last flush failed: the new
// archive is in place, and its kept files are left for the next run.
bool Switch(Platform& platform, const tarchive& archive) {
  const std::string ready[] = {archive.Work(kDat, kReady), archive.Work(kFmt, kReady)};
  const std::string kept[] = {archive.Work(kDat, kKept), archive.Work(kFmt, kKept)};
  bool had_old[2] = {false, false};
  std::array<int, 2> order{};
  bool first_placed = false;
  try {
    for (int which : {kFmt, kDat}) {
      had_old[which] = platform.files.KindOf(archive.file[which]) != FileSystem::Kind::kNone;
    }
    order = PlacingOrder(had_old[kFmt]);
    for (int which : {kFmt, kDat}) {
      if (had_old[which])
        AsFile(archive.file[which], [&] { Keep(platform, archive, which, kKept); });
    }
    platform.files.SyncFolder(archive.folder);
    AsFile(archive.file[order[0]],
           [&] { platform.files.Rename(ready[order[0]], archive.file[order[0]]); });
    first_placed = true;
    platform.files.SyncFolder(archive.folder);
    // The new archive is in place with this rename.
    AsFile(archive.file[order[1]],
           [&] { platform.files.Rename(ready[order[1]], archive.file[order[1]]); });
  } catch (Exception& error) {
    try {
      if (first_placed) {
        // The new file goes back to its ready name before the old one
        // returns, so that a crash in between finds "both ready".
        const int which = order[0];
        Keep(platform, archive, which, kReady);
        platform.files.SyncFolder(archive.folder);
        if (had_old[which]) {
          platform.files.Rename(kept[which], archive.file[which]);
        } else if (!platform.files.Remove(archive.file[which])) {
          throw EWriteError();
        }
        platform.files.SyncFolder(archive.folder);
      }
      // The kept files first (the old files are in place), so that the
      // data file's ready file alone reads as "data ready"; then the
      // format file's ready file, which makes the next run finish.
      for (const std::string& path : {kept[kFmt], kept[kDat], ready[kFmt], ready[kDat]}) {
        if (!platform.files.Remove(path)) throw EWriteError();
        platform.files.SyncFolder(archive.folder);
      }
    } catch (...) {
      // What the next run will find.
      bool finishes = true;
      try {
        finishes = FinishesNew(StateLeft(platform, archive));
      } catch (...) {
      }
      error.Append(finishes ? ". Undoing it failed too: the next orvelune-pack into this folder "
                              "puts the new archive in place; until then the old archive's "
                              "files are in place or kept as *" +
                                  std::string(kKept)
                            : ". Undoing it failed too: the old archive is in place, and work "
                              "files are left beside it (*" +
                                  std::string(kReady) + ", *" + kKept +
                                  "), which the next orvelune-pack into this folder clears away");
    }
    throw;
  }
  try {
    platform.files.SyncFolder(archive.folder);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace

tarchive::tarchive(const std::string& full_folder) : folder(full_folder) {
  file[kDat] = folder + kDatName;
  file[kFmt] = folder + kFmtName;
}

std::vector<std::string> MakeArchiveFolder(Platform& platform, const std::string& folder) {
  // The folders that are missing, the output folder first.
  std::vector<size_t> ends = platform.rules.Delimiters(folder);
  std::vector<std::string> missing;
  for (size_t i = ends.size(); i-- > 0;) {
    const std::string path = folder.substr(0, ends[i]);
    FileSystem::Kind kind = FileSystem::Kind::kOther;
    try {
      if (!path.empty()) kind = platform.files.KindOf(path);
    } catch (const Exception&) {
      // A name the system refuses: MakeDirs() says why.
    }
    if (kind != FileSystem::Kind::kNone) break;
    missing.push_back(path);
  }
  std::string why;
  if (!platform.files.MakeDirs(folder, &why)) throw EFCreateError(folder, why);
  for (const std::string& made : missing) {
    platform.files.SyncFolder(made.substr(0, platform.rules.Delimiters(made).back() + 1));
  }
  return missing;
}

tleftstate StateLeft(Platform& platform, const tarchive& archive) {
  return StateOf(platform, archive, Scan(platform, archive));
}

bool FinishesNew(tleftstate state) {
  return state == tleftstate::kBothReady || state == tleftstate::kOldKept ||
         state == tleftstate::kFormatPlaced || state == tleftstate::kDataPlaced;
}

const char* StateName(tleftstate state) {
  switch (state) {
    case tleftstate::kClean:
      return "clean";
    case tleftstate::kWriting:
      return "writing";
    case tleftstate::kDataReady:
      return "data ready";
    case tleftstate::kRestored:
      return "restored";
    case tleftstate::kBothReady:
      return "both ready";
    case tleftstate::kOldKept:
      return "old kept";
    case tleftstate::kFormatPlaced:
      return "format placed";
    case tleftstate::kDataPlaced:
      return "data placed";
    case tleftstate::kPlaced:
      return "placed";
  }
  return "?";
}

trecoveryplan PlanRecovery(Platform& platform, const tarchive& archive, tbackups& backups) {
  const tfound found = Scan(platform, archive);
  trecoveryplan plan;
  plan.file[kDat] = archive.file[kDat];
  plan.file[kFmt] = archive.file[kFmt];
  if (found.paths.empty()) return plan;
  const tleftstate state = StateOf(platform, archive, found);
  const bool finishes = FinishesNew(state);
  for (int which : {kFmt, kDat}) {
    if (finishes && found.ready[which]) plan.file[which] = archive.Work(which, kReady);
    // The old files that become backups: those kept, and where it finishes,
    // those that the ready files replace.
    if (found.kept[which] || (finishes && found.ready[which] && found.file[which])) {
      backups.NameFor(archive.file[which]);
    }
  }
  const bool placed = state == tleftstate::kPlaced;
  plan.line = "Recovery: a pack into \"" + archive.folder + "\" was cut off" +
              (finishes ? " while it put its new archive in place; a pack would first finish that."
               : placed ? " after it put its new archive in place, before it kept the old one; "
                          "a pack would first keep or remove the old one's files."
                        : "; a pack would first remove its " + Grouped(found.paths.size()) +
                              (found.paths.size() == 1 ? " work file" : " work files") +
                              ", keeping the archive there.");
  return plan;
}

void Recover(Platform& platform, const tarchive& archive, tbackups& backups) {
  tfound found = Scan(platform, archive);
  if (found.paths.empty()) return;
  std::string line;
  {
    const tdeferredstops deferred(platform.stops);
    const tleftstate state = StateOf(platform, archive, found);
    if (FinishesNew(state)) {
      // As the switch does it: the old files, where that run had not kept
      // them yet, are kept first (they become the backups below); then the
      // ready files take their names in the switch's order.
      for (int which : {kFmt, kDat}) {
        if (found.ready[which] && found.file[which] && !found.kept[which]) {
          AsFile(archive.file[which], [&] { Keep(platform, archive, which, kKept); });
          found.paths.push_back(archive.Work(which, kKept));
        }
      }
      platform.files.SyncFolder(archive.folder);
      for (int which : PlacingOrder(found.file[kFmt])) {
        if (!found.ready[which]) continue;
        platform.files.Rename(archive.Work(which, kReady), archive.file[which]);
        platform.files.SyncFolder(archive.folder);
      }
      line =
          "Recovered: a pack into this folder was cut off while it put its new archive in "
          "place; that archive is in place now.";
    } else if (state == tleftstate::kPlaced) {
      // Only the old files are left, under their work names: the switch
      // was done, and only their keeping is left to do.
      line =
          "Recovered: a pack into this folder was cut off after it put its new archive in "
          "place, before it kept the old one; the new archive is in place.";
    } else {
      // The ready files go first, the format file's before the data file's,
      // and before the kept files below.
      for (int which : {kFmt, kDat}) {
        if (found.ready[which] && !platform.files.Remove(archive.Work(which, kReady))) {
          throw EFCreateError(archive.Work(which, kReady), "It cannot be removed");
        }
      }
      platform.files.SyncFolder(archive.folder);
      line = "Recovered: removed " + Grouped(found.paths.size()) + " work file" +
             (found.paths.size() == 1 ? "" : "s") +
             " of a pack into this folder that was cut off; " + ArchiveInPlace(platform, archive) +
             ".";
    }
    // The old archive's files, of a switch that was done: its backups.
    std::vector<std::string> said = KeepOldFiles(platform, archive, backups);
    for (const std::string& path : found.paths) {
      if (!platform.files.Remove(path)) throw EFCreateError(path, "It cannot be removed");
    }
    platform.files.SyncFolder(archive.folder);
    if (!said.empty()) {
      line.pop_back();
      for (size_t i = 0; i < said.size(); ++i) line += (i == 0 ? " (" : "; ") + said[i];
      line += ").";
    }
  }
  WriteLine(platform, line);
}

tarchivewrite::tarchivewrite(Platform& platform, const tarchive& archive)
    : platform_(platform), archive_(archive) {
  platform_.stops.OnStop("Stopped: the archive in \"" + archive_.folder + "\" was left as it was.");
  platform_.stops.AddScratch(archive_.Work(kDat, kUnfinished));
  platform_.stops.AddScratch(archive_.Work(kFmt, kUnfinished));
}

tarchivewrite::~tarchivewrite() {
  file_[kDat].reset();
  file_[kFmt].reset();
  if (!switching_) {
    // What was written goes, the format file's ready file first: without
    // it, the next run finds nothing to finish. (Once the switch has begun,
    // it undoes itself, or leaves what its error says to the next run.)
    for (const std::string& path :
         {archive_.Work(kFmt, kReady), archive_.Work(kDat, kReady),
          archive_.Work(kDat, kUnfinished), archive_.Work(kFmt, kUnfinished)}) {
      platform_.files.Remove(path);
    }
    try {
      platform_.files.SyncFolder(archive_.folder);
    } catch (...) {
      // The next run removes what comes back; a destructor raises nothing.
    }
  }
  if (deferred_) platform_.stops.DeferStops(false);
}

OutputFile& tarchivewrite::Create(int which) {
  AsFile(archive_.file[which], [&] {
    // The new file takes the permissions of the one it replaces.
    file_[which] =
        platform_.files.CreateNewFile(archive_.Work(which, kUnfinished), archive_.file[which]);
  });
  return *file_[which];
}

std::vector<std::string> tarchivewrite::Commit(tbackups& backups) {
  for (int which : {kDat, kFmt}) {
    NamingWrites(archive_.file[which], [&] {
      file_[which]->Flush();
      file_[which]->Close();
    });
  }
  // From here on a stop waits until the switch is over, one way or the
  // other, and until the run has said so.
  platform_.stops.RemoveScratch(archive_.Work(kDat, kUnfinished));
  platform_.stops.RemoveScratch(archive_.Work(kFmt, kUnfinished));
  platform_.stops.DeferStops(true);
  deferred_ = true;
  for (int which : {kDat, kFmt}) {
    // With the format file's ready file (the commit point), a crash from
    // here on is finished by the next run.
    AsFile(archive_.file[which], [&] {
      platform_.files.Rename(archive_.Work(which, kUnfinished), archive_.Work(which, kReady));
    });
    platform_.files.SyncFolder(archive_.folder);
  }
  switching_ = true;
  const bool confirmed = Switch(platform_, archive_);
  platform_.stops.OnStop("Stopped after the new archive was put in place.");
  if (!confirmed) {
    WriteLine(platform_,
              "Warning: the system could not confirm that the folder's changes are "
              "on the disk; the old archive stays kept as *" +
                  std::string(kKept) + " until the next orvelune-pack into this folder.");
    return {};
  }
  // The old files' further names become their backups, or go; where that
  // fails, the next run finishes it.
  std::vector<std::string> said;
  try {
    said = KeepOldFiles(platform_, archive_, backups);
  } catch (const Exception& error) {
    WriteLine(platform_, "Warning: the old archive could not be kept (" + error.Message() +
                             "); the next orvelune-pack into this folder keeps it.");
  }
  try {
    platform_.files.SyncFolder(archive_.folder);
  } catch (const Exception&) {
    WriteLine(platform_,
              "Warning: the system could not confirm that the folder's changes are "
              "on the disk.");
  }
  return said;
}

}  // namespace orvelune
