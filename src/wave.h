// The wave file written for each track: a 44-byte RIFF/WAVE header declaring
// 16-bit stereo PCM at 44,100 samples per second, then the track's bytes as
// the data file holds them; and the reading of wave files that other tools
// wrote, for the packer.
#ifndef ORVELUNE_WAVE_H_
#define ORVELUNE_WAVE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "place.h"
#include "sys/platform.h"

namespace orvelune {

constexpr size_t kWaveHeaderSize = 44;
// The archive's audio: 16-bit stereo frames of 4 bytes, 176,400 bytes a
// second.
constexpr uint32_t kFrameSize = 4;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kByteRate = 176400;

// The header of a wave file holding `length` audio bytes.
std::array<unsigned char, kWaveHeaderSize> WaveHeader(uint32_t length);

// Writes the wave file `path` with the `length` bytes that start at `offset`
// in `source`, which the caller owns and keeps open, placed as
// PlaceNewFile() places a file (`inputs`, `observer` and `placing` are its).
// In the file: the 44-byte header, in one write, and the audio bytes
// (copied by the system where it can, else through the program). Where the
// copy fails, the RIFF head is written over with zero bytes: an unfinished
// file left on a free name holds the header but the RIFF head and every
// audio byte that could be read, so that the user sees how far it came.
//
// Raises what PlaceNewFile() raises; EReadError when `source` ends before
// offset + length, EWriteError when the file takes fewer bytes than given.
FileId WriteWave(Platform& platform, const std::string& path, InputFile& source, uint32_t offset,
                 uint32_t length, const std::vector<FileId>& inputs,
                 tplaceobserver& observer = tplaceobserver::None(), const tplacing& placing = {});

// Whether the file `path` (a file, not a link) holds exactly the wave file
// that WriteWave() would write for the `length` bytes at `offset` in
// `source`. False where it cannot be read.
bool HoldsTrack(Platform& platform, const std::string& path, InputFile& source, uint32_t offset,
                uint32_t length);

// Where a wave file holds its audio.
struct twavedata {
  uint64_t offset = 0;  // of the first audio byte in the file
  uint64_t length = 0;  // in bytes
  // Marks that the archive has no place for: loop points (a "smpl" chunk
  // with loops), or cue points with labels (a "cue " chunk, and "labl" in a
  // LIST of "adtl").
  bool loops = false;
  bool labelled_cues = false;
  // Where the file holds audio of another kind (a wave file of another
  // format, or no RIFF/WAVE file at all): why it cannot be packed as it is,
  // said as the refusal that tells it (with the sox command that converts
  // it, where it is audio). The audio is then to be converted; offset and
  // length tell nothing.
  std::string other;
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
// A file of another kind of audio, or no RIFF/WAVE file, gets `other`.
// Raises EPackError, naming the file by `shown`, when it is a RIFF/WAVE file
// without its fmt or data chunk, or one of 16-bit stereo PCM at 44,100 Hz
// that ends inside its data chunk; EReadError when the system fails a read.
twavedata FindWaveAudio(const Platform& platform, InputFile& file, const std::string& shown);

}  // namespace orvelune

#endif  // ORVELUNE_WAVE_H_
