#include "pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "archive_swap.h"
#include "errors.h"
#include "fat.h"
#include "file_copy.h"
#include "layout.h"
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
  bool dat_found = false;
  std::string lead_in = std::string(kLeadIn, '\0');
  bool have_data = false;
  uint64_t data_size = 0;
  std::string DatPath() const { return folder + kDatName; }
};

// What the check of a record's wave file found, for the copy: small, as
// tables hold up to hundreds of thousands of records. Where a wave file's
// audio starts is kept only for the files held open (twaves::kept); the
// copy finds it again in the others.
struct ttrack {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t length = 0;
  uint32_t same_as = kNone;  // an earlier record that names the same wave file
};

// The wave file of a record, by the index part of its identity in 64 bits:
// 12 bytes where the identity takes 24. Records of one key name one file
// only where their files' identities, asked for again, agree.
struct tseen {
  uint32_t key_low = 0, key_high = 0;
  uint32_t record = 0;

  static uint64_t KeyOf(const FileId& id) {
    // The index alone where it is 64 bits wide, as on POSIX and NTFS.
    return id.index ^ (id.index_high * 0x9E3779B97F4A7C15u);
  }
  tseen(const FileId& id, uint32_t of)
      : key_low(static_cast<uint32_t>(KeyOf(id))),
        key_high(static_cast<uint32_t>(KeyOf(id) >> 32)),
        record(of) {}
  uint64_t Key() const { return uint64_t{key_high} << 32 | key_low; }
};

// The problems found before anything is written: a screenful of them is
// kept for the report, the rest only counted, so that a file that is no
// table, or a folder without its wave files, costs little memory and time.
struct tproblems {
  static constexpr size_t kShown = 20;
  std::vector<std::exception_ptr> shown;
  uint64_t more = 0;

  void Add(std::exception_ptr problem) {
    if (shown.size() < kShown) {
      shown.push_back(std::move(problem));
    } else {
      ++more;
    }
  }
  // Adds the error being handled.
  void AddCurrent() { Add(std::current_exception()); }
  bool Empty() const { return shown.empty(); }
};

// A wave file held open from its check to its copy, and where its audio
// starts.
struct tkept {
  std::unique_ptr<InputFile> file;
  uint64_t audio_offset = 0;
};

// The wave files of all records, checked.
struct twaves {
  explicit twaves(const ttrackfolder& folder) : files(folder) {}
  ttrackfolder files;  // where they are, and how their names are read
  std::vector<ttrack> tracks;
  std::vector<bool> failed;  // of each record: its wave file has a problem
  // Of each record: its wave file is missing, and its audio comes from the
  // template's data file, where the record places it.
  std::vector<bool> from_template;
  size_t from_template_count = 0;
  std::vector<tseen> seen;  // their identities, where the drive gives them, by key
  // Those of the first records, as many as the system lets the program
  // hold and memory allows: opening and closing a file costs about as much
  // as copying a small one, so that each is opened once.
  std::vector<tkept> kept;
  tproblems problems;
};

// The most wave files held open at once: about 100 bytes each, at most
// 2 MiB in all, within the 4 MiB that the packer may take beside its
// records.
constexpr size_t kKeptMost = (size_t{2} << 20) / 100;

std::string RecordWord(size_t index) { return "record " + Grouped(index + 1); }

// Takes the hold on the output folder, and finishes or clears away what a
// pack cut off there left. EPackError, naming the holder, where another
// run (a pack, or a split) holds it.
std::unique_ptr<Platform::FolderHold> HoldAndRecover(Platform& platform, const tarchive& archive,
                                                     tbackups& backups) {
  Platform::tholder holder;
  std::unique_ptr<Platform::FolderHold> hold = platform.HoldFolder(archive.folder, &holder);
  if (!hold) {
    throw EPackError(HolderWords(holder, "Another orvelune-pack or orvelune") +
                     " is writing into the folder \"" + archive.folder +
                     "\" now; this one changed nothing there. Pack again when it has finished");
  }
  Recover(platform, archive, backups);
  return hold;
}

// An input that another program changed between its check and its copy.
EPackError Changed(const std::string& path) {
  return EPackError("The file \"" + path + "\" changed while the archive was packed");
}

// The program's options, its help, and what they give.
enum { kWaves = 1, kCheck, kRequireAll, kAlign, kCompact, kHelp, kVersion };
const std::vector<toption> kOptions = OptionTable({
    {
        {kWaves, 'w', "waves", true, "folder"},
        {kCheck, 'c', "check", false},
        {kRequireAll, 0, "require-all", false},
        {kAlign, 0, "align", true, "n"},
        {kCompact, 0, "compact", false},
    },
    NameEncodingOptions(),
    BackupOptions(),
    HelpAndVersion(kHelp, kVersion),
});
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
    "      --require-all   refuse a record whose wave file is missing, instead of",
    "                        keeping the template's audio for it",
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

// The room on the drive where the new archive goes, for its `needed` bytes:
// asked of the output folder, or of the nearest folder above it that is
// there; `told` is false where the system does not tell (or the way up is
// barred: the pack then says why).
struct troom {
  bool told = false;
  Platform::tdrivespace space;
};
troom RoomFor(Platform& platform, const std::string& folder) {
  troom room;
  std::vector<size_t> ends = platform.Delimiters(folder);  // the last one ends the folder
  try {
    while (!ends.empty()) {
      const std::string there = folder.substr(0, ends.back() + 1);
      ends.pop_back();
      if (platform.KindOf(there) == Platform::Kind::kNone) continue;
      room.told = platform.FreeSpace(there, &room.space);
      break;
    }
  } catch (const Exception&) {
    room.told = false;
  }
  return room;
}
// The room that the new archive's files of `sizes` bytes take on the drive
// (whole blocks each), and the copy of the old archive's files that the
// switch makes where the drive has no hard links.
uint64_t OnTheDrive(Platform& platform, const tarchive& archive, const troom& room,
                    std::initializer_list<uint64_t> sizes) {
  const uint64_t block = room.space.block;
  const auto blocks = [block](uint64_t bytes) { return (bytes + block - 1) / block * block; };
  uint64_t taken = 0;
  for (const uint64_t size : sizes) taken += blocks(size);
  if (!room.space.links) {
    for (const std::string& old : archive.file) {
      try {
        if (platform.KindOf(old) == Platform::Kind::kFile) {
          taken += blocks(platform.OpenRead(old)->Size());
        }
      } catch (const Exception&) {
        // The check of the output files tells.
      }
    }
  }
  return taken;
}
EPackError NoRoom(const tarchive& archive, const troom& room, uint64_t needed, uint64_t on_drive) {
  std::string takes = Grouped(needed);
  if (on_drive != needed) {
    takes += " (" + Grouped(on_drive) + " on the drive: its files take whole blocks of " +
             Grouped(room.space.block) + " bytes" +
             (room.space.links ? std::string()
                               : ", and the drive, which has no hard links, needs a copy of "
                                 "the old archive while the archives are switched") +
             ")";
  }
  return EPackError("The drive of the folder \"" + archive.folder + "\" has " +
                    Grouped(room.space.free) + " bytes free; the new archive takes " + takes +
                    ". Make room, or pack into a folder on another drive");
}

ttemplate ReadTemplate(Platform& platform, const std::string& FmtName) {
  ttemplate t;
  t.path = platform.FullPath(FmtName);
  t.folder = FolderOf(platform, t.path);
  t.table = platform.ReadAll(t.path, &t.id);
  t.count = t.table.size() / tbgmrec::kSize;
  t.dat_found = platform.Identify(t.DatPath(), &t.dat_id);
  if (t.dat_found) {
    const std::unique_ptr<InputFile> dat = platform.OpenRead(t.DatPath());
    t.dat_id = dat->Id();
    dat->Read(&t.lead_in[0], kLeadIn);  // a shorter file leaves zero bytes
    t.have_data = dat->Regular();
    if (t.have_data) t.data_size = dat->Size();
  }
  return t;
}

// The identity of the wave file of `record`, asked for again; unknown where
// it cannot be told.
FileId IdOfWave(Platform& platform, const twaves& w, const ttemplate& t, uint32_t record) {
  FileId id;
  try {
    platform.Identify(w.files.File(RecordAt(t.table, record)).path, &id);
  } catch (const Exception&) {
    return FileId{};
  }
  return id;
}

// Every wave file, checked before anything is written; every problem is
// kept for the report. The first are held open for their copy; the rest
// are opened again then, so that a large table does not hold more files
// open than the system and memory allow. What is kept of each is small.
twaves CheckWaves(Platform& platform, const ttemplate& t, const std::string& folder,
                  const std::string& encoding, bool require_all) {
  twaves w(ttrackfolder(platform, folder, encoding));
  const ttrackfolder& wave_files = w.files;
  // A name with a control character is no name: the format file is more
  // likely another file. That alone is said, before any wave file is
  // looked for.
  for (size_t i = 0; i < t.count; ++i) {
    const tbgmrec record = RecordAt(t.table, i);
    if (HoldsControl(record.Name())) {
      const ttrackfile file = wave_files.File(record);
      throw EFOpenError(Printable(file.full_path), file.problem);
    }
  }
  w.tracks.resize(t.count);
  w.failed.resize(t.count);
  w.from_template.resize(t.count);
  if (t.count > 0) w.kept.resize(std::min({t.count, kKeptMost, platform.SpareOpenFiles()}));
  w.seen.reserve(t.count);
  std::map<std::string, uint32_t> seen_names;  // where the drive gives no identities
  for (size_t i = 0; i < t.count; ++i) {
    const ttrackfile file = wave_files.File(RecordAt(t.table, i));
    const std::string shown = Printable(file.full_path);
    twavedata audio;
    try {
      if (!file.problem.empty()) throw EFOpenError(shown, file.problem);
      // No wave file: the template's own audio, where its data file holds
      // it (else the missing file is reported as such).
      const tbgmrec record = RecordAt(t.table, i);
      if (!require_all && t.have_data && uint64_t{record.offset} + record.length <= t.data_size &&
          platform.KindOf(file.path) == Platform::Kind::kNone) {
        w.from_template[i] = true;
        ++w.from_template_count;
        w.tracks[i].length = record.length;
        continue;
      }
      std::unique_ptr<InputFile> wave = platform.OpenRead(file.path);
      if (!wave->Regular()) {
        throw EPackError("The file \"" + shown +
                         "\" is not a regular file (a pipe, FIFO or device): a wave file is read "
                         "twice, to check it and to copy it");
      }
      if (wave->Id().Known()) {
        w.seen.emplace_back(wave->Id(), static_cast<uint32_t>(i));
      } else {
        const auto found = seen_names.emplace(shown, static_cast<uint32_t>(i));
        if (!found.second) w.tracks[i].same_as = found.first->second;
      }
      audio = FindWaveAudio(platform, *wave, shown);
      if (i < w.kept.size()) w.kept[i] = {std::move(wave), audio.offset};
    } catch (const Exception&) {
      w.problems.AddCurrent();
      w.failed[i] = true;
      continue;
    }
    // A track of 4 GiB or more ends past what any offset reaches: the
    // layout finds it.
    w.tracks[i].length = static_cast<uint32_t>(std::min<uint64_t>(audio.length, UINT32_MAX));
  }
  // Records that name one file: by its identity, which also sees the names
  // that the system takes for one (case on Windows, links). Records of one
  // key are rare: their identities are asked for again to tell them apart.
  std::sort(w.seen.begin(), w.seen.end(), [](const tseen& a, const tseen& b) {
    return std::make_pair(a.Key(), a.record) < std::make_pair(b.Key(), b.record);
  });
  for (size_t first = 0, next; first < w.seen.size(); first = next) {
    next = first + 1;
    while (next < w.seen.size() && w.seen[next].Key() == w.seen[first].Key()) ++next;
    if (next - first == 1) continue;
    std::vector<FileId> ids;
    for (size_t j = first; j < next; ++j) ids.push_back(IdOfWave(platform, w, t, w.seen[j].record));
    for (size_t j = first + 1; j < next; ++j) {
      for (size_t k = first; k < j && ids[j - first].Known(); ++k) {
        if (ids[k - first] == ids[j - first]) {
          w.tracks[w.seen[j].record].same_as = w.seen[k].record;
          break;
        }
      }
    }
  }
  return w;
}

// Whether the audio of two tracks (or the lead-in) is equal over `count`
// bytes, read from the wave files, a block at a time.
class tcompare {
 public:
  tcompare(Platform& platform, const ttemplate& t, const twaves& w)
      : platform_(platform), t_(t), w_(w) {}

  bool operator()(uint32_t a, uint64_t a_from, uint32_t b, uint64_t b_from, uint64_t count) {
    if (count == 0) return true;
    tsource x = Open(a, a_from), y = Open(b, b_from);
    constexpr size_t kBlock = 64 << 10;
    std::string x_bytes(std::min<uint64_t>(kBlock, count), '\0'), y_bytes = x_bytes;
    for (uint64_t done = 0; done < count;) {
      const size_t n = std::min<uint64_t>(kBlock, count - done);
      if (!x.Read(&x_bytes[0], n) || !y.Read(&y_bytes[0], n) ||
          x_bytes.compare(0, n, y_bytes, 0, n) != 0) {
        return false;
      }
      done += n;
    }
    return true;
  }

 private:
  // A track's audio from a byte on, or the lead-in's bytes.
  struct tsource {
    std::unique_ptr<InputFile> file;
    const char* bytes = nullptr;
    bool Read(char* to, size_t n) {
      if (file == nullptr) {
        std::copy(bytes, bytes + n, to);
        bytes += n;
        return true;
      }
      return file->Read(to, n) == n;  // short: the file changed since its check
    }
  };
  tsource Open(uint32_t slot, uint64_t from) {
    tsource source;
    if (slot == kLeadInSlot) {
      source.bytes = t_.lead_in.data() + from;
      return source;
    }
    const tbgmrec record = RecordAt(t_.table, slot);
    if (w_.from_template[slot]) {
      source.file = platform_.OpenRead(t_.DatPath());
      source.file->Seek(record.offset + from);
      return source;
    }
    const ttrackfile wave = w_.files.File(record);
    source.file = platform_.OpenRead(wave.path);
    source.file->Seek(FindWaveAudio(platform_, *source.file, Printable(wave.full_path)).offset +
                      from);
    return source;
  }

  Platform& platform_;
  const ttemplate& t_;
  const twaves& w_;
};

// Where each track goes in the new data file (`align` 0: the template's
// layout); a problem where a track would end past what the offsets reach.
tlayout LayOut(Platform& platform, const ttemplate& t, const twaves& w, uint64_t align,
               tproblems* problems) {
  const tslotof slot = [&](uint32_t i) {
    const tbgmrec record = RecordAt(t.table, i);
    return tslot{record.offset, record.length, w.tracks[i].length};
  };
  const auto count = static_cast<uint32_t>(t.count);
  const uint64_t shown = TemplateAlignment(count, slot);
  tlayout layout = align == 0 ? KeepLayout(count, slot, t.have_data ? t.data_size : 0,
                                           tcompare(platform, t, w), kLastEnd, shown)
                              : PackedLayout(count, slot, align, kLastEnd);
  layout.align = shown;
  if (layout.too_far != tlayout::kNone) {
    const std::string name = w.files.File(RecordAt(t.table, layout.too_far)).name;
    problems->Add(std::make_exception_ptr(
        EPackError("With " + Printable(name) + " the new data file would be " +
                   Grouped(layout.too_far_end) + " bytes long; its tracks must end within " +
                   Grouped(kLastEnd) + " bytes (the archive's offsets are 32 bits wide)")));
  }
  return layout;
}

// What is in the way of making the output folder, for a check.
// A folder that the pack may not write into is one too: the output folder,
// or the nearest folder above it that is there, where it would be made.
void CheckOutputFolder(Platform& platform, const tarchive& archive) {
  const std::string why = WhyNoFolder(platform, archive.folder);
  if (!why.empty()) throw EFCreateError(archive.folder, why);
  std::vector<size_t> ends = platform.Delimiters(archive.folder);
  while (!ends.empty()) {
    const std::string there = archive.folder.substr(0, ends.back() + 1);
    ends.pop_back();
    if (platform.KindOf(there) == Platform::Kind::kNone) continue;
    const std::string problem = platform.WriteProblem(there);
    if (!problem.empty()) throw EFCreateError(archive.folder, problem);
    return;
  }
}

// Whether the output folder is the template's own (a pack in place): by
// identity, and by name where the drive gives no identities. A name that
// the system cannot look at (a file where a folder should be, a name it
// refuses) is no such folder: the pack reports it where it makes it.
bool InPlace(Platform& platform, const std::string& out_folder, const std::string& fmt_folder) {
  FileId out_id, folder_id;
  try {
    if (!platform.Identify(out_folder, &out_id)) return false;  // it is made
    const bool known =
        platform.Identify(fmt_folder, &folder_id) && out_id.Known() && folder_id.Known();
    return known ? IsOneOf(out_id, {folder_id}) : platform.SameName(out_folder, fmt_folder);
  } catch (const Exception&) {
    return false;
  }
}

// The archive's two files in the output folder: never one of the inputs by
// any name or link, and never one that the switch could not replace. A
// pack in place replaces the template and its data file at their own
// names: it reads them all before its switch begins, and the switch puts
// the new files in their place without writing into them.
void CheckOutputFiles(Platform& platform, const tarchive& archive, const ttemplate& t,
                      const twaves& w, bool in_place) {
  for (const std::string& target : archive.file) {
    FileId id;
    if (!platform.Identify(target, &id)) continue;
    std::string what;
    if (IsOneOf(id, {t.id})) {
      const bool own_name = in_place && target == archive.file[kFmt] &&
                            platform.SameName(archive.Name(kFmt), t.path.substr(t.folder.size()));
      if (!own_name) what = "the template \"" + t.path + "\"";
    } else if (IsOneOf(id, {t.dat_id})) {
      if (!(in_place && target == archive.file[kDat])) {
        what = "the template's data file \"" + t.DatPath() + "\"";
      }
    } else {
      // The wave files of the target's key, if any, asked for their
      // identities again.
      const tseen key(id, 0);
      const auto first =
          std::lower_bound(w.seen.begin(), w.seen.end(), key.Key(),
                           [](const tseen& wave, uint64_t k) { return wave.Key() < k; });
      for (auto wave = first; wave != w.seen.end() && wave->Key() == key.Key(); ++wave) {
        if (IsOneOf(id, {IdOfWave(platform, w, t, wave->record)})) {
          const ttrackfile file = w.files.File(RecordAt(t.table, wave->record));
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
    if (!problem.empty()) throw EFCreateError(target, problem + ", and pack again");
  }
}

// The shown problems, each in its report on standard error, and a report of
// how many more there are.
void ReportEach(Platform& platform, const tproblems& problems, bool last) {
  for (size_t i = 0; i < problems.shown.size(); ++i) {
    if (!last && i + 1 == problems.shown.size()) break;
    try {
      std::rethrow_exception(problems.shown[i]);
    } catch (const Exception& error) {
      ReportError(platform, error, /*on_stderr=*/true);
    }
  }
}
EPackError More(const tproblems& problems) {
  return EPackError("There are " + Grouped(problems.more) +
                    " more problems, not shown: the first " + Grouped(problems.shown.size()) +
                    " are above");
}

// Every problem is reported; the last report stops the run.
void ReportProblems(Platform& platform, const tproblems& problems) {
  if (problems.Empty()) return;
  ReportEach(platform, problems, /*last=*/problems.more > 0);
  if (problems.more > 0) throw More(problems);
  std::rethrow_exception(problems.shown.back());
}

// Each track's line, with warnings where the new archive differs from the
// template other than by the wave files' audio.
class tannouncer {
 public:
  tannouncer(Platform& platform, const ttemplate& t, const twaves& w, const tlayout& layout,
             bool keep)
      : platform_(platform), t_(t), w_(w), layout_(layout), keep_(keep) {}

  // Prints the track's line and warnings; returns the track's wave file.
  ttrackfile Track(size_t i) {
    const tbgmrec record = RecordAt(t_.table, i);
    ttrackfile file = w_.files.File(record);
    const bool from_template = w_.from_template[i];
    WriteLine(platform_, file.name + (from_template ? "... from the template" : "..."));
    if (keep_ && !layout_.parted.empty()) {
      const uint32_t parted = layout_.parted[i];
      if (parted != tlayout::kNone) {
        WriteLine(platform_,
                  "Warning: in the template this track shares bytes with " +
                      (parted == kLeadInSlot ? std::string("the data file's 16-byte lead-in")
                                             : RecordWord(parted)) +
                      "; in the new archive it has bytes of its own.");
      }
    } else if (!keep_) {
      PackedWarnings(i, record);
    }
    const uint32_t odd = w_.tracks[i].length % kFrameSize;
    if (odd != 0 && !from_template) {
      WriteLine(platform_, "Warning: the audio of \"" + file.full_path +
                               "\" is not a whole number of 4-byte frames: " + Grouped(odd) +
                               (odd == 1 ? " byte is" : " bytes are") +
                               " left over; it is packed as it is.");
    }
    const uint32_t same_as = w_.tracks[i].same_as;
    if (same_as != ttrack::kNone) {
      const tbgmrec first = RecordAt(t_.table, same_as);
      // Where both had one place, the layout is kept.
      if (!keep_ || first.offset != record.offset || first.length != record.length) {
        WriteLine(platform_, "Warning: " + RecordWord(same_as) + " and " + RecordWord(i) +
                                 " name the same wave file \"" + file.full_path +
                                 "\"; both get its audio.");
      }
    }
    return file;
  }

  // After the last track's line.
  void End() {
    // Tracks that the template has on its alignment and the new archive
    // has off it.
    if (layout_.align > 0) {
      uint64_t off = 0;
      for (size_t i = 0; i < t_.count; ++i) {
        const tbgmrec record = RecordAt(t_.table, i);
        off += record.length > 0 && record.offset % layout_.align == 0 &&
               layout_.offset[i] % layout_.align != 0;
      }
      if (off > 0) {
        WriteLine(platform_, "Warning: " + Grouped(off) +
                                 (off == 1 ? " track starts" : " tracks start") + " off the " +
                                 Grouped(layout_.align) +
                                 "-byte boundaries on which the template's tracks start.");
      }
    }
    if (keep_ && layout_.zeroed > 0) {
      WriteLine(platform_, "Warning: the template's data file does not hold the " +
                               Grouped(layout_.zeroed) +
                               " bytes between its tracks; the new archive has zero bytes there.");
    }
    if (!keep_ && t_.have_data && t_.data_size > furthest_ && t_.count > 0) {
      WriteLine(platform_, "Warning: the template's data file holds " +
                               Grouped(t_.data_size - furthest_) +
                               " bytes after its last track; the new archive ends with its last "
                               "track.");
    }
    if (!t_.dat_found) {
      WriteLine(platform_,
                "Warning: there is no data file beside the template; the new "
                "archive's lead-in is 16 zero bytes.");
    }
  }

 private:
  // The new archive lies in the table's order: where the template's own
  // audio lay otherwise.
  void PackedWarnings(size_t i, const tbgmrec& record) {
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
    furthest_ = std::max(furthest_, last_end_);
  }

  Platform& platform_;
  const ttemplate& t_;
  const twaves& w_;
  const tlayout& layout_;
  const bool keep_;
  uint64_t last_end_ = kLeadIn, last_offset_ = 0;  // of the template's record before
  uint64_t furthest_ = kLeadIn;                    // the furthest end of a track so far
};

// The value of --align: a power of two up to 1 MiB.
std::string ReadAlign(const std::string& value, uint64_t* align) {
  constexpr uint64_t kMost = 1 << 20;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || n > kMost) {
      n = 0;
      break;
    }
    n = n * 10 + (c - '0');
  }
  if (n == 0 || n > kMost || (n & (n - 1)) != 0) {
    return "invalid argument '" + value + "' for '--align': a power of two from 1 to " +
           Grouped(kMost) + " is needed";
  }
  *align = n;
  return "";
}

std::string Tracks(size_t count) { return Grouped(count) + (count == 1 ? " track" : " tracks"); }

// Whether the audio of the wave file of record `i`, of the record's length,
// differs from the bytes that the template's data file holds at the
// record's place; false where the template holds none there, or a file
// cannot be read (a pack tells that).
bool AudioChanged(Platform& platform, const ttemplate& t, const twaves& w, size_t i) {
  const tbgmrec record = RecordAt(t.table, i);
  if (!t.have_data || uint64_t{record.offset} + record.length > t.data_size) return false;
  try {
    const ttrackfile file = w.files.File(record);
    const std::unique_ptr<InputFile> wave = platform.OpenRead(file.path);
    const std::unique_ptr<InputFile> data = platform.OpenRead(t.DatPath());
    wave->Seek(FindWaveAudio(platform, *wave, Printable(file.full_path)).offset);
    data->Seek(record.offset);
    constexpr size_t kBlock = 64 << 10;
    std::string ours(kBlock, '\0'), theirs(kBlock, '\0');
    for (uint64_t left = record.length; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
      if (wave->Read(&ours[0], n) != n || data->Read(&theirs[0], n) != n) return false;
      if (ours.compare(0, n, theirs, 0, n) != 0) return true;
      left -= n;
    }
  } catch (const Exception&) {
  }
  return false;
}

// "4 tracks (N bytes of audio)", with how many came from the template where
// any did.
std::string TracksAndAudio(const twaves& w, size_t count, uint64_t audio) {
  return Tracks(count) + " (" +
         (w.from_template_count > 0
              ? Grouped(count - w.from_template_count) + " from wave files, " +
                    Grouped(w.from_template_count) + " from the template; "
              : std::string()) +
         Grouped(audio) + " bytes of audio)";
}

// ", each track at a multiple of N bytes as in the template", where the
// template's layout is kept with its alignment.
std::string AlignmentKept(const tlayout& layout, bool keep) {
  return keep && layout.align > 0 ? ", each track at a multiple of " + Grouped(layout.align) +
                                        " bytes as in the template"
                                  : "";
}

// With --check: every problem, the track lines with the tracks whose length
// changes, and what a pack would write and keep; or that it would stop.
// Returns whether a pack would go through.
bool ReportCheck(Platform& platform, const ttemplate& t, const twaves& w, tannouncer& announce,
                 const tarchive& archive, tbackups& backups, const tproblems& problems,
                 const std::string& size, const std::string& alignment) {
  ReportEach(platform, problems, /*last=*/true);
  if (problems.more > 0) ReportError(platform, More(problems), /*on_stderr=*/true);
  uint64_t audio = 0;
  for (size_t i = 0; i < t.count; ++i) {
    announce.Track(i);
    const uint32_t was = RecordAt(t.table, i).length, now = w.tracks[i].length;
    if (!w.failed[i] && !w.from_template[i] && was != now) {
      WriteLine(platform, "Its length changes from " + Duration(was) + " (" + Grouped(was) +
                              " bytes) to " + Duration(now) + " (" + Grouped(now) + " bytes).");
    } else if (!w.failed[i] && !w.from_template[i] && was > 0 && AudioChanged(platform, t, w, i)) {
      WriteLine(platform, "Its audio changes (at the same length).");
    }
    audio += w.tracks[i].length;
  }
  announce.End();
  if (!problems.Empty()) {
    const auto failures = std::count(w.failed.begin(), w.failed.end(), true);
    WriteLine(platform, "Checked " + Tracks(t.count) + ": " +
                            (failures > 0 ? Grouped(failures) + " of " + Grouped(t.count) +
                                                " wave files have problems"
                                          : std::string("a pack would stop at the problem above")) +
                            "; nothing was written.");
    return false;
  }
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
  WriteLine(platform, "Checked " + TracksAndAudio(w, t.count, audio) + ": a pack would write " +
                          archive.file[kFmt] + " and " + archive.file[kDat] + " (" + size + ")" +
                          alignment + replaced + "; nothing was written.");
  return true;
}

// Writes the new data file, track by track and then the template's bytes
// that it keeps, and the new format file, whose records get their tracks'
// new places. Returns the bytes of audio. A write that fails names the
// archive's file and the system's reason.
uint64_t CopyTracks(Platform& platform, ttemplate& t, twaves& w, const tlayout& layout,
                    tannouncer& announce, const tarchive& archive, tarchivewrite& write) {
  OutputFile& dat = write.Create(kDat);
  uint64_t audio_bytes = 0, written_end = kLeadIn, unflushed = 0;
  NamingWrites(archive.file[kDat], [&] {
    dat.WriteAt(0, t.lead_in.data(), kLeadIn);
    const auto written = [&](uint64_t to, uint64_t count) {
      if (count > 0) written_end = std::max(written_end, to + count);
      unflushed += count;
      if (unflushed >= kFlushEvery) {
        dat.StartFlush();  // the disk writes while the next tracks are copied
        unflushed = 0;
      }
    };
    // The template's data file, opened once where the new one takes bytes of
    // it: the file that was checked.
    std::unique_ptr<InputFile> old_dat;
    const auto template_data = [&]() -> InputFile& {
      if (old_dat == nullptr) {
        old_dat = platform.OpenRead(t.DatPath());
        if (old_dat->Id() != t.dat_id || old_dat->Size() != t.data_size) {
          throw Changed(t.DatPath());
        }
      }
      return *old_dat;
    };
    for (size_t i = 0; i < t.count; ++i) {
      const ttrack& track = w.tracks[i];
      const ttrackfile file = announce.Track(i);
      const std::string& shown = file.full_path;
      if (w.from_template[i]) {
        CopyBytes(template_data(), RecordAt(t.table, i).offset, dat, layout.offset[i],
                  track.length);
        written(layout.offset[i], track.length);
        audio_bytes += track.length;
        continue;
      }
      std::unique_ptr<InputFile> wave;
      uint64_t audio_offset = 0;
      const bool held = i < w.kept.size() && w.kept[i].file != nullptr;
      if (held) {
        // Held open since its check: the file that was checked.
        wave = std::move(w.kept[i].file);
        audio_offset = w.kept[i].audio_offset;
      } else {
        wave = platform.OpenRead(file.path);
        const twavedata audio = FindWaveAudio(platform, *wave, shown);
        if (audio.length != track.length) throw Changed(shown);
        audio_offset = audio.offset;
      }
      try {
        CopyBytes(*wave, audio_offset, dat, layout.offset[i], track.length);
      } catch (const EReadError&) {
        // A held file that another program has cut short since its check
        // ends early: told as such, not as a failed read.
        if (held && platform.OpenRead(file.path)->Size() < audio_offset + track.length) {
          throw Changed(shown);
        }
        throw;
      }
      wave.reset();
      written(layout.offset[i], track.length);
      audio_bytes += track.length;
    }
    announce.End();
    if (layout.Carries()) {
      layout.EachCarry([&](const tcarry& carry) {
        CopyBytes(template_data(), carry.from, dat, carry.to, carry.count);
        written(carry.to, carry.count);
      });
    }
    old_dat.reset();
    // Bytes between tracks that the template does not hold: zero bytes.
    if (written_end < layout.end) dat.SetSize(layout.end);
  });
  // The records get their new places only now: the track lines compare
  // each record with the template's others.
  for (size_t i = 0; i < t.count; ++i) {
    PutPlace(reinterpret_cast<unsigned char*>(&t.table[i * tbgmrec::kSize]), layout.offset[i],
             w.tracks[i].length);
  }
  OutputFile& fmt = write.Create(kFmt);
  NamingWrites(archive.file[kFmt], [&] { fmt.WriteAt(0, t.table.data(), t.table.size()); });
  return audio_bytes;
}

}  // namespace

bool PackBgm(Platform& platform, const std::string& FmtName, const std::string& OutDir,
             const tpackoptions& options) {
  platform.OnStop({}, "Stopped: nothing was written.");
  const tarchive archive(WithDelimiter(platform, platform.FullPath(OutDir)));
  // The first simple backup of an archive is the game's original: a later
  // pack keeps it under any control.
  tbackuppolicy policy = options.backup;
  policy.keep_simple = true;
  tbackups backups(platform, policy);
  // Packed into the template's own folder, the template is the archive
  // that the pack replaces: what a pack cut off there left is finished or
  // cleared away first, so that the template read is a whole archive.
  const bool in_place =
      InPlace(platform, archive.folder, FolderOf(platform, platform.FullPath(FmtName)));
  std::unique_ptr<Platform::FolderHold> hold;
  if (in_place && options.check && LeftUnfinished(platform, archive)) {
    throw EPackError("The folder \"" + archive.folder +
                     "\" holds the work files of a pack that was cut off; pack without "
                     "--check to finish it first");
  }
  if (in_place && !options.check) {
    hold = HoldAndRecover(platform, archive, backups);
  }
  ttemplate t = ReadTemplate(platform, FmtName);
  twaves w = CheckWaves(
      platform, t,
      options.waves.empty() ? t.folder : WithDelimiter(platform, platform.FullPath(options.waves)),
      options.name_encoding, options.require_all);
  tproblems problems = w.problems;
  tlayout layout;
  if (problems.Empty()) layout = LayOut(platform, t, w, options.align, &problems);

  const uint64_t needed = layout.end + t.table.size();
  const troom room = problems.Empty() ? RoomFor(platform, archive.folder) : troom{};
  const uint64_t on_drive =
      room.told ? OnTheDrive(platform, archive, room, {layout.end, t.table.size()}) : needed;
  if (room.told && room.space.free < on_drive)
    problems.Add(std::make_exception_ptr(NoRoom(archive, room, needed, on_drive)));
  if (options.check) {
    // Every problem of the output too, beside those of the wave files.
    try {
      CheckOutputFolder(platform, archive);
      CheckOutputFiles(platform, archive, t, w, in_place);
    } catch (const Exception&) {
      problems.AddCurrent();
    }
  }
  tannouncer announce(platform, t, w, layout, /*keep=*/options.align == 0);
  if (options.check) {
    return ReportCheck(platform, t, w, announce, archive, backups, problems,
                       Grouped(needed) + " bytes" + (room.told ? ", with room on the drive" : ""),
                       AlignmentKept(layout, options.align == 0));
  }
  ReportProblems(platform, problems);

  // The folders that this run makes go again where it fails and leaves
  // them empty.
  std::vector<std::string> made;
  if (!in_place) made = MakeArchiveFolder(platform, archive.folder);
  std::vector<std::string> said;
  uint64_t audio = 0;
  // Until the run's closing line: stops that wait for the switch are
  // carried out as it goes.
  std::unique_ptr<tarchivewrite> write;
  try {
    if (!in_place) {
      // One packer at a time in a folder.
      hold = HoldAndRecover(platform, archive, backups);
    }
    CheckOutputFiles(platform, archive, t, w, in_place);
    write = std::make_unique<tarchivewrite>(platform, archive);
    audio = CopyTracks(platform, t, w, layout, announce, archive, *write);
    said = write->Commit(backups);
  } catch (...) {
    write.reset();  // its work files go first
    if (!made.empty()) {
      hold.reset();
      for (const std::string& folder : made) {
        if (!platform.RemoveFolder(folder)) break;
      }
    }
    throw;
  }
  std::string replaced;
  for (size_t i = 0; i < said.size(); ++i) {
    replaced += (i == 0 ? ", in place of the archive there (" : "; ") + said[i];
  }
  if (!replaced.empty()) replaced += ")";
  WriteLine(platform, "Packed " + TracksAndAudio(w, t.count, audio) + " into " +
                          archive.file[kFmt] + " and " + archive.file[kDat] +
                          AlignmentKept(layout, options.align == 0) + replaced + ".");
  return true;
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
        case kRequireAll:
          options.require_all = true;
          break;
        case kAlign:
          if (wrong.empty()) wrong = ReadAlign(value, &options.align);
          break;
        case kCompact:
          options.align = 1;
          break;
        case kNameEncoding:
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
    if (help && line.error.empty()) {
      show_help();
      return 0;
    }
    // Started with nothing in a window of its own (a double-click): the
    // usage, in a window that stays until it has been read.
    if (args.empty() && platform.OwnConsole()) {
      show_help();
      WriteLine(platform, "Press Enter to close this window.");
      platform.ReadLine();
      return 2;
    }
    if (version && line.error.empty()) {
      WriteVersion(platform, "orvelune-pack");
      return 0;
    }
    if (wrong.empty())
      wrong = ReadBackupPolicy(platform, backup, tbackupkind::kFirst, &options.backup);
    if (!wrong.empty()) return WrongCommandLine(platform, "orvelune-pack", wrong);
    bool done = false;
    const bool failed = !RunReported(
        platform,
        [&] {
          const std::string fmt = line.operands[0];
          // Without an output folder (a format file dropped onto the program),
          // the folder "packed" beside the format file.
          const std::string out = line.operands.size() == 2
                                      ? line.operands[1]
                                      : FolderOf(platform, platform.FullPath(fmt)) + "packed";
          done = PackBgm(platform, fmt, out, options);
        },
        /*on_stderr=*/true);
    // A console window that opened for this program alone (a double-click,
    // a drop) closes when it ends: it waits, so that the result can be read.
    if (platform.OwnConsole()) {
      WriteLine(platform, "Press Enter to close this window.");
      platform.ReadLine();
    }
    return failed || !done ? 1 : 0;
  });
}

}  // namespace orvelune
