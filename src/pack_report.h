// What the packer tells: each track's line and warnings, the problems found
// before anything is written, and the closing lines of a pack and a check.
#ifndef ORVELUNE_PACK_REPORT_H_
#define ORVELUNE_PACK_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_swap.h"
#include "backup.h"
#include "errors.h"
#include "json.h"
#include "layout.h"
#include "pack_inputs.h"
#include "pack_plan.h"
#include "sys/platform.h"

namespace orvelune {

// The shown problems, each in its report on standard error, and a report of
// how many more there are.
void ReportEach(Platform& platform, const tproblems& problems, bool last);
// The report that there are more problems than those shown.
EPackError More(const tproblems& problems);
// Every problem is reported; the last report stops the run.
void ReportProblems(Platform& platform, const tproblems& problems);

// Each track's line, with warnings where the new archive differs from the
// template other than by the wave files' audio.
class tannouncer {
 public:
  tannouncer(Platform& platform, const ttemplate& tmpl, const twaves& waves, const tlayout& layout,
             bool keep)
      : platform_(platform), tmpl_(tmpl), waves_(waves), layout_(layout), keep_(keep) {}

  // Prints the track's line and warnings; returns the track's wave file.
  ttrackfile Track(size_t i);
  // After the last track's line.
  void End();

  // What is told, kept instead of printed (--json): each record's warnings
  // and lines, and those of the whole archive, with their codes.
  struct tnotes {
    std::vector<std::vector<tjsonnote>> records;
    std::vector<tjsonnote> archive;
  };
  void KeepNotes(tnotes* notes) {
    notes->records.resize(tmpl_.table.Count());
    notes_ = notes;
  }
  // Tells `text` of the current track (of the archive after End()), as a
  // line or as a note of `code`.
  void Say(const char* code, const std::string& text);
  const tlayout& Layout() const { return layout_; }

 private:
  // The new archive lies in the table's order: where the template's own
  // audio lay otherwise.
  void PackedWarnings(size_t i, const tbgmrec& record);

  Platform& platform_;
  const ttemplate& tmpl_;
  const twaves& waves_;
  const tlayout& layout_;
  const bool keep_;
  uint64_t last_end_ = kLeadIn, last_offset_ = 0;  // of the template's record before
  uint64_t furthest_ = kLeadIn;                    // the furthest end of a track so far
  // A name's bytes that are no UTF-8 as "\xNN" on a file or a pipe, as
  // "?" on a terminal: never raw.
  std::string Shown(const std::string& text);
  // " converted from 48,000 Hz mono 24-bit PCM" for a converted track, and
  // " from bgm_02.flac" before it where the file is of another extension;
  // "" for a track copied as it is from its own wave file.
  std::string ConvertedWords(size_t i) const;

  tnotes* notes_ = nullptr;
  int escape_ = -1;            // Shown(): not yet known
  size_t current_ = SIZE_MAX;  // the track told of; SIZE_MAX after End()
};

// "4 tracks (N bytes of audio)", with how many came from the template where
// any did.
std::string TracksAndAudio(const twaves& waves, size_t count, uint64_t audio);

// ", each track at a multiple of N bytes as in the template", where the
// template's layout is kept with its alignment.
std::string AlignmentKept(const tlayout& layout, bool keep);

// With --check: the plan's problems, the track lines with the tracks whose
// length changes, and what a pack would write and keep; or that it would
// stop. Returns whether a pack would go through. With `json`, all of it as
// one JSON document on standard output.
bool ReportCheck(Platform& platform, const tpackplan& plan, tannouncer& announce,
                 const tarchive& archive, tbackups& backups, bool json);

// With --check --json, where the check stops before it has a plan (the
// template refused, a cut-off pack's work files that it cannot read): the
// same document, without tracks, with `error` as its one problem and a
// pack that would not go through. `fmt` and `dat` are the template's files,
// full paths.
void ReportRefusedCheck(Platform& platform, const std::string& fmt, const std::string& dat,
                        const tarchive& archive, const Exception& error);

}  // namespace orvelune

#endif  // ORVELUNE_PACK_REPORT_H_
