// The packer: puts wave files back into an archive, the inverse of the split.
#ifndef ORVELUNE_PACK_H_
#define ORVELUNE_PACK_H_

#include <string>

#include "backup.h"
#include "fat.h"
#include "sys/platform.h"

namespace orvelune {

// Writes a new archive into the folder `OutDir` (made if missing): its format
// file "qvbgm_95.fmt" and data file "qvbgm.dat". The format file `FmtName`
// is the template: for each of its records the audio of the wave file of
// the record's name in the template's folder goes into the data file, at
// the track's place in the template's data file (see KeepLayout(): the
// template's bytes around the tracks stay, and what follows a track whose
// length changed moves with it), or back to back after the lead-in (the
// first 16 bytes of the template's data file, or zero bytes where there is
// none); the record keeps its name and its uninterpreted bytes and gets the
// track's new offset and length; bytes after the last whole record are
// kept. Prints a line per track and a closing line.
//
// Every wave file is checked, and the layout, before anything is
// written; a record whose name holds a control character stops the run
// before that. The new files are written under temporary names, flushed, and
// only then renamed into place: an error leaves the folder's archive as it
// was. Never writes over the template, its data file or a wave file, by any
// name or link. `OutDir` may be the template's own folder (a pack in
// place): what a pack cut off there left is finished first, and the
// template is the archive that the pack replaces.
struct tpackoptions {
  // The wave files' folder; "" for the template's own.
  std::string waves;
  // Every record needs its wave file. Otherwise a record whose wave file is
  // missing keeps its track's audio from the template's data file.
  bool require_all = false;
  // Audio of another kind than the archive's (16-bit stereo PCM at
  // 44,100 Hz) is converted; otherwise it is refused.
  bool convert = true;
  // Only check: every wave file and the output folder, every problem
  // reported (on standard error, the first 20 and a count of the rest),
  // nothing written; the track lines and warnings as a pack prints them, a
  // line for each track whose length changes, and a closing line that says
  // whether a pack would go through.
  bool check = false;
  // With `check`: all that as one JSON document on standard output, the
  // problems too, for scripts.
  bool json = false;
  // Where the tracks go in the new data file: 0 for the template's layout;
  // else in the table's order from the lead-in on, each at a multiple of
  // this many bytes (1: back to back).
  uint64_t align = 0;
  // The character set of the records' names (-O); "" for the system's
  // reading.
  std::string name_encoding;
  // What becomes of an old archive that the pack replaces: kept under its
  // backup names as this says (by default the first original only).
  tbackuppolicy backup = {tbackupkind::kFirst, "~"};
  // How the template lays out its records; the new format file's are the
  // same.
  trecordformat format = kRecordFormat;
};
// Returns false where a check found problems (reported already); a pack's
// problems, and those that stop a check, are raised.
bool PackBgm(Platform& platform, const std::string& FmtName, const std::string& OutDir,
             const tpackoptions& options = {});

}  // namespace orvelune

#endif  // ORVELUNE_PACK_H_
