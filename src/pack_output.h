// The packer's output: the folder that the new archive goes into (whether
// it can be made and written, and the room on its drive), the archive's
// files there (never an input, never one that the switch could not
// replace), and the hold on the folder.
#ifndef ORVELUNE_PACK_OUTPUT_H_
#define ORVELUNE_PACK_OUTPUT_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "archive_swap.h"
#include "backup.h"
#include "errors.h"
#include "pack_inputs.h"
#include "sys/platform.h"

namespace orvelune {

// Takes the hold on the output folder, and finishes or clears away what a
// pack cut off there left. EPackError, naming the holder, where another
// run (a pack, or a split) holds it.
std::unique_ptr<FileSystem::FolderHold> HoldAndRecover(Platform& platform, const tarchive& archive,
                                                       tbackups& backups);

// Why the output folder `folder` (full, with its delimiter), which is not
// there as a folder, could not be made, or "": a file in its place, or where
// a folder above it should be.
std::string WhyNoFolder(Platform& platform, const std::string& folder);

// The room on the drive where the new archive goes, for its `needed` bytes:
// asked of the output folder, or of the nearest folder above it that is
// there; `told` is false where the system does not tell (or the way up is
// barred: the pack then says why).
struct troom {
  bool told = false;
  FileSystem::tdrivespace space;
};
troom RoomFor(Platform& platform, const std::string& folder);
// The room that the new archive's files of `sizes` bytes take on the drive
// (whole blocks each), and the copy of the old archive's files that the
// switch makes where the drive has no hard links.
uint64_t OnTheDrive(Platform& platform, const tarchive& archive, const troom& room,
                    std::initializer_list<uint64_t> sizes);

// The refusal of a pack that does not fit in the room on the drive.
EPackError NoRoom(const tarchive& archive, const troom& room, uint64_t needed, uint64_t on_drive);

// What is in the way of making the output folder, for a check.
// A folder that the pack may not write into is one too: the output folder,
// or the nearest folder above it that is there, where it would be made.
void CheckOutputFolder(Platform& platform, const tarchive& archive);

// Whether the output folder is the template's own (a pack in place): by
// identity, and by name where the drive gives no identities. A name that
// the system cannot look at (a file where a folder should be, a name it
// refuses) is no such folder: the pack reports it where it makes it.
bool InPlace(Platform& platform, const std::string& out_folder, const std::string& fmt_folder);

// The archive's two files in the output folder: never one of the inputs by
// any name or link, and never one that the switch could not replace. A
// pack in place replaces the template and its data file at their own
// names: it reads them all before its switch begins, and the switch puts
// the new files in their place without writing into them.
void CheckOutputFiles(Platform& platform, const tarchive& archive, const ttemplate& tmpl,
                      const twaves& waves, bool in_place);

}  // namespace orvelune

#endif  // ORVELUNE_PACK_OUTPUT_H_
