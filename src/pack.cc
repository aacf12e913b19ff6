#include "pack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "archive_swap.h"
#include "errors.h"
#include "fat.h"
#include "file_copy.h"
#include "layout.h"
#include "pack_inputs.h"
#include "pack_output.h"
#include "pack_plan.h"
#include "pack_report.h"
#include "report.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

// The disk is set writing after this much new data, so that the final
// flush finds little left to do, without a disk write per short track.
constexpr uint64_t kFlushEvery = 8 << 20;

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

// Writes the plan: the new data file, track by track and then the
// template's bytes that it keeps, and the new format file, whose records get
// their tracks' new places. Returns the bytes of audio. A write that fails names the
// archive's file and the system's reason.
uint64_t CopyTracks(Platform& platform, tpackplan& plan, tannouncer& announce,
                    const tarchive& archive, tarchivewrite& write) {
  ttemplate& tmpl = plan.tmpl;
  twaves& waves = plan.waves;
  const tlayout& layout = plan.layout;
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
      if (track.unused) continue;
      if (waves.tracks[i].from_template) {
        NamingReads(Printable(tmpl.DatPath()), [&] {
          CopyBytes(template_data(), tmpl.table.Record(i).offset, dat, layout.offset[i],
                    track.length);
        });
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
      const ttrackfile source = AudioFile(platform, waves, tmpl, i);
      NamingReads(Printable(source.full_path), [&] {
        if (audio.converted != nullptr) {
          CopyConverted(audio, source.full_path, dat, layout.offset[i], track.length);
          return;
        }
        try {
          CopyBytes(*audio.file, audio.offset, dat, layout.offset[i], track.length);
        } catch (const EReadError&) {
          // A held file that another program has cut short since its check
          // ends early: told as such, not as a failed read.
          if (held && platform.files.OpenRead(source.path)->Size() < audio.offset + track.length) {
            throw Changed(shown);
          }
          throw;
        }
      });
      audio = taudio();
      written(layout.offset[i], track.length);
      audio_bytes += track.length;
    }
    announce.End();
    if (layout.Carries()) {
      layout.EachCarry([&](const tcarry& carry) {
        NamingReads(Printable(tmpl.DatPath()),
                    [&] { CopyBytes(template_data(), carry.from, dat, carry.to, carry.count); });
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
    if (!waves.tracks[i].unused) tmpl.table.PutPlace(i, layout.offset[i], waves.tracks[i].length);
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
  // The first line names the template and the data file read with it, so
  // that a template is never taken with another archive's data unseen (a
  // template that is not there is told by its error alone).
  const std::string fmt = platform.files.FullPath(FmtName);
  if (!options.json && platform.files.KindOf(fmt) != FileSystem::Kind::kNone) {
    const std::string dat = DataFileOf(platform, fmt, options.backup.suffix).path;
    WriteLine(platform, "Template: " + Printable(fmt) +
                            (platform.files.KindOf(dat) != FileSystem::Kind::kNone
                                 ? " with its data file " + Printable(dat)
                                 : ", without its data file " + Printable(dat) + " (not there)"));
  }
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
  if (in_place && !options.check) {
    hold = HoldAndRecover(platform, archive, backups);
  }
  if (options.check && options.json) {
    // A script reads one document whatever the check finds: a refusal
    // before the plan is made is its one problem.
    std::unique_ptr<tpackplan> plan;
    try {
      plan = std::make_unique<tpackplan>(
          PlanPack(platform, FmtName, archive, options, in_place, backups));
    } catch (const Exception& error) {
      ReportRefusedCheck(platform, fmt, DataFileOf(platform, fmt, options.backup.suffix).path,
                         archive, error);
      return false;
    }
    tannouncer announce(platform, plan->tmpl, plan->waves, plan->layout, plan->keep);
    return ReportCheck(platform, *plan, announce, archive, backups, /*json=*/true);
  }
  tpackplan plan = PlanPack(platform, FmtName, archive, options, in_place, backups);
  tannouncer announce(platform, plan.tmpl, plan.waves, plan.layout, plan.keep);
  if (options.check) return ReportCheck(platform, plan, announce, archive, backups, false);
  ReportProblems(platform, plan.problems);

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
    CheckOutputFiles(platform, archive, plan.tmpl, plan.waves, in_place);
    write = std::make_unique<tarchivewrite>(platform, archive);
    audio = CopyTracks(platform, plan, announce, archive, *write);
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
  WriteLine(platform, "Packed " + TracksAndAudio(plan.waves, plan.tmpl.table.Count(), audio) +
                          " into " + archive.file[kFmt] + " and " + archive.file[kDat] +
                          AlignmentKept(plan.layout, plan.keep) + replaced + ".");
  return true;
}

}  // namespace orvelune
