/*
 * Runs orvelune-pack from its arguments. ReadCommandLine reads them against kOptions, and `wrong`
 * collects the first problem found. Each option met is then copied into tpackoptions, or passed to
 * tbackupoptions. The cases are decided in a set order: help, the usage shown when started with no
 * arguments in a window of its own, the version, the backup policy and the --json rule, and only
 * then PackBgm inside RunReported. The help is built from the three text arrays here, with the
 * name-encoding help and kBackupControls placed between them.
 */
#include "pack_command.h"

#include <cstdint>

#include "backup.h"
#include "convert.h"
#include "options.h"
#include "pack.h"
#include "report.h"
#include "track_path.h"

namespace orvelune {
namespace {

// The program's options, its help, and what they give.
enum { kWaves = 1, kCheck, kJson, kRequireAll, kNoConvert, kAlign, kCompact, kHelp, kVersion };
// The ids in the enum are matched by RunPack's switch. Any id it does not match, such as those of
// BackupOptions(), goes to tbackupoptions::Take.
const std::vector<toption> kOptions = OptionTable({
    {
        {kWaves, 'w', "waves", true, "folder"},
        {kCheck, 'c', "check", false},
        {kJson, 0, "json", false},
        {kRequireAll, 0, "require-all", false},
        {kNoConvert, 0, "no-convert", false},
        {kAlign, 0, "align", true, "n"},
        {kCompact, 0, "compact", false},
    },
    NameEncodingOptions(),
    BackupOptions(),
    HelpAndVersion(kHelp, kVersion),
});
// show_help prints these lines first, then NameEncodingHelp(24), kHelpOptions, kBackupControls and
// kHelpEnd, so each array's wording must fit where it falls in that order.
const char* const kHelpText[] = {
    "Usage: orvelune-pack [OPTION]... FORMAT-FILE [OUT-FOLDER]",
    "Put wave files back into a background-music archive: write a new format file",
    "qvbgm_95.fmt and data file qvbgm.dat into OUT-FOLDER, with the audio of the wave",
    "file of each track of FORMAT-FILE (the template), each track in its place in the",
    "template's data file, with the bytes around it; where a track's length changed,",
    "what follows it moves by the difference (rounded up to the boundaries on which",
    "the template's tracks start, where they show any).",
    "OUT-FOLDER is made if missing; left out, it is the folder packed beside",
    "FORMAT-FILE. It may be FORMAT-FILE's own folder: the archive there is replaced.",
    "An archive in OUT-FOLDER is replaced so that a kill, a stop, an error or a",
    "power loss leaves either it or the new one, whole.",
    "",
    "  -w, --waves=FOLDER  read the wave files from FOLDER instead of the format",
    "                        file's folder",
    "  -c, --check         check every wave file and the output folder, report",
    "                        every problem, and write nothing",
    "      --json          with --check: tell it as one JSON document, for scripts",
    "      --require-all   refuse a record whose wave file is missing, instead of",
    "                        keeping the template's audio for it",
    "      --no-convert    refuse a wave file that is not 16-bit stereo PCM at",
    "                        44,100 Hz, instead of converting it",
    "      --compact       put the tracks back to back in the table's order, without",
    "                        the template's bytes between and after them",
    "      --align=N       like --compact, but start each track at a multiple of N",
    "                        bytes (a power of two up to 1048576), after zero bytes",
};
// After the line of -O.
const char* const kHelpOptions[] = {
    "      --backup[=CONTROL]  keep the archive that is replaced, as a backup",
    "  -b                  like --backup but does not accept an argument",
    "      --no-backup     keep no backup of the archive that is replaced",
    "  -S, --suffix=SUFFIX  override the usual backup suffix",
    "  -h, --help          display this help and exit",
    "  -V, --version       output version information and exit",
    "",
    "A record whose wave file is missing keeps its audio from the template's data",
    "file: only the tracks you changed need their wave files.",
    "The archive holds 16-bit stereo PCM at 44,100 Hz: wave files of that kind go in",
    "byte for byte. Others are converted: wave files of any PCM or float kind, AIFF,",
    "FLAC, Ogg Vorbis and Opus, and MP3 where the build reads it; resampled, mixed to",
    "stereo and dithered to 16 bits. A file of a track's name with one of these",
    "extensions, in any case, is taken where its wave file is missing or holds the",
    "template's audio: flac ogg opus aiff aif aifc mp3 (two edits stop the pack).",
    "The template's data file is qvbgm.dat beside FORMAT-FILE; beside a FORMAT-FILE",
    "named as a backup (qvbgm_95.fmt~, qvbgm_95.fmt.~N~, or with the backup suffix)",
    "it is the data file of that backup name (qvbgm.dat~), which must be there.",
    "Without a data file the new one's first 16 bytes are zero bytes. A record of",
    "no name and no bytes is an unused slot, kept as it is.",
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

// The value of --align: a power of two up to 1 MiB.
std::string ReadAlign(const std::string& value, uint64_t* align) {
  // Returns "" when the value is accepted and stored in `align`, else the message for the command
  // line. For example, "4096" is stored, while "3000", "0", "", "4k" and "2097152" are refused.
  constexpr uint64_t kMost = 1 << 20;
  uint64_t n = 0;
  for (char c : value) {
    // Once `n` passes kMost, the next digit resets it to 0 and stops the loop. This keeps `n`
    // below about ten times kMost, so a long run of digits cannot overflow and is refused.
    if (c < '0' || c > '9' || n > kMost) {
      n = 0;
      break;
    }
    n = n * 10 + (c - '0');
  }
  // n & (n - 1) clears the lowest set bit, so it is zero only for a power of two: 4096 & 4095 is
  // 0, but 3000 & 2999 is not.
  if (n == 0 || n > kMost || (n & (n - 1)) != 0) {
    return "invalid argument '" + value + "' for '--align': a power of two from 1 to " +
           Grouped(kMost) + " is needed";
  }
  *align = n;
  return "";
}

}  // namespace

int RunPack(Platform& platform, const std::vector<std::string>& args) {
  return RunProgramBody(platform, [&] {
    // Rules with `lenient` false: a third operand makes the command line wrong rather than being
    // passed over.
    const tcommandline line = ReadCommandLine(args, kOptions, ReadRules(platform, kHelp, false));
    // Only the first problem is kept. Every later check runs only while `wrong` is still empty.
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
    // Options take effect in the order given. --compact and --align both write options.align, so
    // the last one wins: "--align=4096 --compact" packs back to back.
    for (const auto& [id, value] : line.given) {
      switch (id) {
        case kWaves:
          options.waves = value;
          break;
        case kCheck:
          options.check = true;
          break;
        case kJson:
          options.json = true;
          break;
        case kRequireAll:
          options.require_all = true;
          break;
        case kNoConvert:
          options.convert = false;
          break;
        case kAlign:
          if (wrong.empty()) wrong = ReadAlign(value, &options.align);
          break;
        case kCompact:
          options.align = 1;
          break;
        case kNameEncoding:
          // The value is stored even when ReadNameEncoding refuses it. The refusal in `wrong`
          // stops the run before the value is used.
          options.name_encoding = value;
          if (wrong.empty()) wrong = ReadNameEncoding(platform, value);
          break;
        case kHelp:
          help = true;
          break;
        case kVersion:
          version = true;
          break;
        default:
          // Any option not matched above is a backup option, read later as a whole by
          // ReadBackupPolicy.
          backup.Take(id, value);
      }
    }
    const auto show_help = [&] {
      for (const char* text : kHelpText) WriteLine(platform, text);
      for (const std::string& text : NameEncodingHelp(24)) WriteLine(platform, text);
      for (const char* text : kHelpOptions) WriteLine(platform, text);
      for (const char* text : kBackupControls) WriteLine(platform, text);
      for (const char* text : kHelpEnd) WriteLine(platform, text);
    };
    // This tests line.error, not `wrong`. A --help given with no format file or a bad --align
    // value still shows the help and exits 0. Only an option the reading itself found wrong
    // prevents it.
    if (help && line.error.empty()) {
      show_help();
      return 0;
    }
    // Started with nothing in a window of its own (a double-click): the
    // usage, in a window that stays until it has been read.
    if (args.empty() && platform.console.OwnConsole()) {
      show_help();
      WriteLine(platform, "Press Enter to close this window.");
      platform.console.ReadLine();
      return 2;
    }
    // Help is checked first, so when both --help and --version are given, only the help is shown.
    if (version && line.error.empty()) {
      WriteVersion(platform, "orvelune-pack");
      WriteLine(platform, ConversionBuiltIn()
                              ? "Converts audio with " + ConversionLibraries() + "."
                              : "Built without the audio libraries: converts nothing.");
      return 0;
    }
    // The backup policy is read only after help and version, so a bad backup control or suffix
    // does not keep them from showing.
    if (wrong.empty())
      wrong = ReadBackupPolicy(platform, backup, tbackupkind::kFirst, &options.backup);
    if (wrong.empty() && options.json && !options.check) {
      wrong = "option '--json' goes with '--check'";
    }
    // WrongCommandLine makes the exit status, which pack_command.h gives as 2 for a wrong command
    // line.
    if (!wrong.empty()) return WrongCommandLine(platform, "orvelune-pack", wrong);
    bool done = false;
    // `failed` is set when RunReported catches and reports an error. `done` stays false when a
    // check finds problems.
    const bool failed = !RunReported(
        platform,
        [&] {
          const std::string fmt = line.operands[0];
          // Without an output folder (a format file dropped onto the program),
          // the folder "packed" beside the format file.
          const std::string out = line.operands.size() == 2
                                      ? line.operands[1]
                                      : FolderOf(platform, platform.files.FullPath(fmt)) + "packed";
          done = PackBgm(platform, fmt, out, options);
        },
        /*on_stderr=*/true);
    // A console window that opened for this program alone (a double-click,
    // a drop) closes when it ends: it waits, so that the result can be read.
    if (platform.console.OwnConsole()) {
      WriteLine(platform, "Press Enter to close this window.");
      platform.console.ReadLine();
    }
    // A reported error or a check with problems exits 1. A pack or check that went through exits
    // 0.
    return failed || !done ? 1 : 0;
  });
}

}  // namespace orvelune
