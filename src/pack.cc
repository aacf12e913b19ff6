#include "pack.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "errors.h"
#include "fat.h"
#include "options.h"
#include "report.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

const char kFmtName[] = "qvbgm_95.fmt";
const char kDatName[] = "qvbgm.dat";

// The work files beside each of the archive's files, in the order of their
// lives: being written; written and flushed, waiting to be put in place; and
// the old file, kept under a further name until the new archive is whole.
const char kUnfinished[] = ".orvelune-pack";
const char kReady[] = ".orvelune-new";
const char kKept[] = ".orvelune-old";

constexpr size_t kLeadIn = 16;
// The split sums the tracks from the lead-in on in 32 bits: the archive ends
// at 2^32 - 1 at the latest, so that the sum does not wrap.
constexpr uint64_t kLastEnd = UINT32_MAX;
// The disk is set writing after this much new data, so that the final
// flush finds little left to do, without a disk write per short track.
constexpr uint64_t kFlushEvery = 8 << 20;

// What the check of a record's wave file found, for the copy: small, as
// tables hold up to tens of thousands of records.
struct ttrack {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint64_t audio_offset = 0;
  uint32_t length = 0;
  uint32_t same_as = kNone;  // an earlier record that names the same wave file
};

// The identity of the wave file of a record.
struct tseen {
  FileId id;
  uint32_t record;
};

// The archive's two files in the output folder, data file first: the order
// in which they are written and put in place.
enum { kDat = 0, kFmt = 1 };
struct tarchive {
  std::string folder;  // full path, with its delimiter
  std::string file[2];
  std::string Work(int which, const char* kind) const { return file[which] + kind; }
};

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

// Keeps the file `from` under the further name `to`: a hard link, or a
// copy where the drive has none.
void Keep(Platform& platform, const std::string& from, const std::string& to) {
  if (platform.Link(from, to)) return;
  const std::unique_ptr<File> source = platform.OpenRead(from);
  const std::unique_ptr<File> copy = platform.CreateNew(to);
  CopyBytes(*source, 0, *copy, 0, source->Size());
  copy->Flush();
  copy->Close();
}

// The old archive's files, kept under their work names by the switch (or
// by a run that was cut off after it): each goes to its backup name where
// `backups` asks for one, and is removed otherwise; a file that is the one
// in place under another name (a run cut off before its switch) is only
// removed. Returns what became of each, for the closing line ("the old
// qvbgm.dat is kept as qvbgm.dat~"), and warns where a work name could not
// be removed (the next run removes it).
std::vector<std::string> KeepOldFiles(Platform& platform, const tarchive& archive,
                                      tbackups& backups) {
  std::vector<std::string> said;
  for (int which : {kFmt, kDat}) {
    const std::string kept = archive.Work(which, kKept);
    if (platform.KindOf(kept) != Platform::Kind::kFile) continue;
    const std::string name = archive.file[which].substr(archive.folder.size());
    FileId kept_id, placed_id;
    if (platform.Identify(kept, &kept_id) && platform.Identify(archive.file[which], &placed_id) &&
        kept_id.Known() && kept_id == placed_id) {
      platform.Remove(kept);
      continue;
    }
    const std::string backup = backups.NameFor(archive.file[which]);
    if (!backup.empty()) {
      platform.Rename(kept, backup);
      said.push_back("the old " + name + " is kept as " + backup.substr(archive.folder.size()));
      continue;
    }
    said.push_back(backups.Any() ? name + backups.Suffix() + " keeps an earlier " + name
                                 : "the old " + name + " is not kept");
    if (!platform.Remove(kept)) {
      WriteLine(platform, "Warning: \"" + kept + "\", the old archive's file, could not be " +
                              "removed; the next orvelune-pack into this folder removes it.");
    }
  }
  return said;
}

// Stops wait while one of these lives.
class tdeferredstops {
 public:
  explicit tdeferredstops(Platform& platform) : platform_(platform) { platform_.DeferStops(true); }
  ~tdeferredstops() { platform_.DeferStops(false); }
  tdeferredstops(const tdeferredstops&) = delete;
  tdeferredstops& operator=(const tdeferredstops&) = delete;

 private:
  Platform& platform_;
};

// A run before this one that was cut off (killed, or by a power loss) may
// have left its work files. While the format file's ready file is there,
// that run's new archive was whole and on the disk: it is put in place.
// Otherwise the archive in place is whole, and the work files are
// removed. Prints one line when there was anything to do.
void Recover(Platform& platform, const tarchive& archive, tbackups& backups) {
  const char* const kinds[] = {kUnfinished, kReady, kKept};
  std::vector<std::string> found;
  bool ready[2] = {false, false};
  for (const char* kind : kinds) {
    for (int which : {kDat, kFmt}) {
      const std::string path = archive.Work(which, kind);
      const Platform::Kind there = platform.KindOf(path);
      if (there == Platform::Kind::kOther) {
        throw EFCreateError(path,
                            "It is a folder or a link, at a name that orvelune-pack keeps for "
                            "its work files; move it away and pack again");
      }
      if (there != Platform::Kind::kFile) continue;
      found.push_back(path);
      if (kind == kReady) ready[which] = true;
    }
  }
  if (found.empty()) return;
  std::string line;
  {
    const tdeferredstops deferred(platform);
    if (ready[kFmt]) {
      // The old files, where that run had not kept them yet (it was cut
      // off before its switch began), are kept first, as the switch keeps
      // them: they become the backups below.
      for (int which : {kDat, kFmt}) {
        const std::string kept = archive.Work(which, kKept);
        if (ready[which] && platform.KindOf(archive.file[which]) == Platform::Kind::kFile &&
            platform.KindOf(kept) == Platform::Kind::kNone) {
          Keep(platform, archive.file[which], kept);
          found.push_back(kept);
        }
      }
      platform.SyncFolder(archive.folder);
      if (ready[kDat]) platform.Rename(archive.Work(kDat, kReady), archive.file[kDat]);
      platform.Rename(archive.Work(kFmt, kReady), archive.file[kFmt]);
      platform.SyncFolder(archive.folder);
      line = "Recovered: a pack into this folder was cut off while it put its new archive in "
             "place; that archive is in place now.";
    } else {
      line = "Recovered: removed " + Grouped(found.size()) + " work file" +
             (found.size() == 1 ? "" : "s") +
             " of a pack into this folder that was cut off; the archive in it is whole.";
    }
    // The old archive's files, of a switch that was done: its backups.
    std::vector<std::string> said = KeepOldFiles(platform, archive, backups);
    for (const std::string& path : found) {
      if (!platform.Remove(path)) throw EFCreateError(path, "It cannot be removed");
    }
    platform.SyncFolder(archive.folder);
    if (!said.empty()) {
      line.pop_back();
      for (size_t i = 0; i < said.size(); ++i) line += (i == 0 ? " (" : "; ") + said[i];
      line += ").";
    }
  }
  WriteLine(platform, line);
}

// Puts the two ready files of a new archive in place of the old one. At
// every moment each of the archive's names holds a whole file, and the old
// files' bytes stay (in place, or kept beside it) until the new archive is
// wholly in place; a crash on the way is finished by Recover(). An error
// on the way brings the old archive back; where even that fails, the
// error's message says what the folder holds.
void Switch(Platform& platform, const tarchive& archive) {
  const std::string ready[] = {archive.Work(kDat, kReady), archive.Work(kFmt, kReady)};
  const std::string kept[] = {archive.Work(kDat, kKept), archive.Work(kFmt, kKept)};
  bool had_old[2] = {false, false};
  int placed = 0;  // of the new files
  try {
    for (int which : {kDat, kFmt}) {
      had_old[which] = platform.KindOf(archive.file[which]) != Platform::Kind::kNone;
      if (had_old[which]) AsFile(archive.file[which], [&] {
          Keep(platform, archive.file[which], kept[which]);
        });
    }
    platform.SyncFolder(archive.folder);
    platform.Rename(ready[kDat], archive.file[kDat]);
    placed = 1;
    // The new archive is in place with this rename.
    platform.Rename(ready[kFmt], archive.file[kFmt]);
  } catch (Exception& error) {
    try {
      if (placed == 1) {
        // The new data file goes back to its ready name before the old one
        // returns, so that a crash in between still finds a whole new
        // archive to finish.
        Keep(platform, archive.file[kDat], ready[kDat]);
        if (had_old[kDat]) {
          platform.Rename(kept[kDat], archive.file[kDat]);
        } else if (!platform.Remove(archive.file[kDat])) {
          throw EWriteError();
        }
        platform.SyncFolder(archive.folder);
      }
      // Without the format file's ready file, the next run finds nothing
      // to finish: it goes first.
      for (const std::string& path : {ready[kFmt], ready[kDat], kept[kDat], kept[kFmt]}) {
        if (!platform.Remove(path)) throw EWriteError();
      }
    } catch (...) {
      // What the next run will find.
      bool finishes = true;
      try {
        finishes = platform.KindOf(ready[kFmt]) == Platform::Kind::kFile;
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
}

std::string RecordWord(size_t index) { return "record " + Grouped(index + 1); }

// The program's options, its help, and what they give.
enum { kWaves = 1, kCheck, kBackupB, kBackup, kNoBackup, kSuffix, kHelp, kVersion };
const std::vector<toption> kOptions = {
    {kWaves, 'w', "waves", true, "folder"},
    {kCheck, 'c', "check", false},
    {kBackupB, 'b', nullptr, false},
    {kBackup, 0, "backup", true, nullptr, /*value_optional=*/true},
    {kNoBackup, 0, "no-backup", false},
    {kSuffix, 'S', "suffix", true, "suffix"},
    {kHelp, 'h', "help", false},
    {kVersion, 'V', "version", false},
};
const char* const kHelpText[] = {
    "Usage: orvelune-pack [OPTION]... FORMAT-FILE [OUT-FOLDER]",
    "Put wave files back into a background-music archive: write a new format file",
    "qvbgm_95.fmt and data file qvbgm.dat into OUT-FOLDER, with the audio of the wave",
    "file of each track of FORMAT-FILE (the template), in the template's order.",
    "OUT-FOLDER is made if missing; left out, it is the folder packed beside",
    "FORMAT-FILE. An archive in OUT-FOLDER is replaced in one step, or kept whole.",
    "",
    "  -w, --waves=FOLDER  read the wave files from FOLDER instead of the format",
    "                        file's folder",
    "  -c, --check         check every wave file and the output folder, report",
    "                        every problem, and write nothing",
    "      --backup[=CONTROL]  keep the archive that is replaced, as a backup",
    "  -b                  like --backup but does not accept an argument",
    "      --no-backup     keep no backup of the archive that is replaced",
    "  -S, --suffix=SUFFIX  override the usual backup suffix",
    "  -h, --help          display this help and exit",
    "  -V, --version       output version information and exit",
    "",
    "Wave files must hold 16-bit stereo PCM at 44,100 Hz. The data file's first 16",
    "bytes are those of qvbgm.dat beside FORMAT-FILE, or zero bytes without one.",
    "Options may stand anywhere (before FORMAT-FILE only where POSIXLY_CORRECT is",
    "set); \"--\" ends them. On Windows, /? shows this help too.",
    "",
    "Without a backup option the first archive replaced in OUT-FOLDER is kept as",
    "qvbgm_95.fmt~ and qvbgm.dat~, and no later one. The backup suffix is '~',",
    "unless set with --suffix or SIMPLE_BACKUP_SUFFIX. The version control method",
    "may be selected via the --backup option or through the VERSION_CONTROL",
    "environment variable.  Here are the values:",
    "",
    "  none, off       never make backups (even if --backup is given)",
    "  numbered, t     make numbered backups",
    "  existing, nil   numbered if numbered backups exist, simple otherwise",
    "  simple, never   always make simple backups",
    "",
    "Exit status:",
    " 0  if the archive was packed (with --check: if a pack would go through),",
    " 1  if a file could not be read or written, or was refused,",
    " 2  if the command line was wrong.",
};

// Why the output folder `folder` (full, with its delimiter), which is not
// there as a folder, could not be made, or "": a file in its place, or where
// a folder above it should be.
std::string WhyNoFolder(Platform& platform, const std::string& folder) {
  std::vector<size_t> ends = platform.Delimiters(folder);  // the last one ends the folder
  while (!ends.empty()) {
    const std::string above = folder.substr(0, ends.back());
    ends.pop_back();
    if (above.empty()) continue;
    const Platform::Kind kind = platform.KindOf(above);
    if (kind == Platform::Kind::kNone) continue;
    FileId id;
    if (kind == Platform::Kind::kFile || !platform.Identify(above + platform.Delimiter(), &id)) {
      return "\"" + above + "\" is a file, not a folder: the output folder cannot be made";
    }
    return "";
  }
  return "";
}

}  // namespace

void PackBgm(Platform& platform, const std::string& FmtName, const std::string& OutDir,
             const tpackoptions& options) {
  const std::string fmt_path = platform.FullPath(FmtName);
  const std::string folder = FolderOf(platform, fmt_path);
  // The wave files' folder.
  const std::string waves =
      options.waves.empty() ? folder : WithDelimiter(platform, platform.FullPath(options.waves));
  platform.OnStop({}, "Stopped: nothing was written.");

  // The template, read to its end (it may be a pipe): its records, and
  // whatever follows the last whole one.
  FileId fmt_id;
  std::string table = platform.ReadAll(fmt_path, &fmt_id);
  const size_t count = table.size() / tbgmrec::kSize;

  // The lead-in, from the data file beside the template where there is one.
  std::string lead_in(kLeadIn, '\0');
  uint64_t template_data_size = 0;
  bool have_template_data = false;
  FileId dat_id;
  if (platform.Identify(folder + kDatName, &dat_id)) {
    const std::unique_ptr<File> dat = platform.OpenRead(folder + kDatName);
    dat_id = dat->Id();
    dat->Read(&lead_in[0], kLeadIn);  // a shorter file leaves zero bytes
    have_template_data = dat->Regular();
    if (have_template_data) template_data_size = dat->Size();
  }

  // Every wave file, checked before anything is written; every problem is
  // reported. Each is opened again to be copied, so that a large table does
  // not hold thousands open; what is kept of each is small.
  std::vector<ttrack> tracks(count);
  std::vector<tseen> seen;  // the wave files' identities
  seen.reserve(count);
  std::map<std::string, uint32_t> seen_names;  // where the drive gives no identities
  std::vector<std::exception_ptr> problems;
  uint64_t end = kLeadIn;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = platform.FromCodePage(RecordAt(table, i).Name());
    const std::string path = waves + name;
    const std::string shown = Printable(platform.FullPath(path));
    twavedata audio;
    try {
      const std::string problem = TrackNameProblem(platform, waves, platform.FullPath(path), name);
      if (!problem.empty()) throw EFOpenError(shown, problem);
      const std::unique_ptr<File> wave = platform.OpenRead(path);
      if (!wave->Regular()) {
        throw EPackError("The file \"" + shown +
                         "\" is not a regular file (a pipe, FIFO or device): a wave file is read "
                         "twice, to check it and to copy it");
      }
      if (wave->Id().Known()) {
        seen.push_back({wave->Id(), static_cast<uint32_t>(i)});
      } else {
        const auto found = seen_names.emplace(shown, static_cast<uint32_t>(i));
        if (!found.second) tracks[i].same_as = found.first->second;
      }
      audio = FindWaveAudio(platform, *wave, shown);
    } catch (const Exception&) {
      problems.push_back(std::current_exception());
      continue;
    }
    tracks[i].audio_offset = audio.offset;
    tracks[i].length = static_cast<uint32_t>(std::min<uint64_t>(audio.length, UINT32_MAX));
    const bool fitted = end <= kLastEnd;
    end += audio.length;
    if (fitted && end > kLastEnd) {
      problems.push_back(std::make_exception_ptr(EPackError(
          "The tracks up to " + Printable(name) + " hold " + Grouped(end - kLeadIn) +
          " bytes of audio; an archive holds at most " + Grouped(kLastEnd - kLeadIn) +
          " (its offsets are 32 bits wide)")));
    }
  }
  // Records that name one file: by its identity, which also sees the names
  // that the system takes for one (case on Windows, links).
  std::sort(seen.begin(), seen.end(), [](const tseen& a, const tseen& b) {
    return std::tie(a.id.volume, a.id.index, a.id.index_high, a.record) <
           std::tie(b.id.volume, b.id.index, b.id.index_high, b.record);
  });
  for (size_t j = 1, first = 0; j < seen.size(); ++j) {
    if (seen[j].id != seen[j - 1].id) {
      first = j;
    } else {
      tracks[seen[j].record].same_as = seen[first].record;
    }
  }

  // The output folder, never the template's own, and its two files, never
  // one of the inputs by any name or link.
  tarchive archive;
  archive.folder = WithDelimiter(platform, platform.FullPath(OutDir));
  archive.file[kDat] = archive.folder + kDatName;
  archive.file[kFmt] = archive.folder + kFmtName;
  const auto check_output = [&] {
    // By identity, and by name where the drive gives no identities.
    if (options.check) {
      // What a pack would make, it does not make here: only what is in the
      // way is found.
      const std::string why = WhyNoFolder(platform, archive.folder);
      if (!why.empty()) throw EFCreateError(archive.folder, why);
    }
    FileId out_id, folder_id;
    const bool there = platform.Identify(archive.folder, &out_id);
    if (!there) return;  // with --check: it would be made
    const bool known = platform.Identify(folder, &folder_id) && out_id.Known() && folder_id.Known();
    if (known ? IsOneOf(out_id, {folder_id}) : platform.SameName(archive.folder, folder)) {
      throw EFCreateError(archive.file[kFmt],
                          "The output folder is the template's own folder; pack into another one");
    }
  };
  const auto check_output_files = [&] {
    for (const std::string& target : archive.file) {
      FileId id;
      if (!platform.Identify(target, &id)) continue;
      std::string what;
      if (IsOneOf(id, {fmt_id})) {
        what = "the template \"" + fmt_path + "\"";
      } else if (IsOneOf(id, {dat_id})) {
        what = "the template's data file \"" + folder + kDatName + "\"";
      } else {
        for (const tseen& wave : seen) {
          if (IsOneOf(id, {wave.id})) {
            const std::string name = platform.FromCodePage(RecordAt(table, wave.record).Name());
            what = "the wave file \"" + platform.FullPath(waves + name) + "\"";
            break;
          }
        }
      }
      if (!what.empty()) {
        throw EFCreateError(target, "It is " + what +
                                        " under another name or link; orvelune-pack never writes "
                                        "over what it reads");
      }
    }
    // An old file that the system would not let the switch replace (on
    // Windows: read-only, or held open by another program) stops the run
    // before anything is written.
    for (const std::string& target : archive.file) {
      const std::string problem = platform.ReplaceProblem(target);
      if (!problem.empty()) throw EFCreateError(target, problem);
    }
  };
  if (options.check) {
    // Every problem of the output too, beside those of the wave files.
    try {
      check_output();
      check_output_files();
    } catch (const Exception&) {
      problems.push_back(std::current_exception());
    }
  }
  if (!problems.empty()) {
    // All are reported; the last one stops the run.
    for (size_t i = 0; i + 1 < problems.size(); ++i) {
      try {
        std::rethrow_exception(problems[i]);
      } catch (const Exception& error) {
        ReportError(platform, error, /*on_stderr=*/true);
      }
    }
    std::rethrow_exception(problems.back());
  }
  if (!options.check) {
    std::string why;
    if (!platform.MakeDirs(archive.folder, &why)) throw EFCreateError(archive.folder, why);
    check_output();
  }
  tbackups backups(platform, options.backup);
  // One packer at a time in a folder.
  std::unique_ptr<Platform::FolderHold> hold;
  if (!options.check) {
    hold = platform.HoldFolder(archive.folder);
    if (!hold) {
      throw EPackError("Another orvelune-pack is packing into the folder \"" + archive.folder +
                       "\" now; this one changed nothing there. Pack again when it has finished");
    }
    Recover(platform, archive, backups);
    check_output_files();
  }

  // Each track's line, with warnings where the new archive cannot be the
  // template's inverse byte for byte. Returns the track's name.
  uint64_t last_end = kLeadIn, last_offset = 0;  // of the template's record before
  const auto announce = [&](size_t i) {
    const tbgmrec record = RecordAt(table, i);
    const std::string name = platform.FromCodePage(record.Name());
    WriteLine(platform, name + "...");
    // Where the template's own audio lay: the new archive lies back to back
    // in the table's order.
    const std::string before = i == 0 ? "the data file's 16-byte lead-in" : "the track before it";
    if (i > 0 && record.offset < last_offset) {
      WriteLine(platform, "Warning: in the template this track lies before the track before "
                          "it; the new archive puts the tracks in the table's order.");
    } else if (record.offset < last_end) {
      WriteLine(platform, "Warning: in the template this track overlaps " + before + " by " +
                              Grouped(last_end - record.offset) +
                              " bytes; in the new archive it has bytes of its own.");
    } else if (record.offset > last_end) {
      WriteLine(platform, "Warning: in the template " + Grouped(record.offset - last_end) +
                              " bytes lie between " + before +
                              " and this track; the new archive leaves them out.");
    }
    last_offset = record.offset;
    last_end = uint64_t{record.offset} + record.length;
    if (tracks[i].same_as != ttrack::kNone) {
      WriteLine(platform, "Warning: " + RecordWord(tracks[i].same_as) + " and " + RecordWord(i) +
                              " name the same wave file \"" +
                              platform.FullPath(waves + name) + "\"; both get its audio.");
    }
    return name;
  };
  const auto announce_end = [&] {
    if (have_template_data && template_data_size > last_end && count > 0) {
      WriteLine(platform, "Warning: the template's data file holds " +
                              Grouped(template_data_size - last_end) +
                              " bytes after its last track; the new archive ends with its last "
                              "track.");
    }
  };
  if (options.check) {
    uint64_t audio = 0;
    for (size_t i = 0; i < count; ++i) {
      announce(i);
      audio += tracks[i].length;
    }
    announce_end();
    // What a pack would keep of an archive that it would replace.
    std::string replaced;
    for (int which : {kFmt, kDat}) {
      if (platform.KindOf(archive.file[which]) != Platform::Kind::kFile) continue;
      const std::string name = archive.file[which].substr(archive.folder.size());
      const std::string backup = backups.NameFor(archive.file[which]);
      replaced += replaced.empty() ? ", in place of the archive there (" : "; ";
      replaced += !backup.empty() ? "the old " + name + " would be kept as " +
                                        backup.substr(archive.folder.size())
                  : backups.Any() ? name + backups.Suffix() + " keeps an earlier " + name
                                  : "the old " + name + " would not be kept";
    }
    if (!replaced.empty()) replaced += ")";
    WriteLine(platform, "Checked " + Grouped(count) + (count == 1 ? " track" : " tracks") + " (" +
                            Grouped(audio) + " bytes of audio): a pack would write " +
                            archive.file[kFmt] + " and " + archive.file[kDat] + replaced +
                            "; nothing was written.");
    return;
  }

  const std::string unfinished[] = {archive.Work(kDat, kUnfinished),
                                    archive.Work(kFmt, kUnfinished)};
  const std::string left_alone =
      "Stopped: the archive in \"" + archive.folder + "\" was left as it was.";
  platform.OnStop({unfinished[kDat], unfinished[kFmt]}, left_alone);
  uint64_t offset = kLeadIn;
  std::unique_ptr<tdeferredstops> deferred;
  try {
    std::unique_ptr<File> dat;
    AsFile(archive.file[kDat], [&] { dat = platform.CreateNew(unfinished[kDat]); });
    dat->WriteAt(0, lead_in.data(), kLeadIn);
    uint64_t unflushed = 0;
    for (size_t i = 0; i < count; ++i) {
      const ttrack& track = tracks[i];
      const std::string path = waves + announce(i);
      const std::string shown = platform.FullPath(path);
      const std::unique_ptr<File> wave = platform.OpenRead(path);
      const twavedata audio = FindWaveAudio(platform, *wave, shown);
      if (audio.offset != track.audio_offset || audio.length != track.length) {
        throw EPackError("The file \"" + shown + "\" changed while the archive was packed");
      }
      CopyBytes(*wave, audio.offset, *dat, offset, audio.length);
      unflushed += audio.length;
      if (unflushed >= kFlushEvery) {
        dat->StartFlush();  // the disk writes while the next tracks are copied
        unflushed = 0;
      }
      auto* raw = reinterpret_cast<unsigned char*>(&table[i * tbgmrec::kSize]);
      PutPlace(raw, static_cast<uint32_t>(offset), track.length);
      offset += audio.length;
    }
    announce_end();
    dat->Flush();
    dat->Close();

    std::unique_ptr<File> fmt;
    AsFile(archive.file[kFmt], [&] { fmt = platform.CreateNew(unfinished[kFmt]); });
    fmt->WriteAt(0, table.data(), table.size());
    fmt->Flush();
    fmt->Close();

    // From here on a stop waits until the switch is over, one way or the
    // other.
    platform.OnStop({}, left_alone);
    deferred = std::make_unique<tdeferredstops>(platform);
    AsFile(archive.file[kDat], [&] {
      platform.Rename(unfinished[kDat], archive.Work(kDat, kReady));
    });
    platform.SyncFolder(archive.folder);
    // With the format file's ready file, a crash from here on is finished
    // by the next run.
    AsFile(archive.file[kFmt], [&] {
      platform.Rename(unfinished[kFmt], archive.Work(kFmt, kReady));
    });
    platform.SyncFolder(archive.folder);
  } catch (...) {
    // The files are closed by now; what was written goes, the format
    // file's ready file first.
    platform.Remove(archive.Work(kFmt, kReady));
    platform.Remove(archive.Work(kDat, kReady));
    platform.Remove(unfinished[kDat]);
    platform.Remove(unfinished[kFmt]);
    throw;
  }
  Switch(platform, archive);
  platform.OnStop({}, "Stopped after the new archive was put in place.");

  // The old files' further names become their backups, or go; where that
  // fails, the next run finishes it.
  std::vector<std::string> said;
  try {
    said = KeepOldFiles(platform, archive, backups);
  } catch (const Exception& error) {
    WriteLine(platform, "Warning: the old archive could not be kept (" + error.Message() +
                            "); the next orvelune-pack into this folder keeps it.");
  }
  try {
    platform.SyncFolder(archive.folder);
  } catch (const Exception&) {
    WriteLine(platform, "Warning: the system could not confirm that the folder's changes are "
                        "on the disk.");
  }
  std::string replaced;
  for (size_t i = 0; i < said.size(); ++i) replaced += (i == 0 ? ", in place of the archive there (" : "; ") + said[i];
  if (!replaced.empty()) replaced += ")";
  WriteLine(platform, "Packed " + Grouped(count) + (count == 1 ? " track" : " tracks") + " (" +
                          Grouped(offset - kLeadIn) + " bytes of audio) into " +
                          archive.file[kFmt] + " and " + archive.file[kDat] + replaced + ".");
}

int RunPack(Platform& platform, const std::vector<std::string>& args) {
  try {
    const tcommandline line = ReadCommandLine(args, kOptions, ReadRules(platform, kHelp, false));
    std::string wrong = line.error;
    if (wrong.empty() && line.operands.empty()) wrong = "missing format file";
    if (wrong.empty() && line.operands.size() > 2) {
      wrong = "extra operand '" + line.operands[2] + "'";
    }
    for (const std::string& operand : line.operands) {
      if (wrong.empty() && operand.empty()) wrong = "an empty name is no file";
    }
    tpackoptions options;
    tbackupoptions backup;
    bool help = false, version = false;
    for (const auto& [id, value] : line.given) {
      switch (id) {
        case kWaves: options.waves = value; break;
        case kCheck: options.check = true; break;
        case kBackupB: backup.B(); break;
        case kBackup: backup.Backup(value); break;
        case kNoBackup: backup.NoBackup(); break;
        case kSuffix: backup.Suffix(value); break;
        case kHelp: help = true; break;
        case kVersion: version = true; break;
      }
    }
    if (help && line.error.empty()) {
      for (const char* text : kHelpText) WriteLine(platform, text);
      return 0;
    }
    if (version && line.error.empty()) {
      WriteVersion(platform, "orvelune-pack");
      return 0;
    }
    if (wrong.empty()) wrong = ReadBackupPolicy(platform, backup, tbackupkind::kFirst, &options.backup);
    if (!wrong.empty()) return WrongCommandLine(platform, "orvelune-pack", wrong);
    bool failed = true;
    try {
      const std::string fmt = line.operands[0];
      // Without an output folder (a format file dropped onto the program),
      // the folder "packed" beside the format file.
      const std::string out = line.operands.size() == 2
                                  ? line.operands[1]
                                  : FolderOf(platform, platform.FullPath(fmt)) + "packed";
      PackBgm(platform, fmt, out, options);
      failed = false;
    } catch (const Exception& error) {
      ReportError(platform, error, /*on_stderr=*/true);
    } catch (const std::bad_alloc&) {
      ReportError(platform, EOutOfMemory(), /*on_stderr=*/true);
    }
    // A console window that opened for this program alone (a double-click,
    // a drop) closes when it ends: it waits, so that the result can be read.
    if (platform.OwnConsole()) {
      WriteLine(platform, "Press Enter to close this window.");
      platform.ReadLine();
    }
    return failed ? 1 : 0;
  } catch (const Exception& error) {
    ReportUncaught(platform, error);  // the console itself failed
  } catch (const std::bad_alloc&) {
    ReportUncaught(platform, EOutOfMemory());
  }
  return 1;
}

}  // namespace orvelune
