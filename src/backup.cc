/*
 * Reads the backup options and the environment into a policy, and hands out backup names for one
 * run. ReadBackupPolicy picks the suffix and, through ReadControl, the kind; tbackups then applies
 * that policy. NameFor gives a simple name or falls back to NumberedFor, which counts on from
 * Highest's per-folder cache, filled once per folder through BackupNumber. BackupSuffixOf and
 * DataFileOf read file names the same way, so that a format file named as a backup is paired with
 * the data file of the same backup name.
 */
#include "backup.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "track_path.h"

namespace orvelune {
namespace {

// Two words per kind. A beginning that fits several words is taken only if they all name one kind:
// "of" fits only "off" and gives kNone, while "n" fits none, never, nil and numbered and is
// ambiguous.
const std::pair<const char*, tbackupkind> kControls[] = {
    {"none", tbackupkind::kNone},         {"off", tbackupkind::kNone},
    {"simple", tbackupkind::kSimple},     {"never", tbackupkind::kSimple},
    {"existing", tbackupkind::kExisting}, {"nil", tbackupkind::kExisting},
    {"numbered", tbackupkind::kNumbered}, {"t", tbackupkind::kNumbered},
};

// The kind that `word` names, whole or by a beginning that names one kind
// only, as coreutils reads it; "" or what is wrong with it, `context` naming
// where it came from.
std::string ReadControl(const std::string& word, const std::string& context, tbackupkind* kind) {
  bool found = false, ambiguous = false;
  for (const auto& [name, named] : kControls) {
    if (word == name) {
      *kind = named;
      return "";
    }
    // An empty word fits no entry this way, so "" ends as invalid.
    if (!word.empty() && std::string(name).compare(0, word.size(), word) == 0) {
      // A beginning is ambiguous only once it has also fit a word of another kind.
      ambiguous = ambiguous || (found && *kind != named);
      *kind = named;
      found = true;
    }
  }
  if (found && !ambiguous) return "";
  return std::string(ambiguous ? "ambiguous" : "invalid") + " argument '" + word + "' for '" +
         context +
         "'; valid arguments are 'none', 'off', 'simple', 'never', 'existing', "
         "'nil', 'numbered', 't'";
}

// The N of a numbered backup's name "NAME.~N~", where `entry` is one
// (and NAME is not empty); 0 otherwise.
unsigned long BackupNumber(const std::string& entry, size_t* mark_at = nullptr) {
  // The shortest such name is "a.~1~": five characters.
  if (entry.size() < 5 || entry.back() != '~') return 0;
  // The search starts at size-2, so the closing '~' is never taken as part of ".~"; ".~" at size-2
  // leaves no digits and is refused below.
  const size_t mark = entry.rfind(".~", entry.size() - 2);
  // A mark at 0 would leave NAME empty.
  if (mark == std::string::npos || mark == 0) return 0;
  const std::string digits = entry.substr(mark + 2, entry.size() - mark - 3);
  // With no leading zero and at most nine digits, "song.~12~" gives 12, and every value fits an
  // unsigned long.
  if (digits.empty() || digits[0] == '0' || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  if (mark_at != nullptr) *mark_at = mark;
  return std::strtoul(digits.c_str(), nullptr, 10);
}

}  // namespace

std::string BackupSuffixOf(const std::string& name, const std::string& suffix) {
  size_t mark = 0;
  // A numbered suffix is tried first: "a.fmt.~3~" gives ".~3~".
  if (BackupNumber(name, &mark) != 0) return name.substr(mark);
  // Then the run's suffix, then "~"; an empty suffix is skipped, and a name that is nothing but
  // the suffix is not a backup's name.
  for (const std::string& simple : {suffix, std::string("~")}) {
    if (!simple.empty() && name.size() > simple.size() &&
        name.compare(name.size() - simple.size(), simple.size(), simple) == 0) {
      return simple;
    }
  }
  return "";
}

tdatafile DataFileOf(const Platform& platform, const std::string& fmt_path,
                     const std::string& suffix) {
  const std::string folder = FolderOf(platform, fmt_path);
  tdatafile data;
  // Only the part after the folder is read, so a folder's name never lends a suffix.
  data.suffix = BackupSuffixOf(fmt_path.substr(folder.size()), suffix);
  data.path = folder + kDatName + data.suffix;
  return data;
}

void RequirePairedDataFile(Platform& platform, const std::string& fmt_path, const tdatafile& data) {
  // There is nothing to require where the format file is not named as a backup, or where its
  // paired data file exists.
  if (data.suffix.empty() || platform.files.KindOf(data.path) != FileSystem::Kind::kNone) return;
  throw EFOpenError(data.path, "No such file or directory: the format file \"" + fmt_path +
                                   "\", named as a backup, is read with the data file of the "
                                   "same backup name");
}

std::vector<toption> BackupOptions() {
  return {
      {kBackupB, 'b', nullptr, false},
      {kBackup, 0, "backup", true, nullptr, /*value_optional=*/true},
      {kNoBackup, 0, "no-backup", false},
      {kSuffix, 'S', "suffix", true, "suffix"},
  };
}

const char* const kBackupControls[4] = {
    "  none, off       never make backups (even if --backup is given)",
    "  numbered, t     make numbered backups",
    "  existing, nil   numbered if numbered backups exist, simple otherwise",
    "  simple, never   always make simple backups",
};

bool tbackupoptions::Take(int id, const std::string& value) {
  switch (id) {
    case kBackupB:
      B();
      return true;
    case kBackup:
      Backup(value);
      return true;
    case kNoBackup:
      NoBackup();
      return true;
    case kSuffix:
      Suffix(value);
      return true;
  }
  return false;
}

std::string ReadBackupPolicy(Platform& platform, const tbackupoptions& options, tbackupkind unasked,
                             tbackuppolicy* policy) {
  // A given --suffix wins, even if empty; otherwise SIMPLE_BACKUP_SUFFIX when it is set and not
  // empty; otherwise "~".
  std::string suffix = options.suffix;
  if (!options.suffix_given &&
      (!platform.console.GetEnv("SIMPLE_BACKUP_SUFFIX", &suffix) || suffix.empty())) {
    suffix = "~";
  }
  // The first separator found refuses the suffix.
  for (const size_t at : platform.rules.Delimiters(suffix)) {
    (void)at;
    return "invalid suffix '" + suffix + "', contains directory separator";
  }
  policy->suffix = suffix;
  // A --no-backup that came last gives kNone; with no backup option at all, `unasked` holds.
  if (options.none || !options.asked) {
    policy->kind = options.none ? tbackupkind::kNone : unasked;
    return "";
  }
  // --backup=CONTROL wins over VERSION_CONTROL; an empty VERSION_CONTROL counts as unset, leaving
  // "existing".
  if (!options.control.empty()) return ReadControl(options.control, "--backup type", &policy->kind);
  std::string control;
  if (platform.console.GetEnv("VERSION_CONTROL", &control) && !control.empty()) {
    return ReadControl(control, "$VERSION_CONTROL", &policy->kind);
  }
  policy->kind = tbackupkind::kExisting;
  return "";
}

std::string tbackups::NameFor(const std::string& path) {
  std::string simple = path + policy_.suffix;
  const std::string folded_simple = platform_.rules.FoldedName(simple);
  // A name counts as there if this run has already handed it out or the file exists; names are
  // compared folded by the platform's rules.
  const auto there = [&] {
    return taken_.count(folded_simple) > 0 ||
           platform_.files.KindOf(simple) != FileSystem::Kind::kNone;
  };
  // Recording the name makes the next call for the same file find it there.
  const auto take = [&] {
    taken_.insert(folded_simple);
    return simple;
  };
  // Whether a simple backup there may not be replaced.
  const auto keeps_simple = [&] { return policy_.keep_simple && there(); };
  // kSimple with keep_simple, where the backup is there, falls through to a numbered name; kFirst
  // gives "" instead.
  switch (policy_.kind) {
    case tbackupkind::kNone:
      return "";
    case tbackupkind::kSimple:
      if (!keeps_simple()) return take();
      break;
    case tbackupkind::kFirst:
      return there() ? "" : take();
    case tbackupkind::kNumbered:
    case tbackupkind::kExisting:
      break;
  }
  // Existing: simple while no numbered backup of the file is known and the simple one may be
  // replaced.
  if (policy_.kind == tbackupkind::kExisting && Highest(path) == 0 && !keeps_simple()) {
    return take();
  }
  return NumberedFor(path);
}

std::string tbackups::NumberedFor(const std::string& path) {
  // The count is held by reference, so the increment stays: with ".~3~" on disk the calls give
  // ".~4~", then ".~5~".
  unsigned long& high = Highest(path);
  ++high;
  return path + ".~" + std::to_string(high) + "~";
}

unsigned long& tbackups::Highest(const std::string& path) {
  const std::string folder = FolderOf(platform_, path);
  const std::string folded_folder = platform_.rules.FoldedName(folder);
  // Each folder is listed only at its first use in the run.
  auto known = highest_.find(folded_folder);
  if (known == highest_.end()) {
    // "NAME.~N~": the highest N of each name in the folder.
    std::map<std::string, unsigned long>& numbers = highest_[folded_folder];
    for (const std::string& entry : platform_.files.Names(folder)) {
      size_t mark = 0;
      const unsigned long n = BackupNumber(entry, &mark);
      if (n == 0) continue;
      // Keyed by the folded full path of NAME; the highest N of its entries is kept.
      unsigned long& high = numbers[platform_.rules.FoldedName(folder + entry.substr(0, mark))];
      if (n > high) high = n;
    }
    // Found again, as the entry was inserted through operator[].
    known = highest_.find(folded_folder);
  }
  // A file with no numbered backup gets an entry of 0 here.
  return known->second[platform_.rules.FoldedName(path)];
}

}  // namespace orvelune
