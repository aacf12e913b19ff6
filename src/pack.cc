#include "pack.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "archive_swap.h"
#include "errors.h"
#include "fat.h"
#include "file_copy.h"
#include "layout.h"
#include "pack_inputs.h"
#include "pack_output.h"
#include "pack_report.h"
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
    if (waves_.from_template[slot]) {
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

// Writes the `length` bytes of a converted track to `to` in `dat`, a block
// at a time.
void CopyConverted(taudio& audio, const std::string& shown, OutputFile& dat, uint64_t to,
                   uint64_t length) {
  std::vector<char> block(64 << 10);
  for (uint64_t done = 0; done < length;) {
    const size_t n = audio.Read(block.data(), std::min<uint64_t>(block.size(), length - done));
    if (n == 0) throw Changed(Printable(shown));
    dat.WriteAt(to + done, block.data(), n);
    done += n;
  }
}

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
  if (layout.too_far != tlayout::kNone) {
    const std::string name = waves.files.File(tmpl.table.Record(layout.too_far)).name;
    problems->Add(std::make_exception_ptr(EPackError(
                      "With " + Printable(name) + " the new data file would be " +
                      Grouped(layout.too_far_end) + " bytes long; its tracks must end within " +
                      Grouped(kLastEnd) + " bytes (the archive's offsets are 32 bits wide)")),
                  layout.too_far);
  }
  return layout;
}

// Writes the new data file, track by track and then the template's bytes
// that it keeps, and the new format file, whose records get their tracks'
// new places. Returns the bytes of audio. A write that fails names the
// archive's file and the system's reason.
uint64_t CopyTracks(Platform& platform, ttemplate& tmpl, twaves& waves, const tlayout& layout,
                    tannouncer& announce, const tarchive& archive, tarchivewrite& write) {
  OutputFile& dat = write.Create(kDat);
  uint64_t audio_bytes = 0, written_end = kLeadIn, unflushed = 0;
  NamingWrites(archive.file[kDat], [&] {
    dat.WriteAt(0, tmpl.lead_in.data(), kLeadIn);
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
        old_dat = platform.files.OpenRead(tmpl.DatPath());
        if (old_dat->Id() != tmpl.dat_id || old_dat->Size() != tmpl.data_size) {
          throw Changed(tmpl.DatPath());
        }
      }
      return *old_dat;
    };
    for (size_t i = 0; i < tmpl.table.Count(); ++i) {
      const ttrack& track = waves.tracks[i];
      const ttrackfile file = announce.Track(i);
      const std::string& shown = file.full_path;
      if (waves.from_template[i]) {
        CopyBytes(template_data(), tmpl.table.Record(i).offset, dat, layout.offset[i],
                  track.length);
        written(layout.offset[i], track.length);
        audio_bytes += track.length;
        continue;
      }
      // Held open since its check where it can be: the file that was
      // checked.
      const bool held = i < waves.kept.size() && waves.kept[i].file != nullptr;
      taudio audio = held ? OpenAudio(platform, waves, tmpl, i, std::move(waves.kept[i].file),
                                      waves.kept[i].audio_offset)
                          : OpenAudio(platform, waves, tmpl, i);
      if (audio.converted != nullptr) {
        CopyConverted(audio, AudioFile(platform, waves, tmpl, i).full_path, dat, layout.offset[i],
                      track.length);
      } else {
        try {
          CopyBytes(*audio.file, audio.offset, dat, layout.offset[i], track.length);
        } catch (const EReadError&) {
          // A held file that another program has cut short since its check
          // ends early: told as such, not as a failed read.
          if (held && platform.files.OpenRead(AudioFile(platform, waves, tmpl, i).path)->Size() <
                          audio.offset + track.length) {
            throw Changed(shown);
          }
          throw;
        }
      }
      audio = taudio();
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
  for (size_t i = 0; i < tmpl.table.Count(); ++i) {
    tmpl.table.PutPlace(i, layout.offset[i], waves.tracks[i].length);
  }
  OutputFile& fmt = write.Create(kFmt);
  NamingWrites(archive.file[kFmt],
               [&] { fmt.WriteAt(0, tmpl.table.Bytes().data(), tmpl.table.Bytes().size()); });
  return audio_bytes;
}

}  // namespace

bool PackBgm(Platform& platform, const std::string& FmtName, const std::string& OutDir,
             const tpackoptions& options) {
  platform.stops.OnStop("Stopped: nothing was written.");
  tarchive archive(WithDelimiter(platform, platform.files.FullPath(OutDir)));
  archive.format = options.format;
  // The first simple backup of an archive is the game's original: a later
  // pack keeps it under any control.
  tbackuppolicy policy = options.backup;
  policy.keep_simple = true;
  tbackups backups(platform, policy);
  // Packed into the template's own folder, the template is the archive
  // that the pack replaces: what a pack cut off there left is finished or
  // cleared away first, so that the template read is a whole archive.
  const bool in_place =
      InPlace(platform, archive.folder, FolderOf(platform, platform.files.FullPath(FmtName)));
  std::unique_ptr<FileSystem::FolderHold> hold;
  if (in_place && options.check && LeftUnfinished(platform, archive)) {
    throw EPackError("The folder \"" + archive.folder +
                     "\" holds the work files of a pack that was cut off; pack without "
                     "--check to finish it first");
  }
  if (in_place && !options.check) {
    hold = HoldAndRecover(platform, archive, backups);
  }
  ttemplate tmpl = ReadTemplate(platform, FmtName, options.format);
  twaves waves = CheckWaves(platform, tmpl,
                            options.waves.empty()
                                ? tmpl.folder
                                : WithDelimiter(platform, platform.files.FullPath(options.waves)),
                            options.name_encoding, options.require_all, options.convert);
  tproblems problems = waves.problems;
  tlayout layout;
  if (problems.Empty()) layout = LayOut(platform, tmpl, waves, options.align, &problems);

  const uint64_t needed = layout.end + tmpl.table.Bytes().size();
  const troom room = problems.Empty() ? RoomFor(platform, archive.folder) : troom{};
  const uint64_t on_drive =
      room.told ? OnTheDrive(platform, archive, room, {layout.end, tmpl.table.Bytes().size()})
                : needed;
  if (room.told && room.space.free < on_drive)
    problems.Add(std::make_exception_ptr(NoRoom(archive, room, needed, on_drive)));
  if (options.check) {
    // Every problem of the output too, beside those of the wave files.
    try {
      CheckOutputFolder(platform, archive);
      CheckOutputFiles(platform, archive, tmpl, waves, in_place);
    } catch (const Exception&) {
      problems.AddCurrent();
    }
  }
  tannouncer announce(platform, tmpl, waves, layout, /*keep=*/options.align == 0);
  if (options.check) {
    return ReportCheck(platform, tmpl, waves, announce, archive, backups, problems,
                       Grouped(needed) + " bytes" + (room.told ? ", with room on the drive" : ""),
                       AlignmentKept(layout, options.align == 0), options.json, needed);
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
    CheckOutputFiles(platform, archive, tmpl, waves, in_place);
    write = std::make_unique<tarchivewrite>(platform, archive);
    audio = CopyTracks(platform, tmpl, waves, layout, announce, archive, *write);
    said = write->Commit(backups);
  } catch (...) {
    write.reset();  // its work files go first
    if (!made.empty()) {
      hold.reset();
      for (const std::string& folder : made) {
        if (!platform.files.RemoveFolder(folder)) break;
      }
    }
    throw;
  }
  std::string replaced;
  for (size_t i = 0; i < said.size(); ++i) {
    replaced += (i == 0 ? ", in place of the archive there (" : "; ") + said[i];
  }
  if (!replaced.empty()) replaced += ")";
  WriteLine(platform, "Packed " + TracksAndAudio(waves, tmpl.table.Count(), audio) + " into " +
                          archive.file[kFmt] + " and " + archive.file[kDat] +
                          AlignmentKept(layout, options.align == 0) + replaced + ".");
  return true;
}

}  // namespace orvelune
