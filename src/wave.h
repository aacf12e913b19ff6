// The wave file written for each track: a 44-byte RIFF/WAVE header declaring
// 16-bit stereo PCM at 44,100 samples per second, then the track's bytes as
// the data file holds them; and the reading of wave files that other tools
// wrote, for the packer.
#ifndef ORVELUNE_WAVE_H_
#define ORVELUNE_WAVE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace orvelune {

constexpr size_t kWaveHeaderSize = 44;
// The archive's audio: 16-bit stereo frames of 4 bytes, 176,400 bytes a
// second.
constexpr uint32_t kFrameSize = 4;
constexpr uint32_t kByteRate = 176400;

// The header of a wave file holding `length` audio bytes.
std::array<unsigned char, kWaveHeaderSize> WaveHeader(uint32_t length);

// What the caller of WriteWave() hears of on the way; each may be left out.
struct twavehooks {
  // The file is made, nothing is written yet: whether anything is at its
  // name that it is to replace (File::ReplacesFile()), and the identity of
  // that file (File::Replaced()), unknown where none. Returns whether that
  // file is one that the caller wrote in this run.
  std::function<bool(bool replaces_file, const FileId& replaced)> on_create;
  // A work file that a run cut off had left at the track's work name was
  // removed first.
  std::function<void()> on_stale;
  // The whole file is about to take its name, where something is at it:
  // the caller may keep that elsewhere first (a backup). Called while stops
  // are deferred; an error it raises leaves the name as it was.
  std::function<void()> before_replace;
  // The whole file has its name now. Called while stops are deferred, so
  // that a stop carried out after it finds the caller's new plan for it.
  std::function<void()> on_placed;
};

// How a whole wave file takes its name.
struct twaveplacing {
  // A file that is at the name already is never replaced: EFCreateError
  // instead.
  bool keep_existing = false;
  // The caller replaces the file later in the same run: its audio need not
  // reach the disk, where it replaces no file or only one that the caller
  // wrote in this run.
  bool replaced_later = false;
};

// Writes the wave file `path` with the `length` bytes that start at `offset`
// in `source`, which the caller owns and keeps open. The file is written
// under its work name (WorkName()) and given `path` only when it is whole,
// in one step: what was at `path` stays as it was until then. A stop asked
// for meanwhile should remove the work file (Platform::OnStop()). In the
// work file: 12 zero bytes, the format block, the data chunk's head, the
// audio bytes (copied by the system where it can, else through a buffer),
// and last the RIFF head. Where something is at `path`, the file is set
// writing to the disk as soon as it is copied and is on the disk before it
// takes the name (tplaceflush::kFirst), so that a power loss leaves the
// old file or the whole new one there, never an empty one; other files
// reach the disk by the caller's Platform::SyncFiles().
//
// Raises EFCreateError when the file cannot be created, or what is at `path`
// is one of `inputs` (which it then leaves alone) or cannot be replaced;
// EReadError when `source` ends before offset + length, EWriteError when the
// file takes fewer bytes than given.
// After a failed copy, where something was at `path` it stays as it was and
// the work file goes; where the name was free, the unfinished file is put
// there, holding the header's first 44 bytes but the RIFF head and every
// audio byte that could be read, so that the user sees how far it came. The
// file is closed on every path.
//
// `placing` tells how the file takes its name. Returns the new file's
// identity.
FileId WriteWave(Platform& platform, const std::string& path, InputFile& source, uint32_t offset,
                 uint32_t length, const std::vector<FileId>& inputs, const twavehooks& hooks = {},
                 const twaveplacing& placing = {});

// Whether the file `path` (a file, not a link) holds exactly the wave file
// that WriteWave() would write for the `length` bytes at `offset` in
// `source`. False where it cannot be read.
bool HoldsTrack(Platform& platform, const std::string& path, InputFile& source, uint32_t offset,
                uint32_t length);

// Where a wave file holds its audio.
struct twavedata {
  uint64_t offset = 0;  // of the first audio byte in the file
  uint64_t length = 0;  // in bytes
};

// Finds the audio of the wave file `file`, as audio tools write them: a
// RIFF/WAVE file with its chunks in any order, unknown chunks (LIST, fact,
// cue, ...) skipped, the pad byte after a chunk of odd size honoured, the
// format PCM or WAVE_FORMAT_EXTENSIBLE with a PCM subformat, and a data
// chunk of odd size at the end without its pad byte (as WriteWave leaves
// it). Also as tools write them into a pipe, which cannot go back to fill
// in the sizes: a data chunk whose size is a placeholder (0 in a RIFF of
// unknown size, or 0x7FFFF000 and over, running past the end of the file)
// holds the audio up to the end of the file, in whole frames; and RF64
// files, whose sizes are in their "ds64" chunk.
//
// Raises EPackError, naming the file by `shown`, when it is no wave file,
// holds another format than 16-bit stereo PCM at 44,100 Hz (saying what it
// holds, and how sox converts it, the name quoted for the user's shell), or
// ends inside its data chunk; EReadError when the system fails a read.
twavedata FindWaveAudio(const Platform& platform, InputFile& file, const std::string& shown);

}  // namespace orvelune

#endif  // ORVELUNE_WAVE_H_
