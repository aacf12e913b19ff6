/*
 * Turns the program's arguments into one run: the command line is read against kOptions, each
 * option found fills tcommandoptions, and help or version end the run before any value is checked.
 * The backup policy, the name encoding, each track choice and the pairing of --json with --list
 * are then checked in that order, and the first fault makes the command line wrong. With --list
 * the table is shown and nothing is written. Otherwise the working folder becomes the format
 * file's folder, and SplitBgm runs under RunReported, whose false result gives exit status 1.
 */
#include "split_command.h"

#include "backup.h"
#include "errors.h"
#include "fat.h"
#include "options.h"
#include "report.h"
#include "split.h"
#include "split_list.h"
#include "track_path.h"

namespace orvelune {
namespace {

// The output folder where -o is not given; by the time it is used, ChangeDir has made the current
// folder the format file's folder.
const char kOutDir[] = ".";

// The program's options, its help, and what they give.
enum { kOutput = 1, kList, kJson, kNoClobber, kNoWait, kHelp, kVersion };
// The ids from the shared groups (tracks, name encoding, backups) are defined with those groups;
// the switch in RunProgram hands every id it does not name to the backup options.
const std::vector<toption> kOptions = OptionTable({
    {
        {kOutput, 'o', "output", true, "folder"},
        {kList, 'l', "list", false},
        {kJson, 0, "json", false},
        {kNoClobber, 'n', "no-clobber", false},
    },
    TrackOptions(),
    NameEncodingOptions(),
    BackupOptions(),
    {
        {kNoWait, 0, "no-wait", false},
    },
    HelpAndVersion(kHelp, kVersion),
});
// Printed in pieces, with the track help, the name-encoding help, kHelpOptions, the backup
// controls and kHelpEnd in between, in the order RunProgram writes them.
const char* const kHelpText[] = {
    "Usage: orvelune [OPTION]... [FORMAT-FILE]",
    "Split a background-music archive into wave files: one RIFF/WAVE file (16-bit",
    "stereo PCM at 44,100 Hz) for each track of FORMAT-FILE, with the track's audio",
    "from the data file qvbgm.dat beside it (beside a format file named as a",
    "backup, such as qvbgm_95.fmt~, the data file of that backup name: qvbgm.dat~).",
    "FORMAT-FILE is qvbgm_95.fmt in the current folder when it is left out or empty.",
    "",
    "  -o, --output=FOLDER  write the wave files into FOLDER (made if missing)",
    "                         instead of the format file's folder",
    "  -l, --list           write nothing: show the table, with each track's place,",
    "                         length and duration and where it is out of place",
    "      --json           with --list: show it as one JSON document, for scripts",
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
  bool json = false;
  bool no_clobber = false;
  tselection tracks;
  std::string name_encoding;
  // Lets an empty -O value still be checked by ReadNameEncoding, while a missing -O skips the
  // check.
  bool name_encoding_given = false;
  tbackupoptions backup;
  bool no_wait = false;
  bool help = false;
  bool version = false;
};

// An error of the listing: "orvelune: " and its message, on standard error.
void ReportListError(Platform& platform, const Exception& error) {
  platform.console.WriteErr("orvelune: " + error.Message() + platform.rules.LineBreak());
}

}  // namespace

int RunProgram(Platform& platform, const std::vector<std::string>& args) {
  return RunProgramBody(platform, [&] {
    const tcommandline line = ReadCommandLine(args, kOptions, ReadRules(platform, kHelp, true));
    if (!line.error.empty()) return WrongCommandLine(platform, "orvelune", line.error);
    // Further operands are passed over, each named; a wrong option made
    // the command line wrong above.
    for (const std::string& ignored : line.ignored) {
      platform.console.WriteErr("orvelune: ignored argument '" + ignored + "'" +
                                platform.rules.LineBreak());
    }
    tcommandoptions options;
    // A repeated -o, -O or similar option keeps its last value, since each occurrence overwrites
    // the field; -t instead adds every WHICH it is given.
    for (const auto& [id, value] : line.given) {
      switch (id) {
        case kOutput:
          options.output = value;
          break;
        case kList:
          options.list = true;
          break;
        case kJson:
          options.json = true;
          break;
        case kTrack:
          options.tracks.which.push_back(value);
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
          // Every id not named above is a backup option, such as --backup, -b, --no-backup or
          // --suffix.
          options.backup.Take(id, value);
      }
    }
    // Help comes before version and before any check, so --help with a bad -O value or a bad -t
    // still shows the help and exits with 0.
    if (options.help) {
      for (const char* text : kHelpText) WriteLine(platform, text);
      for (const std::string& text : TrackHelp()) WriteLine(platform, text);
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
    // The default kind is kNone, so no backups are made unless they are asked for.
    std::string wrong = ReadBackupPolicy(platform, options.backup, tbackupkind::kNone, &backup);
    if (wrong.empty() && options.name_encoding_given) {
      wrong = ReadNameEncoding(platform, options.name_encoding);
    }
    // Only the first wrong choice is reported; later ones are not read once `wrong` is set.
    for (const std::string& which : options.tracks.which) {
      if (wrong.empty()) wrong = ReadTrackChoice(which);
    }
    if (wrong.empty() && options.json && !options.list) {
      wrong = "option '--json' goes with '--list'";
    }
    if (!wrong.empty()) return WrongCommandLine(platform, "orvelune", wrong);
    // An empty first operand counts as none, so the format file falls back to kFmtName.
    std::string FmtName = kFmtName;
    if (!line.operands.empty() && !line.operands[0].empty()) FmtName = line.operands[0];

    if (options.list) {
      // A tool's errors, as such tools give them: on standard error, after
      // the program's name. Output cut short by its reader (| head) ends the
      // listing without a word.
      bool goes_through = false;
      RunCatching(
          [&] {
            // The full path is taken before DataFileOf, so the data file is looked for beside the
            // format file rather than being resolved again from some other folder.
            FmtName = platform.files.FullPath(FmtName);
            tlistoptions list{options.name_encoding, "", options.no_clobber, options.tracks,
                              options.json};
            if (!options.output.empty()) list.output = platform.files.FullPath(options.output);
            goes_through =
                ListFat(platform, FmtName, DataFileOf(platform, FmtName, backup.suffix).path, list);
          },
          [&](const Exception& error) {
            // Only a write error from a reader that has gone quietly ends the listing;
            // goes_through stays false then, so the exit status is still 1.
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
    FmtName = platform.files.FullPath(FmtName);
    // This is resolved before ChangeDir, because a relative -o names a folder below the folder the
    // program was started in.
    const std::string OutDir =
        options.output.empty() ? kOutDir : platform.files.FullPath(options.output);
    platform.files.ChangeDir(FolderOf(platform, FmtName));

    // The data file that belongs with the format file: qvbgm.dat, or the
    // one of the same backup name.
    const tdatafile data = DataFileOf(platform, FmtName, backup.suffix);
    const bool failed = !RunReported(platform, [&] {
      RequirePairedDataFile(platform, FmtName, data);
      // kDatName plus the suffix is a bare name, found in the format file's folder only because
      // ChangeDir ran first.
      SplitBgm(platform, kDatName + data.suffix, FmtName, OutDir,
               {options.no_clobber, backup, options.name_encoding, options.tracks});
    });
    // This line is printed whether or not the split failed; RunReported has already told any
    // error.
    WriteLine(platform, "Spliting finished.");
    // Wait for Enter, so a console window stays open.
    if (!options.no_wait && platform.rules.WaitsAtEnd()) platform.console.ReadLine();
    return failed ? 1 : 0;
  });
}

}  // namespace orvelune
