// The split: its plan of the table (the tracks taken and what becomes of
// each), which the listing prints, and the run that carries it out.
#ifndef ORVELUNE_SPLIT_H_
#define ORVELUNE_SPLIT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "backup.h"
#include "fat.h"
#include "sys/platform.h"
#include "track_path.h"
#include "track_select.h"

namespace orvelune {

// Writes one wave file per record of the format file `FmtName`, named by the
// record, into the folder `OutDir`, from the data file `DatName`. Prints a
// line per track before writing it, and warnings where a track does not
// start where the tracks before it end (counted from byte 16) or the tracks
// do not end at the data file's end. Stops at the first error, which it
// raises; tracks written before it stay complete. Never writes over the
// format or the data file. It makes the split's plan (tsplitplan, below)
// before anything is written, then carries it out.
struct tsplitoptions {
  // A wave file that exists already is kept: the track's line says so, and
  // nothing is written for it.
  bool no_clobber = false;
  // Otherwise a file that a track replaces is kept as this says (a
  // rename), unless this run wrote it; a line after the track's names the
  // backup.
  tbackuppolicy backup;
  // The character set of the records' names (-O); "" for the system's
  // reading.
  std::string name_encoding;
  // The tracks asked for (-t): the others are passed over without a word,
  // their files not touched. ESelectError, before anything is written,
  // where a WHICH takes no track.
  tselection tracks;
  // How the format file lays out its records.
  trecordformat format = kRecordFormat;
};
void SplitBgm(Platform& platform, const std::string& DatName, const std::string& FmtName,
              const std::string& OutDir, const tsplitoptions& options = {});

// Which records of `table` the split takes, by `selection` over their
// names in `folder`: all where it names none. ESelectError where a WHICH
// takes no record.
std::vector<bool> TakenTracks(const Platform& platform, const ttrackfolder& folder,
                              const ttable& table, const tselection& selection);

// What the split will do with a record's track, as far as can be told
// before anything is written for it: the split acts on it, and the listing
// (-l) tells it, so that the two cannot drift apart.
struct ttrackplan {
  // Why a split stops at this track, or "": the name's own problem, or a
  // name that leads to one of the inputs (the system's text for a file in
  // use); said of `refused_path`.
  std::string refusal;
  std::string refused_path;
  // Whether anything is at the track's name (where it was looked at, and the
  // name itself has no problem): a split replaces it, or keeps it with -n.
  bool there = false;
  // Where there is no refusal and it was looked at: the folder that the
  // track's name puts it in is not there. The split makes none, and stops
  // there with the system's reason.
  bool no_folder = false;
};
// The plan for the track `file` in `folder`, whose inputs are the format and
// the data file `inputs` (full paths). What is at the track's name, and
// whether its folder is there, are looked at only where `look` asks (the
// listing; a split that keeps existing files): a split that replaces them
// learns both as it makes the file, at no further cost a track.
ttrackplan PlanTrack(Platform& platform, const ttrackfolder& folder, const ttrackfile& file,
                     const std::array<std::string, 2>& inputs, bool look);

// A split of a table, as far as it is decided before anything is written:
// the tracks taken, which of their files a later track of the run replaces,
// whether files that replace others wait to take their names together, and
// the room the files take at most. What the split does with a track
// (Decide()) is asked at the track's turn, since its name may lead to a
// file that an earlier track of the run wrote; the listing asks it of every
// track at once, as a split that started now would find them.
class tsplitplan {
 public:
  // Of the tracks in `folder` of `table` (both outlive the plan), whose
  // inputs are the format and the data file `inputs` (full paths), as
  // `options` asks. ESelectError where a WHICH of the options' tracks
  // takes no record.
  tsplitplan(Platform& platform, const ttable& table, const ttrackfolder& folder,
             std::array<std::string, 2> inputs, const tsplitoptions& options);

  const ttable& Table() const { return table_; }
  // The tracks taken.
  size_t Count() const { return count_; }
  bool Taken(size_t record) const { return taken_[record]; }
  // The file of `record` is replaced by a later track of the run: its
  // audio need not reach the disk. Never where files are kept or backups
  // made.
  bool ReplacedLater(size_t record) const { return replaced_later_[record]; }
  // Files that replace others wait to take their names together: not where
  // files are kept, nor where backups are made (each then takes its name
  // after its backup, one by one).
  bool Batched() const { return batched_; }
  // The bytes of the taken tracks' wave files, headers and audio.
  uint64_t Room() const { return room_; }

  ttrackfile File(const tbgmrec& record) const { return folder_.File(record); }
  // What the split does with `file`, the file of one of its records, now;
  // with `look`, as a split that looks would find it (the listing, and a
  // split that keeps existing files).
  ttrackplan Decide(const ttrackfile& file, bool look) const {
    return PlanTrack(platform_, folder_, file, inputs_, look);
  }

 private:
  Platform& platform_;
  const ttable& table_;
  const ttrackfolder& folder_;
  std::array<std::string, 2> inputs_;
  std::vector<bool> taken_;
  std::vector<bool> replaced_later_;
  size_t count_ = 0;
  bool batched_ = false;
  uint64_t room_ = 0;
};

}  // namespace orvelune

#endif  // ORVELUNE_SPLIT_H_
