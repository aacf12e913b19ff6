// The conversion of what audio editors save (wave files of any PCM or
// float kind, AIFF, FLAC, Ogg Vorbis and Opus, MP3 where the library reads
// it) into the archive's 16-bit stereo PCM at 44,100 Hz: read by
// libsndfile, resampled by libsoxr at its very high quality, mixed to two
// channels, and reduced to 16 bits with triangular dither. A track is
// streamed through buffers of bounded size, never held whole.
#ifndef ORVELUNE_CONVERT_H_
#define ORVELUNE_CONVERT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sys/platform.h"

namespace orvelune {

// Whether this build converts (it was built with the libraries), and their
// names and versions for --version ("" where it does not).
bool ConversionBuiltIn();
std::string ConversionLibraries();

// The audio extensions that are looked for where a record's wave file is
// missing, in the order they are tried: "flac", "ogg", ...
extern const char* const kOtherAudioExtensions[];

// One file's audio, converted as it is read.
class tconversion {
 public:
  virtual ~tconversion() = default;
  // What the file holds: "48,000 Hz mono 24-bit PCM", "44,100 Hz stereo
  // FLAC 16-bit"; with ", mixed down to stereo" where it has more
  // channels.
  virtual const std::string& From() const = 0;
  // The bytes of 16-bit stereo audio at 44,100 Hz that it gives: whole
  // frames, as many as its length in time takes.
  virtual uint64_t Length() const = 0;
  // Gives up to `count` of those bytes, in order; fewer only at their end.
  // EPackError, naming the file, where the file ends before the length its
  // head gives; EReadError where the system fails a read.
  virtual size_t Read(void* to, size_t count) = 0;
};

// Opens the audio of `file`, which the caller owns and keeps open until the
// conversion is gone, to be read from its first byte on. `shown` names it in
// errors; `refusal` is what is said where the library cannot read the file
// either (EPackError), the reason why it cannot be packed as it is.
std::unique_ptr<tconversion> OpenConversion(InputFile& file, const std::string& shown,
                                            const std::string& refusal);

}  // namespace orvelune

#endif  // ORVELUNE_CONVERT_H_
