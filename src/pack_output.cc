#include "pack_output.h"

#include <algorithm>
#include <vector>

#include "report.h"

namespace orvelune {

// Takes the hold on the output folder, and finishes or clears away what a
// pack cut off there left. EPackError, naming the holder, where another
// run (a pack, or a split) holds it.
std::unique_ptr<FileSystem::FolderHold> HoldAndRecover(Platform& platform, const tarchive& archive,
                                                       tbackups& backups) {
  FileSystem::tholder holder;
  std::unique_ptr<FileSystem::FolderHold> hold = platform.files.HoldFolder(archive.folder, &holder);
  if (!hold) {
    throw EPackError(HolderWords(holder, "Another orvelune-pack or orvelune") +
                     (holder.reading ? " is reading the archive in the folder \""
                                     : " is writing into the folder \"") +
                     archive.folder +
                     "\" now; this one changed nothing there. Pack again when it has finished");
  }
  Recover(platform, archive, backups);
  return hold;
}

// Why the output folder `folder` (full, with its delimiter), which is not
// there as a folder, could not be made, or "": a file in its place, or where
// a folder above it should be.
std::string WhyNoFolder(Platform& platform, const std::string& folder) {
  std::vector<size_t> ends = platform.rules.Delimiters(folder);  // the last one ends the folder
  while (!ends.empty()) {
    const std::string above = folder.substr(0, ends.back());
    ends.pop_back();
    if (above.empty()) continue;
    const FileSystem::Kind kind = platform.files.KindOf(above);
    if (kind == FileSystem::Kind::kNone) continue;
    FileId id;
    if (kind == FileSystem::Kind::kFile ||
        !platform.files.Identify(above + platform.rules.Delimiter(), &id)) {
      return "\"" + above + "\" is a file, not a folder: the output folder cannot be made";
    }
    return "";
  }
  return "";
}

troom RoomFor(Platform& platform, const std::string& folder) {
  troom room;
  std::vector<size_t> ends = platform.rules.Delimiters(folder);  // the last one ends the folder
  try {
    while (!ends.empty()) {
      const std::string there = folder.substr(0, ends.back() + 1);
      ends.pop_back();
      if (platform.files.KindOf(there) == FileSystem::Kind::kNone) continue;
      room.told = platform.files.FreeSpace(there, &room.space);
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
        if (platform.files.KindOf(old) == FileSystem::Kind::kFile) {
          taken += blocks(platform.files.OpenRead(old)->Size());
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

// What is in the way of making the output folder, for a check.
// A folder that the pack may not write into is one too: the output folder,
// or the nearest folder above it that is there, where it would be made.
void CheckOutputFolder(Platform& platform, const tarchive& archive) {
  const std::string why = WhyNoFolder(platform, archive.folder);
  if (!why.empty()) throw EFCreateError(archive.folder, why);
  std::vector<size_t> ends = platform.rules.Delimiters(archive.folder);
  while (!ends.empty()) {
    const std::string there = archive.folder.substr(0, ends.back() + 1);
    ends.pop_back();
    if (platform.files.KindOf(there) == FileSystem::Kind::kNone) continue;
    const std::string problem = platform.files.WriteProblem(there);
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
    if (!platform.files.Identify(out_folder, &out_id)) return false;  // it is made
    const bool known =
        platform.files.Identify(fmt_folder, &folder_id) && out_id.Known() && folder_id.Known();
    return known ? IsOneOf(out_id, {folder_id}) : platform.rules.SameName(out_folder, fmt_folder);
  } catch (const Exception&) {
    return false;
  }
}

// The archive's two files in the output folder: never one of the inputs by
// any name or link, and never one that the switch could not replace. A
// pack in place replaces the template and its data file at their own
// names: it reads them all before its switch begins, and the switch puts
// the new files in their place without writing into them.
void CheckOutputFiles(Platform& platform, const tarchive& archive, const ttemplate& tmpl,
                      const twaves& waves, bool in_place) {
  for (const std::string& target : archive.file) {
    FileId id;
    if (!platform.files.Identify(target, &id)) continue;
    std::string what;
    if (IsOneOf(id, {tmpl.id})) {
      const bool own_name =
          in_place && target == archive.file[kFmt] &&
          platform.rules.SameName(archive.Name(kFmt), tmpl.path.substr(tmpl.folder.size()));
      if (!own_name) what = "the template \"" + tmpl.path + "\"";
    } else if (IsOneOf(id, {tmpl.dat_id})) {
      if (!(in_place && target == archive.file[kDat])) {
        what = "the template's data file \"" + tmpl.DatPath() + "\"";
      }
    } else {
      // The wave files of the target's key, if any, asked for their
      // identities again.
      const tseen key(id, 0);
      const auto first =
          std::lower_bound(waves.seen.begin(), waves.seen.end(), key.Key(),
                           [](const tseen& wave, uint64_t k) { return wave.Key() < k; });
      for (auto wave = first; wave != waves.seen.end() && wave->Key() == key.Key(); ++wave) {
        if (IsOneOf(id, {IdOfWave(platform, waves, tmpl, wave->record)})) {
          const ttrackfile file = waves.files.File(tmpl.table.Record(wave->record));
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
    const std::string problem = platform.files.ReplaceProblem(target);
    if (!problem.empty()) throw EFCreateError(target, problem + ", and pack again");
  }
}

}  // namespace orvelune
