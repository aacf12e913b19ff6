#include "pack.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "archive_swap.h"
#include "errors.h"
#include "fat.h"
#include "file_copy.h"
#include "options.h"
#include "report.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

// The split sums the tracks from the lead-in on in 32 bits: the archive ends
// at 2^32 - 1 at the latest, so that the sum does not wrap.
constexpr uint64_t kLastEnd = UINT32_MAX;
// The disk is set writing after this much new data, so that the final
// flush finds little left to do, without a disk write per short track.
constexpr uint64_t kFlushEvery = 8 << 20;

// The template: its table, read to its end (it may be a pipe), and the data
// file beside it.
struct ttemplate {
  std::string path;    // full
  std::string folder;  // full, with its delimiter
  FileId id;
  std::string table;  // the records, and whatever follows the last whole one
  size_t count = 0;   // of whole records
  // The data file beside it: its first 16 bytes (zero bytes where it is
  // shorter or missing) and its size, where it is a file on disk.
  FileId dat_id;
  std::string lead_in = std::string(kLeadIn, '\0');
  bool have_data = false;
  uint64_t data_size = 0;
  std::string DatPath() const { return folder + kDatName; }
};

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

// The wave files of all records, checked.
struct twaves {
  std::string folder;  // full, with its delimiter
  std::vector<ttrack> tracks;
  std::vector<tseen> seen;  // their identities, where the drive gives them
  std::vector<std::exception_ptr> problems;
};

std::string RecordWord(size_t index) { return "record " + Grouped(index + 1); }

// The program's options, its help, and what they give.
enum { kWaves = 1, kCheck, kHelp, kVersion };
const std::vector<toption> kOptions = OptionTable({
    {
        {kWaves, 'w', "waves", true, "folder"},
        {kCheck, 'c', "check", false},
    },
    BackupOptions(),
    HelpAndVersion(kHelp, kVersion),
});
const char* const kHelpText[] = {
    "Usage: orvelune-pack [OPTION]... FORMAT-FILE [OUT-FOLDER]",
    "Put wave files back into a background-music archive: write a new format file",
    "qvbgm_95.fmt and data file qvbgm.dat into OUT-FOLDER, with the audio of the wave",
    "file of each track of FORMAT-FILE (the template), in the template's order.",
    "OUT-FOLDER is made if missing; left out, it is the folder packed beside",
    "FORMAT-FILE. An archive in OUT-FOLDER is replaced so that a kill, a stop, an",
    "error or a power loss leaves either it or the new one, whole.",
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
};
// After the backup controls.
const char* const kHelpEnd[] = {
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

ttemplate ReadTemplate(Platform& platform, const std::string& FmtName) {
  ttemplate t;
  t.path = platform.FullPath(FmtName);
  t.folder = FolderOf(platform, t.path);
  t.table = platform.ReadAll(t.path, &t.id);
  t.count = t.table.size() / tbgmrec::kSize;
  if (platform.Identify(t.DatPath(), &t.dat_id)) {
    const std::unique_ptr<File> dat = platform.OpenRead(t.DatPath());
    t.dat_id = dat->Id();
    dat->Read(&t.lead_in[0], kLeadIn);  // a shorter file leaves zero bytes
    t.have_data = dat->Regular();
    if (t.have_data) t.data_size = dat->Size();
  }
  return t;
}

// Every wave file, checked before anything is written; every problem is
// kept for the report. Each is opened again to be copied, so that a large
// table does not hold thousands open; what is kept of each is small.
twaves CheckWaves(Platform& platform, const ttemplate& t, const std::string& folder) {
  twaves w;
  w.folder = folder;
  w.tracks.resize(t.count);
  w.seen.reserve(t.count);
  std::map<std::string, uint32_t> seen_names;  // where the drive gives no identities
  uint64_t end = kLeadIn;
  const ttrackfolder wave_files(platform, folder);
  for (size_t i = 0; i < t.count; ++i) {
    const ttrackfile file = wave_files.File(RecordAt(t.table, i));
    const std::string& name = file.name;
    const std::string shown = Printable(file.full_path);
    twavedata audio;
    try {
      if (!file.problem.empty()) throw EFOpenError(shown, file.problem);
      const std::unique_ptr<File> wave = platform.OpenRead(file.path);
      if (!wave->Regular()) {
        throw EPackError("The file \"" + shown +
                         "\" is not a regular file (a pipe, FIFO or device): a wave file is read "
                         "twice, to check it and to copy it");
      }
      if (wave->Id().Known()) {
        w.seen.push_back({wave->Id(), static_cast<uint32_t>(i)});
      } else {
        const auto found = seen_names.emplace(shown, static_cast<uint32_t>(i));
        if (!found.second) w.tracks[i].same_as = found.first->second;
      }
      audio = FindWaveAudio(platform, *wave, shown);
    } catch (const Exception&) {
      w.problems.push_back(std::current_exception());
      continue;
    }
    w.tracks[i].audio_offset = audio.offset;
    w.tracks[i].length = static_cast<uint32_t>(std::min<uint64_t>(audio.length, UINT32_MAX));
    const bool fitted = end <= kLastEnd;
    end += audio.length;
    if (fitted && end > kLastEnd) {
      w.problems.push_back(std::make_exception_ptr(
          EPackError("The tracks up to " + Printable(name) + " hold " + Grouped(end - kLeadIn) +
                     " bytes of audio; an archive holds at most " + Grouped(kLastEnd - kLeadIn) +
                     " (its offsets are 32 bits wide)")));
    }
  }
  // Records that name one file: by its identity, which also sees the names
  // that the system takes for one (case on Windows, links).
  std::sort(w.seen.begin(), w.seen.end(), [](const tseen& a, const tseen& b) {
    return std::tie(a.id.volume, a.id.index, a.id.index_high, a.record) <
           std::tie(b.id.volume, b.id.index, b.id.index_high, b.record);
  });
  for (size_t j = 1, first = 0; j < w.seen.size(); ++j) {
    if (w.seen[j].id != w.seen[j - 1].id) {
      first = j;
    } else {
      w.tracks[w.seen[j].record].same_as = w.seen[first].record;
    }
  }
  return w;
}

// The output folder: never the template's own. With `check`, only what is
// in the way of making it is found.
void CheckOutputFolder(Platform& platform, const tarchive& archive, const ttemplate& t,
                       bool check) {
  if (check) {
    const std::string why = WhyNoFolder(platform, archive.folder);
    if (!why.empty()) throw EFCreateError(archive.folder, why);
  }
  // By identity, and by name where the drive gives no identities.
  FileId out_id, folder_id;
  const bool there = platform.Identify(archive.folder, &out_id);
  if (!there) return;  // with --check: it would be made
  const bool known = platform.Identify(t.folder, &folder_id) && out_id.Known() && folder_id.Known();
  if (known ? IsOneOf(out_id, {folder_id}) : platform.SameName(archive.folder, t.folder)) {
    throw EFCreateError(archive.file[kFmt],
                        "The output folder is the template's own folder; pack into another one");
  }
}

// The archive's two files in the output folder: never one of the inputs by
// any name or link, and never one that the switch could not replace.
void CheckOutputFiles(Platform& platform, const tarchive& archive, const ttemplate& t,
                      const twaves& w) {
  for (const std::string& target : archive.file) {
    FileId id;
    if (!platform.Identify(target, &id)) continue;
    std::string what;
    if (IsOneOf(id, {t.id})) {
      what = "the template \"" + t.path + "\"";
    } else if (IsOneOf(id, {t.dat_id})) {
      what = "the template's data file \"" + t.DatPath() + "\"";
    } else {
      for (const tseen& wave : w.seen) {
        if (IsOneOf(id, {wave.id})) {
          const ttrackfile file =
              ttrackfolder(platform, w.folder).File(RecordAt(t.table, wave.record));
          what = "the wave file \"" + file.full_path + "\"";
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
}

// All problems are reported; the last one stops the run.
void ReportProblems(Platform& platform, const std::vector<std::exception_ptr>& problems) {
  if (problems.empty()) return;
  for (size_t i = 0; i + 1 < problems.size(); ++i) {
    try {
      std::rethrow_exception(problems[i]);
    } catch (const Exception& error) {
      ReportError(platform, error, /*on_stderr=*/true);
    }
  }
  std::rethrow_exception(problems.back());
}

// Each track's line, with warnings where the new archive cannot be the
// template's inverse byte for byte.
class tannouncer {
 public:
  tannouncer(Platform& platform, const ttemplate& t, const twaves& w)
      : platform_(platform), t_(t), w_(w), wave_files_(platform, w.folder) {}

  // Prints the track's line and warnings; returns the track's wave file.
  ttrackfile Track(size_t i) {
    const tbgmrec record = RecordAt(t_.table, i);
    ttrackfile file = wave_files_.File(record);
    WriteLine(platform_, file.name + "...");
    // Where the template's own audio lay: the new archive lies back to
    // back in the table's order.
    const std::string before = i == 0 ? "the data file's 16-byte lead-in" : "the track before it";
    if (i > 0 && record.offset < last_offset_) {
      WriteLine(platform_,
                "Warning: in the template this track lies before the track before "
                "it; the new archive puts the tracks in the table's order.");
    } else if (record.offset < last_end_) {
      WriteLine(platform_, "Warning: in the template this track overlaps " + before + " by " +
                               Grouped(last_end_ - record.offset) +
                               " bytes; in the new archive it has bytes of its own.");
    } else if (record.offset > last_end_) {
      WriteLine(platform_, "Warning: in the template " + Grouped(record.offset - last_end_) +
                               " bytes lie between " + before +
                               " and this track; the new archive leaves them out.");
    }
    last_offset_ = record.offset;
    last_end_ = uint64_t{record.offset} + record.length;
    if (w_.tracks[i].same_as != ttrack::kNone) {
      WriteLine(platform_, "Warning: " + RecordWord(w_.tracks[i].same_as) + " and " +
                               RecordWord(i) + " name the same wave file \"" + file.full_path +
                               "\"; both get its audio.");
    }
    return file;
  }

  // After the last track's line.
  void End() {
    if (t_.have_data && t_.data_size > last_end_ && t_.count > 0) {
      WriteLine(platform_, "Warning: the template's data file holds " +
                               Grouped(t_.data_size - last_end_) +
                               " bytes after its last track; the new archive ends with its last "
                               "track.");
    }
  }

 private:
  Platform& platform_;
  const ttemplate& t_;
  const twaves& w_;
  const ttrackfolder wave_files_;
  uint64_t last_end_ = kLeadIn, last_offset_ = 0;  // of the template's record before
};

std::string Tracks(size_t count) { return Grouped(count) + (count == 1 ? " track" : " tracks"); }

// With --check: the track lines, and what a pack would write and keep.
void ReportCheck(Platform& platform, const ttemplate& t, const twaves& w, const tarchive& archive,
                 tbackups& backups) {
  tannouncer announce(platform, t, w);
  uint64_t audio = 0;
  for (size_t i = 0; i < t.count; ++i) {
    announce.Track(i);
    audio += w.tracks[i].length;
  }
  announce.End();
  // What a pack would keep of an archive that it would replace.
  std::string replaced;
  for (int which : {kFmt, kDat}) {
    if (platform.KindOf(archive.file[which]) != Platform::Kind::kFile) continue;
    const std::string name = archive.Name(which);
    const std::string backup = backups.NameFor(archive.file[which]);
    replaced += replaced.empty() ? ", in place of the archive there (" : "; ";
    replaced += !backup.empty() ? "the old " + name + " would be kept as " +
                                      backup.substr(archive.folder.size())
                : backups.Any() ? name + backups.Suffix() + " keeps an earlier " + name
                                : "the old " + name + " would not be kept";
  }
  if (!replaced.empty()) replaced += ")";
  WriteLine(platform, "Checked " + Tracks(t.count) + " (" + Grouped(audio) +
                          " bytes of audio): a pack would write " + archive.file[kFmt] + " and " +
                          archive.file[kDat] + replaced + "; nothing was written.");
}

// Writes the new data file, track by track, and the new format file, whose
// records get their tracks' new places. Returns the bytes of audio.
uint64_t CopyTracks(Platform& platform, ttemplate& t, const twaves& w, tarchivewrite& write) {
  tannouncer announce(platform, t, w);
  File& dat = write.Create(kDat);
  dat.WriteAt(0, t.lead_in.data(), kLeadIn);
  uint64_t offset = kLeadIn, unflushed = 0;
  for (size_t i = 0; i < t.count; ++i) {
    const ttrack& track = w.tracks[i];
    const ttrackfile file = announce.Track(i);
    const std::string& shown = file.full_path;
    const std::unique_ptr<File> wave = platform.OpenRead(file.path);
    const twavedata audio = FindWaveAudio(platform, *wave, shown);
    if (audio.offset != track.audio_offset || audio.length != track.length) {
      throw EPackError("The file \"" + shown + "\" changed while the archive was packed");
    }
    CopyBytes(*wave, audio.offset, dat, offset, audio.length);
    unflushed += audio.length;
    if (unflushed >= kFlushEvery) {
      dat.StartFlush();  // the disk writes while the next tracks are copied
      unflushed = 0;
    }
    auto* raw = reinterpret_cast<unsigned char*>(&t.table[i * tbgmrec::kSize]);
    PutPlace(raw, static_cast<uint32_t>(offset), track.length);
    offset += audio.length;
  }
  announce.End();
  write.Create(kFmt).WriteAt(0, t.table.data(), t.table.size());
  return offset - kLeadIn;
}

}  // namespace

void PackBgm(Platform& platform, const std::string& FmtName, const std::string& OutDir,
             const tpackoptions& options) {
  platform.OnStop({}, "Stopped: nothing was written.");
  ttemplate t = ReadTemplate(platform, FmtName);
  const twaves w = CheckWaves(
      platform, t,
      options.waves.empty() ? t.folder : WithDelimiter(platform, platform.FullPath(options.waves)));
  std::vector<std::exception_ptr> problems = w.problems;

  const tarchive archive(WithDelimiter(platform, platform.FullPath(OutDir)));
  if (options.check) {
    // Every problem of the output too, beside those of the wave files.
    try {
      CheckOutputFolder(platform, archive, t, /*check=*/true);
      CheckOutputFiles(platform, archive, t, w);
    } catch (const Exception&) {
      problems.push_back(std::current_exception());
    }
  }
  ReportProblems(platform, problems);
  tbackups backups(platform, options.backup);
  if (options.check) {
    ReportCheck(platform, t, w, archive, backups);
    return;
  }

  MakeArchiveFolder(platform, archive.folder);
  CheckOutputFolder(platform, archive, t, /*check=*/false);
  // One packer at a time in a folder.
  const std::unique_ptr<Platform::FolderHold> hold = platform.HoldFolder(archive.folder);
  if (!hold) {
    throw EPackError("Another orvelune-pack is packing into the folder \"" + archive.folder +
                     "\" now; this one changed nothing there. Pack again when it has finished");
  }
  Recover(platform, archive, backups);
  CheckOutputFiles(platform, archive, t, w);

  tarchivewrite write(platform, archive);
  const uint64_t audio = CopyTracks(platform, t, w, write);
  const std::vector<std::string> said = write.Commit(backups);
  std::string replaced;
  for (size_t i = 0; i < said.size(); ++i) {
    replaced += (i == 0 ? ", in place of the archive there (" : "; ") + said[i];
  }
  if (!replaced.empty()) replaced += ")";
  WriteLine(platform, "Packed " + Tracks(t.count) + " (" + Grouped(audio) +
                          " bytes of audio) into " + archive.file[kFmt] + " and " +
                          archive.file[kDat] + replaced + ".");
}

int RunPack(Platform& platform, const std::vector<std::string>& args) {
  return RunProgramBody(platform, [&] {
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
        case kWaves:
          options.waves = value;
          break;
        case kCheck:
          options.check = true;
          break;
        case kHelp:
          help = true;
          break;
        case kVersion:
          version = true;
          break;
        default:
          backup.Take(id, value);
      }
    }
    if (help && line.error.empty()) {
      for (const char* text : kHelpText) WriteLine(platform, text);
      for (const char* text : kBackupControls) WriteLine(platform, text);
      for (const char* text : kHelpEnd) WriteLine(platform, text);
      return 0;
    }
    if (version && line.error.empty()) {
      WriteVersion(platform, "orvelune-pack");
      return 0;
    }
    if (wrong.empty())
      wrong = ReadBackupPolicy(platform, backup, tbackupkind::kFirst, &options.backup);
    if (!wrong.empty()) return WrongCommandLine(platform, "orvelune-pack", wrong);
    const bool failed = !RunReported(
        platform,
        [&] {
          const std::string fmt = line.operands[0];
          // Without an output folder (a format file dropped onto the program),
          // the folder "packed" beside the format file.
          const std::string out = line.operands.size() == 2
                                      ? line.operands[1]
                                      : FolderOf(platform, platform.FullPath(fmt)) + "packed";
          PackBgm(platform, fmt, out, options);
        },
        /*on_stderr=*/true);
    // A console window that opened for this program alone (a double-click,
    // a drop) closes when it ends: it waits, so that the result can be read.
    if (platform.OwnConsole()) {
      WriteLine(platform, "Press Enter to close this window.");
      platform.ReadLine();
    }
    return failed ? 1 : 0;
  });
}

}  // namespace orvelune
