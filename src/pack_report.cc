/*
 * Turns a pack plan into what the user sees: problems reported on standard error, and a check's
 * remarks on each record with its closing line, either as text lines or as one JSON document.
 * ReportProblems reports each shown problem and raises the last report, so a run with problems
 * stops there. ReportCheck drives a tannouncer through Track for every record in table order, then
 * End, and builds the closing line from the plan. The announcer writes each remark at once, or,
 * once KeepNotes has given it a store, files it under the record that Track last set or under the
 * archive after End. WriteCheckJson merges those notes with the plan's problems by record;
 * ReportRefusedCheck writes the same document shape when no plan could be made.
 */
#include "pack_report.h"

#include <algorithm>
#include <memory>

#include "report.h"
#include "wave.h"

namespace orvelune {
namespace {

// A problem found before, raised again to stop the run: its report names
// the class of the error that found it.
class EFound final : public Exception {
 public:
  // The class name is copied into the exception, so the pointer that ClassName() returns stays
  // valid for as long as the exception does.
  explicit EFound(const tproblem& problem)
      : Exception(problem.message), class_name_(problem.class_name) {}
  const char* ClassName() const override { return class_name_.c_str(); }

 private:
  std::string class_name_;
};

std::string Tracks(size_t count) { return Grouped(count) + (count == 1 ? " track" : " tracks"); }

// "a.wav", "a.wav and b.wav", "a.wav, b.wav and c.wav"; past ten, "and N
// more".
std::string NamedTracks(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 10;
  // Past eleven names, ten are named and the rest counted, so the tail always says at least "and 2
  // more"; eleven or fewer are all named, and "and 1 more" never appears. Example: twelve names
  // give "a, b, ..., j and 2 more".
  const size_t named = names.size() > kNamed + 1 ? kNamed : names.size();
  std::string text;
  for (size_t i = 0; i < named; ++i) {
    // The first name takes no separator, the very last takes " and ", and the others ", "; on a
    // cut list the tenth takes ", " and the count below supplies the " and".
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  if (named < names.size()) text += " and " + Grouped(names.size() - named) + " more";
  return text;
}

// Whether the audio of the wave file of record `i`, of the record's length,
// differs from the bytes that the template's data file holds at the
// record's place; false where the template holds none there, or a file
// cannot be read (a pack tells that).
bool AudioChanged(Platform& platform, const ttemplate& tmpl, const twaves& waves, size_t i) {
  // The wave file is read through OpenAudio's taudio, as the plan's comparison reads it, so a
  // converted track is compared by its converted audio.
  try {
    taudio wave = OpenAudio(platform, waves, tmpl, i);
    return CompareWithTemplate(platform, tmpl, tmpl.table.Record(i), [&](char* to, size_t count) {
             return wave.Read(to, count);
           }) == tcompared::kDiffers;
  } catch (const Exception&) {
    // Only Exception is caught; anything else still propagates.
    return false;
  }
}

}  // namespace

// The shown problems, each in its report on standard error, and a report of
// how many more there are.
void ReportEach(Platform& platform, const tproblems& problems, bool last) {
  for (size_t i = 0; i < problems.shown.size(); ++i) {
    // With last false, the final shown problem is left out, for the caller to raise it as the
    // stopping error instead of reporting it twice.
    if (!last && i + 1 == problems.shown.size()) break;
    ReportError(platform, EFound(problems.shown[i]), /*on_stderr=*/true);
  }
}
// Both the text report and the JSON problem list use this, so the hidden count is worded alike in
// each.
EPackError More(const tproblems& problems) {
  return EPackError("There are " + Grouped(problems.more) +
                    " more problems, not shown: the first " + Grouped(problems.shown.size()) +
                    " are above");
}

// Every problem is reported; the last report stops the run.
void ReportProblems(Platform& platform, const tproblems& problems) {
  if (problems.Empty()) return;
  // Where problems are hidden, every shown one is reported and the count of the rest stops the
  // run; otherwise the last shown one is held back and raised. Example: three shown, none hidden:
  // two reports, then the third is thrown.
  ReportEach(platform, problems, /*last=*/problems.more > 0);
  if (problems.more > 0) throw More(problems);
  throw EFound(problems.shown.back());
}

std::string tannouncer::Shown(const std::string& text) {
  // A negative escape_ means not yet decided: the terminal test runs on first use and its answer
  // is kept, 0 on a terminal and 1 otherwise.
  if (escape_ < 0) escape_ = platform_.console.OutIsTerminal() ? 0 : 1;
  return EscapedText(text, escape_ == 1);
}

void tannouncer::Say(const char* code, const std::string& text) {
  // With no notes store, every remark is a line at once; with one, it is filed under the record
  // that Track last set, or under the archive once End has set current_ to SIZE_MAX.
  if (notes_ == nullptr) {
    WriteLine(platform_, Shown(text));
  } else if (current_ == SIZE_MAX) {
    notes_->archive.push_back({code, text});
  } else {
    notes_->records[current_].push_back({code, text});
  }
}

ttrackfile tannouncer::Track(size_t i) {
  const tbgmrec record = tmpl_.table.Record(i);
  ttrackfile file = waves_.files.File(record);
  const bool from_template = waves_.tracks[i].from_template;
  // Later Say calls, here and from ReportCheck, are filed under record i until the next Track or
  // End.
  current_ = i;
  // An unused slot gets this one remark and none of the warnings below.
  if (waves_.tracks[i].unused) {
    if (notes_ == nullptr) {
      WriteLine(platform_, RecordWord(i) + "... an unused slot (no name, no bytes), kept as it is");
    } else {
      notes_->records[i].push_back(
          {"unused-slot", "an unused slot (no name, no bytes), kept as it is"});
    }
    return file;
  }
  if (notes_ == nullptr) {
    WriteLine(platform_, Shown(file.name) + (from_template ? "... from the template" : "...") +
                             Shown(ConvertedWords(i)));
  } else if (waves_.tracks[i].converted != 0) {
    // substr(1) drops the leading space that ConvertedWords puts first. In JSON only a conversion
    // gets a note here; a track taken from elsewhere without one gets none.
    notes_->records[i].push_back({"converted", ConvertedWords(i).substr(1)});
  }
  // With the layout kept, parted tells per record what it shared bytes with in the template (kNone
  // for nothing); with a packed layout, PackedWarnings compares each record with the one before.
  // With keep_ set and parted empty, neither runs.
  if (keep_ && !layout_.parted.empty()) {
    const uint32_t parted = layout_.parted[i];
    if (parted != tlayout::kNone) {
      Say("shares-bytes",
          "Warning: in the template this track shares bytes with " +
              (parted == kLeadInSlot ? std::string("the data file's 16-byte lead-in")
                                     : RecordWord(parted)) +
              "; in the new archive it has bytes of its own.");
    }
  } else if (!keep_) {
    PackedWarnings(i, record);
  }
  // A conversion need not keep the take's length to the frame: an
  // encoder pads its first and last blocks.
  const uint32_t now = waves_.tracks[i].length;
  if (waves_.tracks[i].converted != 0 && now != record.length) {
    // The difference is taken in whichever direction is positive, so a shorter track does not
    // wrap; the frame count drops leftover bytes, which show only in the duration.
    const uint32_t diff = now > record.length ? now - record.length : record.length - now;
    Say("converted-length",
        "Note: converted, its audio is " + Grouped(diff / kFrameSize) +
            (diff / kFrameSize == 1 ? " frame (" : " frames (") + Duration(diff) + ") " +
            (now > record.length ? "longer" : "shorter") + " than the template's track.");
  }
  const uint32_t odd = waves_.tracks[i].length % kFrameSize;
  // Only audio from a wave file is warned of; a track taken from the template is not.
  if (odd != 0 && !from_template) {
    Say("odd-frames", "Warning: the audio of \"" + file.full_path +
                          "\" is not a whole number of 4-byte frames: " + Grouped(odd) +
                          (odd == 1 ? " byte is" : " bytes are") +
                          " left over; it is packed as it is.");
  }
  // The archive knows nothing of marks in the audio.
  if (waves_.tracks[i].loops) {
    Say("loop-points", "Warning: the loop points of \"" + file.full_path +
                           "\" (its smpl chunk) are not kept: the archive has no place for "
                           "them.");
  }
  if (waves_.tracks[i].labelled_cues) {
    Say("cue-points", "Warning: the labelled cue points of \"" + file.full_path +
                          "\" (its cue chunk) are not kept: the archive has no place for "
                          "them.");
  }
  const uint32_t same_as = waves_.tracks[i].same_as;
  if (same_as != ttrack::kNone) {
    const tbgmrec first = tmpl_.table.Record(same_as);
    // Where both had one place, the layout is kept.
    if (!keep_ || first.offset != record.offset || first.length != record.length) {
      Say("same-file", "Warning: " + RecordWord(same_as) + " and " + RecordWord(i) +
                           " name the same wave file \"" + file.full_path +
                           "\"; both get its audio.");
    }
  }
  return file;
}

std::string tannouncer::ConvertedWords(size_t i) const {
  // A non-empty result always begins with a space, so callers append it straight after a name.
  std::string words = waves_.tracks[i].converted == 0 ? "" : " converted from " + waves_.From(i);
  if (waves_.tracks[i].elsewhere) {
    // Named as the record is: within the folder of the wave files.
    std::string source = AudioFile(platform_, waves_, tmpl_, i).full_path;
    const std::string& folder = waves_.files.Full();
    // The path is shortened only where it begins with the wave folder's full path; a source
    // outside it stays full. Example: folder /w/ and source /w/sub/a.wav give " from sub/a.wav".
    if (source.compare(0, folder.size(), folder) == 0) source.erase(0, folder.size());
    words = " from " + source + (words.empty() ? "" : ",") + words;
  }
  return words;
}

void tannouncer::End() {
  // From here on, Say files remarks under the archive.
  current_ = SIZE_MAX;
  // Tracks that start off the template's alignment in the new archive, by
  // name: those that the template has on it (which only --compact and
  // --align put off it), and those that are off it there too. (Where the
  // layout does not fit, its places past the limit mean nothing: the
  // refusal tells it; it has no list then.)
  std::vector<std::string> put_off, kept_off;
  // LayOut adds to off_grid only where the alignment is nonzero, so the modulo below never divides
  // by zero.
  for (const uint32_t i : layout_.off_grid) {
    // Sorted by the template's own offset: on the boundary there means the new layout moved it
    // off; off it there means it stays off as before.
    const tbgmrec record = tmpl_.table.Record(i);
    (record.offset % layout_.align == 0 ? put_off : kept_off)
        .push_back(Shown(waves_.files.Name(record)));
  }
  const std::string boundaries = " off the " + Grouped(layout_.align) + "-byte boundaries";
  if (!put_off.empty()) {
    Say("off-boundaries", "Warning: " + NamedTracks(put_off) +
                              (put_off.size() == 1 ? " starts" : " start") + boundaries +
                              " on which the template's tracks start.");
  }
  if (!kept_off.empty()) {
    Say("off-boundaries-as-template",
        "Warning: " + NamedTracks(kept_off) + (kept_off.size() == 1 ? " starts" : " start") +
            boundaries + " on which the template's other tracks start, as in the template.");
  }
  if (keep_ && layout_.zeroed > 0) {
    Say("zeroed-gaps", "Warning: the template's data file does not hold the " +
                           Grouped(layout_.zeroed) +
                           " bytes between its tracks; the new archive has zero bytes there.");
  }
  // furthest_ grows only in PackedWarnings, so this warning needs a packed layout and Track run
  // for every record; an empty table has no last track.
  if (!keep_ && tmpl_.have_data && tmpl_.data_size > furthest_ && tmpl_.table.Count() > 0) {
    Say("bytes-after-last", "Warning: the template's data file holds " +
                                Grouped(tmpl_.data_size - furthest_) +
                                " bytes after its last track; the new archive ends with its last "
                                "track.");
  }
  if (!tmpl_.dat_found) {
    Say("no-data-file",
        "Warning: there is no data file beside the template; the new "
        "archive's lead-in is 16 zero bytes.");
  }
}

void tannouncer::PackedWarnings(size_t i, const tbgmrec& record) {
  const std::string before = i == 0 ? "the data file's 16-byte lead-in" : "the track before it";
  // Only the first test that matches applies: a track starting before its predecessor's start is
  // an order warning, not an overlap. Example: a track at 16 of 100 bytes ends at 116; a next
  // offset of 100 overlaps it by 16, one of 120 leaves a 4-byte gap.
  if (i > 0 && record.offset < last_offset_) {
    Say("order",
        "Warning: in the template this track lies before the track before "
        "it; the new archive puts the tracks in the table's order.");
  } else if (record.offset < last_end_) {
    Say("overlap", "Warning: in the template this track overlaps " + before + " by " +
                       Grouped(last_end_ - record.offset) +
                       " bytes; in the new archive it has bytes of its own.");
  } else if (record.offset > last_end_) {
    Say("gap-left-out", "Warning: in the template " + Grouped(record.offset - last_end_) +
                            " bytes lie between " + before +
                            " and this track; the new archive leaves them out.");
  }
  last_offset_ = record.offset;
  // The end is summed in 64 bits, so an offset plus length near the 32-bit limit does not wrap.
  last_end_ = uint64_t{record.offset} + record.length;
  furthest_ = std::max(furthest_, last_end_);
}

// "4 tracks (N bytes of audio)", with how many came from the template where
// any did.
std::string TracksAndAudio(const twaves& waves, size_t count, uint64_t audio) {
  // Unused slots are not counted as tracks. Example: 10 records, 2 unused and 3 from the template
  // give "8 tracks (5 from wave files, 3 from the template; ...)" and " and 2 unused slots".
  const size_t unused = waves.unused_count, tracks = count - unused;
  return Tracks(tracks) + " (" +
         (waves.from_template_count > 0
              ? Grouped(tracks - waves.from_template_count) + " from wave files, " +
                    Grouped(waves.from_template_count) + " from the template; "
              : std::string()) +
         Grouped(audio) + " bytes of audio)" +
         (unused == 0
              ? std::string()
              : " and " + Grouped(unused) + (unused == 1 ? " unused slot" : " unused slots"));
}

// ", each track at a multiple of N bytes as in the template", where the
// template's layout is kept with its alignment.
std::string AlignmentKept(const tlayout& layout, bool keep) {
  // Nothing is said where the layout is packed anew or the template shows no alignment (align 0).
  if (!keep || layout.align == 0) return "";
  const size_t off = layout.off_grid.size();
  return ", each track at a multiple of " + Grouped(layout.align) + " bytes as in the template" +
         (off == 0 ? std::string()
                   : " but the " + (off == 1 ? std::string("one") : Grouped(off)) + " named above");
}

namespace {

// The check's document (--json): each record with what the pack would do
// with it, the problems, and the closing line's figures.
void WriteCheckJson(Platform& platform, const ttemplate& tmpl, const twaves& waves,
                    const tannouncer& announce, const tannouncer::tnotes& notes,
                    const tarchive& archive, const tproblems& problems, bool goes_through,
                    uint64_t audio, uint64_t bytes, const std::string& closing) {
  // Each shown problem goes with its record; one whose index is at or past the table's count
  // belongs to the archive as a whole.
  std::vector<std::vector<tjsonnote>> of_record(tmpl.table.Count());
  std::vector<tjsonnote> others;
  for (const tproblem& problem : problems.shown) {
    (problem.record < tmpl.table.Count() ? of_record[problem.record] : others)
        .push_back({problem.class_name.c_str(), problem.message});
  }
  // The hidden count becomes one more archive-wide problem, worded as in the text report.
  if (problems.more > 0) {
    const EPackError more = More(problems);
    others.push_back({more.ClassName(), more.Message()});
  }
  const tlayout& layout = announce.Layout();
  WriteLine(platform, "{\"template\": " + JsonString(tmpl.path) +
                          ", \"template_data_file\": " + JsonString(tmpl.DatPath()) +
                          ", \"format_file\": " + JsonString(archive.file[kFmt]) +
                          ", \"data_file\": " + JsonString(archive.file[kDat]) + ", \"tracks\": [");
  for (size_t i = 0; i < tmpl.table.Count(); ++i) {
    const ttrackfile file = waves.files.File(tmpl.table.Record(i));
    // A record's problems come before its notes.
    std::vector<tjsonnote> record_notes = of_record[i];
    record_notes.insert(record_notes.end(), notes.records[i].begin(), notes.records[i].end());
    // Offsets are given only where the layout covers every record (it is empty when the wave files
    // have problems) and this track did not fail; otherwise null.
    const bool placed = layout.offset.size() == tmpl.table.Count() && !waves.tracks[i].failed;
    // The first state that matches wins: a failed track is "none" even where it is unused or from
    // the template.
    const char* source = waves.tracks[i].failed          ? "none"
                         : waves.tracks[i].unused        ? "unused slot"
                         : waves.tracks[i].from_template ? "template"
                                                         : "wave file";
    WriteLine(
        platform,
        "  {" + JsonRecordFields(tmpl.table, i, file.name) + ", \"wave_file\": " +
            (waves.tracks[i].unused ? std::string("null")
                                    : JsonString(AudioFile(platform, waves, tmpl, i).full_path)) +
            ", \"source\": \"" + source + "\", \"packed_offset\": " +
            (placed ? std::to_string(layout.offset[i]) : std::string("null")) +
            ", \"packed_length\": " +
            (placed ? std::to_string(waves.tracks[i].length) : std::string("null")) +
            ", \"notes\": " + JsonNotes(record_notes) + "}" +
            (i + 1 < tmpl.table.Count() ? "," : ""));
  }
  // Tracks from wave files are those left after the ones from the template, the unused slots and
  // the failed ones.
  const size_t failures = waves.Failures();
  WriteLine(
      platform,
      "], \"problems\": " + JsonNotes(others) + ", \"notes\": " + JsonNotes(notes.archive) +
          ", \"summary\": {\"tracks\": " + std::to_string(tmpl.table.Count()) +
          ", \"from_wave_files\": " +
          std::to_string(tmpl.table.Count() - waves.from_template_count - waves.unused_count -
                         failures) +
          ", \"from_template\": " + std::to_string(waves.from_template_count) +
          ", \"unused_slots\": " + std::to_string(waves.unused_count) + ", \"with_problems\": " +
          std::to_string(failures) + ", \"audio_bytes\": " + std::to_string(audio) +
          ", \"duration\": \"" + Duration(audio) + "\", \"seconds\": " + JsonSeconds(audio) +
          ", \"archive_bytes\": " + (goes_through ? std::to_string(bytes) : std::string("null")) +
          ", \"pack_goes_through\": " + (goes_through ? "true" : "false") +
          ", \"text\": " + JsonString(closing) + "}}");
}

}  // namespace

// Used when no plan could be made: the same keys as WriteCheckJson, with no tracks and every
// summary figure null, so a reader sees one shape either way.
void ReportRefusedCheck(Platform& platform, const std::string& fmt, const std::string& dat,
                        const tarchive& archive, const Exception& error) {
  const std::string closing = "Checked no track: " + error.Message() + "; nothing was written.";
  WriteLine(
      platform,
      "{\"template\": " + JsonString(fmt) + ", \"template_data_file\": " + JsonString(dat) +
          ", \"format_file\": " + JsonString(archive.file[kFmt]) +
          ", \"data_file\": " + JsonString(archive.file[kDat]) +
          ", \"tracks\": [], \"problems\": " + JsonNotes({{error.ClassName(), error.Message()}}) +
          ", \"notes\": [], \"summary\": {\"tracks\": null, "
          "\"from_wave_files\": null, \"from_template\": null, "
          "\"unused_slots\": null, \"with_problems\": null, "
          "\"audio_bytes\": null, \"duration\": null, \"seconds\": null, "
          "\"archive_bytes\": null, \"pack_goes_through\": false, \"text\": " +
          JsonString(closing) + "}}");
}

bool ReportCheck(Platform& platform, const tpackplan& plan, tannouncer& announce,
                 const tarchive& archive, tbackups& backups, bool json) {
  const ttemplate& tmpl = plan.tmpl;
  const twaves& waves = plan.waves;
  const tproblems& problems = plan.problems;
  // Used only when the pack would go through, where a room that was told has passed the no-room
  // test in PlanPack.
  const std::string size =
      Grouped(plan.needed) + " bytes" + (plan.room.told ? ", with room on the drive" : "");
  const std::string alignment = AlignmentKept(plan.layout, plan.keep);
  tannouncer::tnotes notes;
  // In JSON the announcer collects notes instead of printing, and the problems go into the
  // document rather than to standard error.
  if (json) {
    announce.KeepNotes(&notes);
  } else {
    // Text output reports every shown problem, the last included, then the hidden count; none of
    // these reports stops the check.
    ReportEach(platform, problems, /*last=*/true);
    if (problems.more > 0) ReportError(platform, More(problems), /*on_stderr=*/true);
  }
  if (!plan.recovery.empty()) announce.Say("recovery", plan.recovery);
  uint64_t audio = 0;
  for (size_t i = 0; i < tmpl.table.Count(); ++i) {
    announce.Track(i);
    const uint32_t was = tmpl.table.Record(i).length, now = waves.tracks[i].length;
    // A change of length is told for a track from a wave file; only at an equal, nonzero length is
    // its audio read and compared, an empty track having nothing to compare.
    if (!waves.tracks[i].failed && !waves.tracks[i].from_template && was != now) {
      announce.Say("length-changes", "Its length changes from " + Duration(was) + " (" +
                                         Grouped(was) + " bytes) to " + Duration(now) + " (" +
                                         Grouped(now) + " bytes).");
    } else if (!waves.tracks[i].failed && !waves.tracks[i].from_template && was > 0 &&
               AudioChanged(platform, tmpl, waves, i)) {
      announce.Say("audio-changes", "Its audio changes (at the same length).");
    }
    // The sum takes every record's length as the check found it.
    audio += waves.tracks[i].length;
  }
  // End has to follow the loop: its warnings need the remarks filed under the archive, and
  // furthest_ from every record.
  announce.End();
  std::string closing;
  const bool goes_through = problems.Empty();
  // failures counts wave files with problems; where there are problems but no failures, the stop
  // came from the layout, the room or the output.
  if (!goes_through) {
    const size_t failures = waves.Failures();
    closing = "Checked " + Tracks(tmpl.table.Count()) + ": " +
              (failures > 0 ? Grouped(failures) + " of " + Grouped(tmpl.table.Count()) +
                                  " wave files have problems"
                            : std::string("a pack would stop at the problem above")) +
              "; nothing was written.";
  } else {
    // What a pack would keep of an archive that it would replace.
    std::string replaced;
    // Only a name that stands as a regular file would be replaced, so only it gets a word on
    // backups. Example: both there, a backup for the format file only, no earlier backups: "(the
    // old A would be kept as B; the old C would not be kept)".
    for (int which : {kFmt, kDat}) {
      if (platform.files.KindOf(plan.standing[which]) != FileSystem::Kind::kFile) continue;
      const std::string name = archive.Name(which);
      const std::string backup = backups.NameFor(archive.file[which]);
      replaced += replaced.empty() ? ", in place of the archive there (" : "; ";
      // substr drops as many characters as the archive folder's path has, naming the backup within
      // that folder; with no backup for this file but a backup there at all, that earlier backup
      // at the suffixed name stays.
      replaced += !backup.empty() ? "the old " + name + " would be kept as " +
                                        backup.substr(archive.folder.size())
                  : backups.Any() ? name + backups.Suffix() + " keeps an earlier " + name
                                  : "the old " + name + " would not be kept";
    }
    if (!replaced.empty()) replaced += ")";
    closing = "Checked " + TracksAndAudio(waves, tmpl.table.Count(), audio) +
              ": a pack would write " + archive.file[kFmt] + " and " + archive.file[kDat] + " (" +
              size + ")" + alignment + replaced + "; nothing was written.";
  }
  if (json) {
    WriteCheckJson(platform, tmpl, waves, announce, notes, archive, problems, goes_through, audio,
                   plan.needed, closing);
  } else {
    WriteLine(platform, closing);
  }
  // True only where the plan has no problem, that is where a pack would go through.
  return goes_through;
}

}  // namespace orvelune
