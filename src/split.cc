#include "split.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "options.h"
#include "report.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

const char kOutDir[] = ".";

std::array<uint64_t, 3> Key(const FileId& id) { return {id.volume, id.index, id.index_high}; }

// The program's options, its help, and what they give.
enum { kOutput = 1, kList, kNoClobber, kNoWait, kHelp, kVersion };
const std::vector<toption> kOptions = OptionTable({
    {
        {kOutput, 'o', "output", true, "folder"},
        {kList, 'l', "list", false},
        {kNoClobber, 'n', "no-clobber", false},
    },
    NameEncodingOptions(),
    BackupOptions(),
    {
        {kNoWait, 0, "no-wait", false},
    },
    HelpAndVersion(kHelp, kVersion),
});
const char* const kHelpText[] = {
    "Usage: orvelune [OPTION]... [FORMAT-FILE]",
    "Split a background-music archive into wave files: one RIFF/WAVE file (16-bit",
    "stereo PCM at 44,100 Hz) for each track of FORMAT-FILE, with the track's audio",
    "from the data file qvbgm.dat beside it. FORMAT-FILE is qvbgm_95.fmt in the",
    "current folder when it is left out or empty.",
    "",
    "  -o, --output=FOLDER  write the wave files into FOLDER (made if missing)",
    "                         instead of the format file's folder",
    "  -l, --list           write nothing: show the table, with each track's place,",
    "                         length and duration and where it is out of place",
    "  -n, --no-clobber     keep a wave file that exists already, do not replace it",
};
// After the line of -O.
const char* const kHelpOptions[] = {
    "      --backup[=CONTROL]  keep each wave file that is replaced, as a backup",
    "  -b                   like --backup but does not accept an argument",
    "      --no-backup      make no backups (the default)",
    "  -S, --suffix=SUFFIX  override the usual backup suffix",
    "      --no-wait        do not wait for Enter at the end",
    "  -h, --help           display this help and exit",
    "  -V, --version        output version information and exit",
    "",
    "Each wave file is named as its track, in the format file's folder or in FOLDER;",
    "a track whose name would lead elsewhere is refused. On Windows, without",
    "--no-wait, the program waits for Enter at the end, so that a window opened for",
    "it stays open; --list, --help and --version never wait. Options may stand",
    "anywhere (before FORMAT-FILE only where POSIXLY_CORRECT is set); a wrong one",
    "is an error wherever it stands, and further operands are ignored, each named",
    "on standard error. On Windows, /? shows this help too.",
    "",
    "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.",
    "The version control method may be selected via the --backup option or through",
    "the VERSION_CONTROL environment variable.  Here are the values:",
    "",
};
// After the backup controls.
const char* const kHelpEnd[] = {
    "",
    "Exit status:",
    " 0  if every track was split (with --list: if a split would go through),",
    " 1  if a file could not be read or written, or a track was refused,",
    " 2  if the command line was wrong.",
};

// The command line's options.
struct tcommandoptions {
  std::string output;  // "" for the format file's folder
  bool list = false;
  bool no_clobber = false;
  std::string name_encoding;
  bool name_encoding_given = false;
  tbackupoptions backup;
  bool no_wait = false;
  bool help = false;
  bool version = false;
};

// Whether a track's file at `full_path` is one of the run's inputs, the
// format and the data file (`inputs`, full paths), by its name: the split
// never writes one.
bool IsInput(const Platform& platform, const std::string& full_path,
             const std::array<std::string, 2>& inputs) {
  return std::any_of(inputs.begin(), inputs.end(),
                     [&](const std::string& input) { return platform.SameName(full_path, input); });
}

// For each record of `table`, whether a later record has the same name, so
// that a split that replaces existing files replaces the one it writes for
// it. The same name's bytes make the same path; names that differ in their
// bytes but lead to one file (another case on Windows) are not found, and
// are only flushed for nothing. By a hash of each name, the names compared
// only where two hashes meet: a few bytes a record, also for a table of
// millions.
std::vector<bool> ReplacedLater(const tbgmfat& table) {
  std::vector<std::pair<size_t, size_t>> keys;  // the name's hash, the record
  keys.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    keys.emplace_back(std::hash<std::string>{}(table[i].Name()), i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<bool> later(table.size(), false);
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    const size_t record = keys[k].second, next = keys[k + 1].second;
    if (keys[k].first == keys[k + 1].first && table[record].Name() == table[next].Name()) {
      later[record] = true;
    }
  }
  return later;
}

// Whether the character `c` takes two columns on a console: the wide and
// full-width characters of East Asian scripts.
bool Wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The width of `text` on a console, read as UTF-8: one column a character,
// two for a wide one; a byte that begins no character of UTF-8 (a name
// in another character set) takes one, as a terminal shows it.
size_t Width(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        length = 1;  // not UTF-8: the byte alone
        break;
      }
      c = c << 6 | (next & 0x3F);
    }
    width += length > 1 && Wide(c) ? 2 : 1;
    i += length;
  }
  return width;
}

// The table of the format file `FmtName` beside the data file `DatName`
// (both full paths), as aligned columns and a summary line, with a note for
// each track that a split would refuse or fail on. Returns whether a split
// would go through (as far as the table tells).
struct tlistoptions {
  std::string encoding;  // -O
  std::string output;    // -o, a full path; "" for the format file's folder
  bool no_clobber = false;
};
bool ListFat(Platform& platform, const std::string& FmtName, const std::string& DatName,
             const tlistoptions& list) {
  FileId fmt_id;
  const std::string table = platform.ReadAll(FmtName, &fmt_id);
  // Without the data file the table is shown all the same.
  std::string no_data;
  uint64_t data_size = 0;
  try {
    data_size = platform.OpenRead(DatName)->Size();
  } catch (const EFOpenError& error) {
    no_data = error.Message();
  }
  const size_t count = table.size() / tbgmrec::kSize;
  const std::string folder =
      list.output.empty() ? FolderOf(platform, FmtName) : WithDelimiter(platform, list.output);
  const ttrackfolder wave_files(platform, folder, list.encoding);
  bool stops = !no_data.empty();

  std::vector<std::array<std::string, 6>> rows = {
      {"#", "Name", "Offset", "Length", "Duration", "Note"}};
  std::map<std::string, size_t> first_of;  // a name's first record, by its folded full path
  uint64_t audio = 0, last_end = kLeadIn, furthest = kLeadIn;
  for (size_t i = 0; i < count; ++i) {
    const tbgmrec record = RecordAt(table, i);
    const ttrackfile file = wave_files.File(record);
    const std::string& name = file.name;
    const uint64_t end = uint64_t{record.offset} + record.length;
    std::vector<std::string> notes;
    // Where a split stops: the reason in its words.
    std::string refused = Printable(file.problem);
    if (refused.empty() && IsInput(platform, file.full_path, {FmtName, DatName})) {
      refused = platform.InUseText();
    }
    // A folder in the track's name that is not there: the split makes none.
    const std::string track_folder = FolderOf(platform, file.full_path);
    if (refused.empty() && !platform.SameName(track_folder, wave_files.Full()) &&
        platform.KindOf(track_folder) == Platform::Kind::kNone) {
      refused = "its folder \"" + Printable(track_folder) + "\" is not there";
    }
    if (!refused.empty()) notes.push_back("a split stops here: " + refused);
    if (refused.empty() && platform.KindOf(file.path) != Platform::Kind::kNone) {
      notes.push_back(list.no_clobber ? "a file of that name is there: a split keeps it"
                                      : "a file of that name is there: a split replaces it");
    }
    stops = stops || !refused.empty();
    // A track of no bytes lies nowhere: no gap, no overlap, and the next
    // track is measured against the one before it.
    if (record.length > 0 && record.offset > last_end) {
      notes.push_back("gap of " + Grouped(record.offset - last_end) + " bytes before it");
    } else if (record.length > 0 && record.offset < last_end) {
      notes.push_back("overlap of " + Grouped(last_end - record.offset) + " bytes");
    }
    const auto first = first_of.emplace(platform.FoldedName(file.full_path), i);
    if (!first.second) notes.push_back("same name as #" + Grouped(first.first->second + 1));
    if (no_data.empty() && end > data_size) {
      notes.push_back("runs " + Grouped(end - std::max<uint64_t>(data_size, record.offset)) +
                      " bytes past the data file's end; a split stops here");
      stops = true;
    }
    std::string note;
    for (const std::string& part : notes) note += (note.empty() ? "" : "; ") + part;
    rows.push_back({std::to_string(i + 1), Printable(name), Grouped(record.offset),
                    Grouped(record.length), Duration(record.length), note});
    audio += record.length;
    if (record.length > 0) last_end = end;
    furthest = std::max(furthest, end);
  }

  // Numbers to the right, names and notes to the left; two blanks between.
  std::array<size_t, 6> widths{};
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string pad(widths[c] - Width(row[c]), ' ');
      const bool left = c == 1 || c == 5;
      line += (c == 0 ? "" : "  ") + (left ? row[c] + pad : pad + row[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    WriteLine(platform, line);
  }
  std::string summary = Grouped(count) + (count == 1 ? " track, " : " tracks, ") + Grouped(audio) +
                        " bytes of audio (" + Duration(audio) + ")";
  if (no_data.empty()) {
    summary += "; " + Grouped(data_size > furthest ? data_size - furthest : 0) +
               " bytes in the data file after the last track";
  }
  if (table.size() % tbgmrec::kSize != 0) {
    summary += "; " + Grouped(table.size() % tbgmrec::kSize) +
               " bytes at the format file's end, too few for a record";
  }
  WriteLine(platform, summary + ".");
  if (!no_data.empty()) {
    WriteLine(platform, no_data +
                            "; the notes of tracks past the data file's end, and the bytes "
                            "after the last track, need it.");
  }
  return !stops;
}

// An error of the listing: "orvelune: " and its message, on standard error.
void ReportListError(Platform& platform, const Exception& error) {
  platform.WriteErr("orvelune: " + error.Message() + platform.LineBreak());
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
  platform.Remove(aside);
  if (platform.Link(path, aside)) {
    try {
      platform.Rename(aside, backup);
    } catch (...) {
      platform.Remove(aside);
      throw;
    }
  } else {
    platform.Rename(path, backup);
  }
}

}  // namespace

void SplitBgm(Platform& platform, const std::string& DatName, const std::string& FmtName,
              const std::string& OutDir, const tsplitoptions& options) {
  const bool no_clobber = options.no_clobber;
  const std::string prefix = OutDir.empty() ? OutDir : WithDelimiter(platform, OutDir);
  std::string why;
  if (!platform.MakeDirs(OutDir, &why)) throw EFCreateError(platform.FullPath(prefix), why);

  tbgmfat table;
  FileId fmt_id;
  ReadFat(platform, FmtName, table, &fmt_id);

  // Other programs may read the data file while the split holds it, but not
  // write it.
  const std::unique_ptr<InputFile> data = platform.OpenRead(DatName);
  // Files that no track may be written over: the inputs, and the console's
  // own file when its output is redirected to one.
  std::vector<FileId> inputs = {fmt_id, data->Id()};
  for (const FileId& console : platform.ConsoleFiles()) inputs.push_back(console);
  const std::string folder = platform.FullPath(prefix);
  // The inputs by name as well, for file systems that give no identity.
  const std::array<std::string, 2> input_names = {platform.FullPath(FmtName),
                                                  platform.FullPath(DatName)};

  // One run at a time writes into a folder: two would take each other's
  // work files.
  Platform::tholder holder;
  const std::unique_ptr<Platform::FolderHold> hold = platform.HoldFolder(folder, &holder);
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
  const std::string of_all =
      " of " + Grouped(table.size()) + (table.size() == 1 ? " track" : " tracks");
  size_t done = 0;
  tbackups backups(platform, options.backup);
  const ttrackfolder wave_files(platform, prefix, options.name_encoding);
  // A file that a later track replaces need not reach the disk: its audio
  // is lost anyway. Where existing files are kept, none is replaced; where
  // backups are made, each file is flushed before it replaces one, so that
  // a run after a power loss never takes an empty file for a backup.
  const std::vector<bool> replaced_later =
      no_clobber || backups.Any() ? std::vector<bool>(table.size(), false) : ReplacedLater(table);
  for (size_t i = 0; i < table.size(); ++i) {
    const tbgmrec& record = table[i];
    const ttrackfile file = wave_files.File(record);
    const std::string& name = file.name;
    const std::string& path = file.path;
    const std::string& full_path = file.full_path;
    const std::string& problem = file.problem;
    const bool input = problem.empty() && IsInput(platform, full_path, input_names);
    const bool kept =
        problem.empty() && no_clobber && platform.KindOf(path) != Platform::Kind::kNone;
    // Where backups are asked for, a file that holds this very track is
    // left as it is: a second run, or one after a stop, then keeps the
    // backup of what the user had, instead of a backup of the track.
    const bool same = problem.empty() && !input && !kept && backups.Any() &&
                      HoldsTrack(platform, path, *data, record.offset, record.length);
    WriteLine(platform, Printable(name) + (kept   ? "... kept: a file of that name exists"
                                           : same ? "... left as it is: it holds this track already"
                                                  : "..."));
    if (!problem.empty()) throw EFCreateError(Printable(full_path), problem);
    if (input) throw EFCreateError(full_path, platform.InUseText());
    // A work file that a split cut off left at the track's work name.
    const auto say_removed = [&] {
      WriteLine(platform, "Removed \"" + Printable(platform.FullPath(WorkName(path))) +
                              "\", left unfinished by a split that was cut off.");
    };
    // Beside a file that is kept, it goes too.
    if (kept && platform.KindOf(WorkName(path)) == Platform::Kind::kFile &&
        platform.Remove(WorkName(path))) {
      say_removed();
    }
    if (kept || same) {
      next_offset(record);
      ++done;
      continue;
    }
    // A stop removes the unfinished file: what is at the track's name stays
    // as it was, and the line says so where something is there.
    platform.OnStop({WorkName(path)}, "Stopped after " + Grouped(done) + of_all + ".");
    // A name that leads to a file this run wrote already (the same name
    // again, or one that the system takes for it: another case on
    // Windows): that track's audio is lost, and the user hears of it.
    twavehooks hooks;
    hooks.on_stale = say_removed;
    bool replaces_own = false;  // a file that this run wrote: no backup of it
    hooks.on_create = [&](bool replaces_file, const FileId& replaced) {
      if (replaces_file) {
        platform.OnStop({WorkName(path)}, "Stopped after " + Grouped(done) + of_all + "; " +
                                              Printable(name) + " was left as it was.");
      }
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
      replaced_backup = platform.KindOf(backup_path) != Platform::Kind::kNone;
      KeepAsBackup(platform, path, backup_path);
      kept_as = name + backup_path.substr(full_path.size());
      platform.SyncFolder(FolderOf(platform, backup_path));
    };
    hooks.on_placed = [&] {
      platform.OnStop({}, "Stopped after " + Grouped(done + 1) + of_all + ".");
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
    try {
      written = WriteWave(platform, path, *data, record.offset, record.length, inputs, hooks,
                          {no_clobber, replaced_later[i]});
    } catch (...) {
      say_kept();
      throw;
    }
    ++done;
    say_kept();
    wrote = true;
    if (written.Known()) {
      written_ids.insert(Key(written));
    } else {
      written_names.insert(full_path);
    }
    next_offset(record);
  }
  if (data->Size() != LastOffset) {
    WriteLine(platform, "Warning: LastOffset doesn't point to the end of the BGM DAT file.");
  }
  // The wave files' audio is on the disk before the split says it has
  // finished: a power loss after that leaves every file whole.
  if (wrote) platform.SyncFiles(folder);
}

int RunProgram(Platform& platform, const std::vector<std::string>& args) {
  return RunProgramBody(platform, [&] {
    const tcommandline line = ReadCommandLine(args, kOptions, ReadRules(platform, kHelp, true));
    if (!line.error.empty()) return WrongCommandLine(platform, "orvelune", line.error);
    // Further operands are passed over, each named; a wrong option made
    // the command line wrong above.
    for (const std::string& ignored : line.ignored) {
      platform.WriteErr("orvelune: ignored argument '" + ignored + "'" + platform.LineBreak());
    }
    tcommandoptions options;
    for (const auto& [id, value] : line.given) {
      switch (id) {
        case kOutput:
          options.output = value;
          break;
        case kList:
          options.list = true;
          break;
        case kNoClobber:
          options.no_clobber = true;
          break;
        case kNameEncoding:
          options.name_encoding = value;
          options.name_encoding_given = true;
          break;
        case kNoWait:
          options.no_wait = true;
          break;
        case kHelp:
          options.help = true;
          break;
        case kVersion:
          options.version = true;
          break;
        default:
          options.backup.Take(id, value);
      }
    }
    if (options.help) {
      for (const char* text : kHelpText) WriteLine(platform, text);
      for (const std::string& text : NameEncodingHelp(25)) WriteLine(platform, text);
      for (const char* text : kHelpOptions) WriteLine(platform, text);
      for (const char* text : kBackupControls) WriteLine(platform, text);
      for (const char* text : kHelpEnd) WriteLine(platform, text);
      return 0;
    }
    if (options.version) {
      WriteVersion(platform, "orvelune");
      return 0;
    }
    tbackuppolicy backup;
    std::string wrong = ReadBackupPolicy(platform, options.backup, tbackupkind::kNone, &backup);
    if (wrong.empty() && options.name_encoding_given) {
      wrong = ReadNameEncoding(platform, options.name_encoding);
    }
    if (!wrong.empty()) return WrongCommandLine(platform, "orvelune", wrong);
    std::string FmtName = kFmtName;
    if (!line.operands.empty() && !line.operands[0].empty()) FmtName = line.operands[0];

    if (options.list) {
      // A tool's errors, as such tools give them: on standard error, after
      // the program's name. Output cut short by its reader (| head) ends the
      // listing without a word.
      bool goes_through = false;
      RunCatching(
          [&] {
            FmtName = platform.FullPath(FmtName);
            tlistoptions list{options.name_encoding, "", options.no_clobber};
            if (!options.output.empty()) list.output = platform.FullPath(options.output);
            goes_through = ListFat(platform, FmtName, FolderOf(platform, FmtName) + kDatName, list);
          },
          [&](const Exception& error) {
            const auto* io = dynamic_cast<const EInOutError*>(&error);
            if (io == nullptr || !ReaderGone(io->Code())) ReportListError(platform, error);
          });
      return goes_through ? 0 : 1;
    }

    WriteLine(platform,
              "~ Orvelune ~\tby the Orvelune authors\torvelune@example.org"
              "\thttps://orvelune.example.org/");
    WriteLine(platform, "\t11 Feb 10");
    WriteLine(platform, "");

    // The split runs in the format file's folder, so that the data file is
    // found and the wave files land beside it. The full path still names the
    // format file there, also when it was given relative to the old folder;
    // so does an output folder.
    FmtName = platform.FullPath(FmtName);
    const std::string OutDir = options.output.empty() ? kOutDir : platform.FullPath(options.output);
    platform.ChangeDir(FolderOf(platform, FmtName));

    const bool failed = !RunReported(platform, [&] {
      SplitBgm(platform, kDatName, FmtName, OutDir,
               {options.no_clobber, backup, options.name_encoding});
    });
    WriteLine(platform, "Spliting finished.");
    // Wait for Enter, so a console window stays open.
    if (!options.no_wait && platform.WaitsAtEnd()) platform.ReadLine();
    return failed ? 1 : 0;
  });
}

}  // namespace orvelune
