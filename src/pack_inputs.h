// The packer's inputs: the template (its table and the data file beside
// it) and the wave files of its records, each checked before anything is
// written, with what the copy needs of them.
#ifndef ORVELUNE_PACK_INPUTS_H_
#define ORVELUNE_PACK_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "fat.h"
#include "sys/platform.h"
#include "track_path.h"

namespace orvelune {

// The template: its table, read to its end (it may be a pipe), and the data
// file beside it.
struct ttemplate {
  std::string path;    // full
  std::string folder;  // full, with its delimiter
  FileId id;
  ttable table;  // the records, and whatever follows the last whole one
  // The data file beside it (DataFileOf(): qvbgm.dat, or the one of the
  // same backup name): its first 16 bytes (zero bytes where it is shorter
  // or missing) and its size, where it is a file on disk.
  std::string dat_path;  // full
  FileId dat_id;
  bool dat_found = false;
  std::string lead_in = std::string(kLeadIn, '\0');
  bool have_data = false;
  uint64_t data_size = 0;
  const std::string& DatPath() const { return dat_path; }
};

// What the check of a record's wave file found, for the report and the
// copy: 12 bytes, as tables hold up to hundreds of thousands of records.
// Where a wave file's audio starts is kept only for the files held open
// (twaves::kept); the copy finds it again in the others.
struct ttrack {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t length = 0;       // of its audio, as it goes into the archive
  uint32_t same_as = kNone;  // an earlier record that names the same wave file
  // What its file holds where its audio is converted (not 16-bit stereo PCM
  // at 44,100 Hz): an index into twaves::kinds from 1; 0 for audio copied as
  // it is. The kinds are few, the records many.
  uint16_t converted = 0;
  bool failed : 1;  // its wave file has a problem
  // Its audio comes from a file other than its wave file (twaves::sources):
  // one of another audio extension (bgm_02.flac for bgm_02.wav), or its name
  // in another case.
  bool elsewhere : 1;
  // Its wave file is missing, and its audio comes from the template's data
  // file, where the record places it.
  bool from_template : 1;
  // Its wave file has loop points, or cue points with labels, that the
  // archive cannot keep (twavedata).
  bool loops : 1;
  bool labelled_cues : 1;
  // The record is an unused slot (tbgmrec::Unused()): it stays as it is.
  bool unused : 1;

  ttrack()
      : failed(false),
        elsewhere(false),
        from_template(false),
        loops(false),
        labelled_cues(false),
        unused(false) {}
};
static_assert(sizeof(ttrack) <= 12, "a record's track grew");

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

// A problem found before anything is written, as its report tells it: the
// error's class and message, and the record it is of.
struct tproblem {
  static constexpr size_t kNoRecord = SIZE_MAX;
  std::string class_name;
  std::string message;
  size_t record = kNoRecord;  // or kNoRecord: a problem of the whole archive
};

// The problems found before anything is written: a screenful of them is
// kept for the report, the rest only counted, so that a file that is no
// table, or a folder without its wave files, costs little memory and time.
struct tproblems {
  static constexpr size_t kShown = 20;
  std::vector<tproblem> shown;
  uint64_t more = 0;

  // The error `problem`, of `record` where given.
  void Add(const Exception& problem, size_t record = tproblem::kNoRecord) {
    if (shown.size() < kShown) {
      shown.push_back({problem.ClassName(), problem.Message(), record});
    } else {
      ++more;
    }
  }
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
  ttrackfolder files;          // where they are, and how their names are read
  std::vector<ttrack> tracks;  // of each record
  size_t from_template_count = 0;
  size_t unused_count = 0;         // of records that are unused slots
  std::vector<std::string> kinds;  // tconversion::From(), each once
  // What the file of a converted record holds.
  std::string From(size_t i) const {
    return tracks[i].converted <= kinds.size() ? kinds[tracks[i].converted - 1]
                                               : "audio of yet another kind";
  }
  // How many records' wave files have problems.
  size_t Failures() const {
    size_t n = 0;
    for (const ttrack& track : tracks) n += track.failed ? 1 : 0;
    return n;
  }
  std::vector<tseen> seen;  // their identities, where the drive gives them, by key
  // Those of the first records, as many as the system lets the program
  // hold and memory allows: opening and closing a file costs about as much
  // as copying a small one, so that each is opened once.
  std::vector<tkept> kept;
  // The full path of the file that the audio of a record comes from, where
  // it is not the record's wave file (ttrack::elsewhere): few.
  std::map<uint32_t, std::string> sources;
  tproblems problems;
};

// The refusal of an input that another program changed between its check
// and its copy.
EPackError Changed(const std::string& path);

// How the audio that `read` gives (up to `count` bytes into `to`, the
// number read) compares with the bytes that the template's data file holds
// at `record`'s place, over the record's length: kUnread where the
// template holds none there, or either side cannot be read that far.
enum class tcompared { kSame, kDiffers, kUnread };
tcompared CompareWithTemplate(Platform& platform, const ttemplate& tmpl, const tbgmrec& record,
                              const std::function<size_t(char* to, size_t count)>& read);

// The file that the audio of record `i` is read from: its wave file, or the
// file found in its place (twaves::sources).
ttrackfile AudioFile(const Platform& platform, const twaves& waves, const ttemplate& tmpl,
                     size_t i);

// The audio of a record whose wave file is read, from its first byte on:
// the wave file's audio bytes, or those of their conversion.
struct taudio {
  std::unique_ptr<InputFile> file;
  uint64_t offset = 0;                     // of the audio in `file`, where it is not converted
  std::unique_ptr<tconversion> converted;  // reads `file`
  // Reads up to `count` bytes, fewer only at the end of the audio.
  size_t Read(void* to, size_t count);
};
// Opens the audio of record `i` again, as its check found it (`file` where
// it is held open already); EPackError where it is no longer what the
// check found (its length changed).
taudio OpenAudio(Platform& platform, const twaves& waves, const ttemplate& tmpl, size_t i,
                 std::unique_ptr<InputFile> file = nullptr, uint64_t offset = 0);

// "record N", from 1, for the record at `index`.
std::string RecordWord(size_t index);

// Reads the template `fmt_name` to its end as records of `format`, and the
// lead-in and size of the data file beside it: qvbgm.dat, or where the
// template is named as a backup (`backup_suffix` the run's simple suffix),
// the data file of that backup name, which must be there.
// `stands_at`, where given, gives the file that will stand at a full path
// (a check's, of the archive that a recovery would leave).
using tstandsat = std::function<std::string(const std::string& full_path)>;
ttemplate ReadTemplate(Platform& platform, const std::string& fmt_name,
                       const trecordformat& format = kRecordFormat,
                       const std::string& backup_suffix = "~",
                       const tstandsat& stands_at = nullptr);

// The identity of the wave file of `record`, asked for again; unknown where
// it cannot be told.
FileId IdOfWave(Platform& platform, const twaves& waves, const ttemplate& tmpl, uint32_t record);

// Every wave file, checked before anything is written; every problem is
// kept for the report. The first are held open for their copy; the rest
// are opened again then, so that a large table does not hold more files
// open than the system and memory allow. What is kept of each is small.
// With `convert`, audio of another kind is converted (and a missing wave
// file may be found under another audio extension); without it, such a
// file is refused, as the check of its wave file says.
twaves CheckWaves(Platform& platform, const ttemplate& tmpl, const std::string& folder,
                  const std::string& encoding, bool require_all, bool convert = true);

}  // namespace orvelune

#endif  // ORVELUNE_PACK_INPUTS_H_
