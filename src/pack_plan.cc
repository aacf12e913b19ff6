#include "pack_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "errors.h"
#include "fat.h"
#include "layout.h"
#include "report.h"
#include "track_path.h"

namespace orvelune {
namespace {

// The split sums the tracks from the lead-in on in 32 bits: the archive ends
// at 2^32 - 1 at the latest, so that the sum does not wrap.
constexpr uint64_t kLastEnd = UINT32_MAX;
// Whether the audio of two tracks (or the lead-in) is equal over `count`
// bytes, read from the wave files, a block at a time.
class tcompare {
 public:
  tcompare(Platform& platform, const ttemplate& tmpl, const twaves& waves)
      : platform_(platform), tmpl_(tmpl), waves_(waves) {}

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
    taudio audio;
    const char* bytes = nullptr;
    bool Read(char* to, size_t n) {
      if (audio.file == nullptr) {
        std::copy(bytes, bytes + n, to);
        bytes += n;
        return true;
      }
      return audio.Read(to, n) == n;  // short: the file changed since its check
    }
  };
  tsource Open(uint32_t slot, uint64_t from) {
    tsource source;
    if (slot == kLeadInSlot) {
      source.bytes = tmpl_.lead_in.data() + from;
      return source;
    }
    const tbgmrec record = tmpl_.table.Record(slot);
    if (waves_.tracks[slot].from_template) {
      source.audio.file = platform_.files.OpenRead(tmpl_.DatPath());
      source.audio.file->Seek(record.offset + from);
      return source;
    }
    source.audio = OpenAudio(platform_, waves_, tmpl_, slot);
    if (source.audio.converted == nullptr) {
      source.audio.file->Seek(source.audio.offset + from);
    } else {
      char skipped[4096];
      for (uint64_t left = from; left > 0;) {
        const size_t n = source.audio.Read(skipped, std::min<uint64_t>(sizeof skipped, left));
        if (n == 0) break;
        left -= n;
      }
    }
    return source;
  }

  Platform& platform_;
  const ttemplate& tmpl_;
  const twaves& waves_;
};

// Where each track goes in the new data file (`align` 0: the template's
// layout); a problem where a track would end past what the offsets reach.
tlayout LayOut(Platform& platform, const ttemplate& tmpl, const twaves& waves, uint64_t align,
               tproblems* problems) {
  const tslotof slot = [&](uint32_t i) {
    const tbgmrec record = tmpl.table.Record(i);
    return tslot{record.offset, record.length, waves.tracks[i].length};
  };
  const auto count = static_cast<uint32_t>(tmpl.table.Count());
  const uint64_t shown = TemplateAlignment(count, slot);
  tlayout layout = align == 0 ? KeepLayout(count, slot, tmpl.have_data ? tmpl.data_size : 0,
                                           tcompare(platform, tmpl, waves), kLastEnd, shown)
                              : PackedLayout(count, slot, align, kLastEnd);
  layout.align = shown;
  for (uint32_t i = 0; shown > 0 && layout.too_far == tlayout::kNone && i < count; ++i) {
    const tslot s = slot(i);
    if (s.length > 0 && s.offset != kLeadIn && layout.offset[i] % shown != 0) {
      layout.off_grid.push_back(i);
    }
  }
  if (layout.too_far != tlayout::kNone) {
    // Told of the take that grew the most, which made the archive too
    // large, rather than of the track that happens to cross the limit.
    uint32_t grown = layout.too_far;
    uint64_t most = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const tslot s = slot(i);
      if (s.new_length > s.length && s.new_length - s.length > most) {
        most = s.new_length - s.length;
        grown = i;
      }
    }
    const std::string name = waves.files.File(tmpl.table.Record(grown)).name;
    const uint64_t past = layout.too_far_end - kLastEnd;
    problems->Add(EPackError("With " + Printable(name) +
                             (most > 0 ? " " + Grouped(most) + " bytes longer than in the template,"
                                       : std::string()) +
                             " the new data file would be " + Grouped(layout.too_far_end) +
                             " bytes long, " + Grouped(past) + (past == 1 ? " byte" : " bytes") +
                             " past the " + Grouped(kLastEnd) +
                             " within which its tracks must end (the archive's offsets are 32 bits "
                             "wide)"),
                  grown);
  }
  return layout;
}

}  // namespace

tpackplan PlanPack(Platform& platform, const std::string& FmtName, const tarchive& archive,
                   const tpackoptions& options, bool in_place, tbackups& backups) {
  // A check after a cut-off pack, which writes nothing, tells what the
  // recovery that a pack begins with would do; in place, it checks the
  // archive that the recovery would leave.
  trecoveryplan recovery;
  recovery.file[kDat] = archive.file[kDat];
  recovery.file[kFmt] = archive.file[kFmt];
  tstandsat stands_at;
  if (options.check) {
    recovery = PlanRecovery(platform, archive, backups);
    stands_at = [&](const std::string& path) {
      for (int which : {kDat, kFmt}) {
        if (platform.rules.FoldedName(path) == platform.rules.FoldedName(archive.file[which]))
          return recovery.file[which];
      }
      return path;
    };
  }
  ttemplate tmpl;
  {
    // The template's two files are read as one archive, not while another
    // pack replaces it (in place, a pack holds the folder already).
    std::unique_ptr<FileSystem::FolderHold> reading;
    if (!in_place || options.check) reading = HoldArchiveToRead(platform, FmtName, "pack again");
    tmpl = ReadTemplate(platform, FmtName, options.format, options.backup.suffix, stands_at);
    if (tmpl.dat_found)
      RequireSameArchive(platform, tmpl.path, tmpl.id, tmpl.DatPath(), tmpl.dat_id);
  }
  const std::string folder = options.waves.empty()
                                 ? tmpl.folder
                                 : WithDelimiter(platform, platform.files.FullPath(options.waves));
  // A folder of wave files that is not there (a mistyped -w) would give
  // every track from the template, the edits left out without a word.
  FileId folder_id;
  if (!options.waves.empty() && !platform.files.Identify(folder, &folder_id)) {
    throw EFOpenError(folder,
                      "No such file or directory: the folder of the wave files (-w) is "
                      "not there");
  }
  twaves waves = CheckWaves(platform, tmpl, folder, options.name_encoding, options.require_all,
                            options.convert);
  tproblems problems = waves.problems;
  tlayout layout;
  if (problems.Empty()) layout = LayOut(platform, tmpl, waves, options.align, &problems);
  const uint64_t needed = layout.end + tmpl.table.Bytes().size();
  const troom room = problems.Empty() ? RoomFor(platform, archive.folder) : troom{};
  const uint64_t on_drive =
      room.told ? OnTheDrive(platform, archive, room, {layout.end, tmpl.table.Bytes().size()})
                : needed;
  if (room.told && room.space.free < on_drive) {
    problems.Add(NoRoom(archive, room, needed, on_drive));
  }
  if (options.check) {
    // Every problem of the output too, beside those of the wave files.
    try {
      CheckOutputFolder(platform, archive);
      CheckOutputFiles(platform, archive, tmpl, waves, in_place);
    } catch (const Exception& error) {
      problems.Add(error);
    }
  }
  return {std::move(tmpl),     std::move(waves), std::move(layout),
          std::move(problems), needed,           room,
          options.align == 0,  recovery.line,    recovery.file};
}

}  // namespace orvelune
