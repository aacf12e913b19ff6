#include "wave.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "file_copy.h"
#include "little_endian.h"
#include "report.h"
#include "track_path.h"

namespace orvelune {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;  // 4
static_assert(kByteRate == kSampleRate * kBlockAlign, "the archive's audio");

constexpr size_t kRiffHeadSize = 12;  // "RIFF", size, "WAVE"

unsigned char* Put(unsigned char* p, const char (&tag)[5]) { return std::copy(tag, tag + 4, p); }

// An unfinished wave file keeps its RIFF head zero, as far as it was
// written, so that no player takes it for a whole one; a failure to do so
// leaves the failure that led here the one reported.
void ZeroRiffHead(OutputFile& output) noexcept {
  try {
    const std::array<unsigned char, kRiffHeadSize> zero{};
    const uint64_t written = std::min<uint64_t>(output.Size(), kRiffHeadSize);
    if (written > 0) output.WriteAt(0, zero.data(), static_cast<size_t>(written));
  } catch (...) {
  }
}

}  // namespace

std::array<unsigned char, kWaveHeaderSize> WaveHeader(uint32_t length) {
  std::array<unsigned char, kWaveHeaderSize> header{};
  unsigned char* p = header.data();
  p = Put(p, "RIFF");
  // The RIFF size counts all that follows its own field: "WAVE" (4), the
  // "fmt " chunk (8 + 16) and the data chunk's head (8), 36 bytes, plus the
  // audio. It wraps for tracks within 36 bytes of 4 GiB, as the field is
  // 32 bits wide.
  p = PutU32(p, static_cast<uint32_t>(kWaveHeaderSize - 8 + length));
  p = Put(p, "WAVE");
  p = Put(p, "fmt ");
  p = PutU32(p, 16);  // size of the format block
  p = PutU16(p, kFormatPcm);
  p = PutU16(p, kChannels);
  p = PutU32(p, kSampleRate);
  p = PutU32(p, kByteRate);
  p = PutU16(p, kBlockAlign);
  p = PutU16(p, kBitsPerSample);
  p = Put(p, "data");
  PutU32(p, length);
  return header;
}

FileId WriteWave(Platform& platform, const std::string& path, InputFile& source, uint32_t offset,
                 uint32_t length, const std::vector<FileId>& inputs, tplaceobserver& observer,
                 const tplacing& placing) {
  const auto header = WaveHeader(length);
  // A data file that cannot be positioned (a pipe) fails here, before the
  // wave file is made.
  source.Seek(offset);
  return PlaceNewFile(platform, path, inputs, kWaveHeaderSize + uint64_t{length}, observer, placing,
                      [&](OutputFile& output) {
                        try {
                          output.WriteAt(0, header.data(), header.size());
                          CopyBytes(source, offset, output, kWaveHeaderSize, length);
                        } catch (...) {
                          ZeroRiffHead(output);
                          throw;
                        }
                      });
}

bool HoldsTrack(Platform& platform, const std::string& path, InputFile& source, uint32_t offset,
                uint32_t length) {
  try {
    if (platform.files.KindOf(path) != FileSystem::Kind::kFile) return false;
    const std::unique_ptr<InputFile> file = platform.files.OpenRead(path);
    if (!file->Regular() || file->Size() != kWaveHeaderSize + uint64_t{length}) return false;
    const auto header = WaveHeader(length);
    std::array<unsigned char, kWaveHeaderSize> head{};
    if (file->Read(head.data(), head.size()) != head.size() || head != header) return false;
    constexpr size_t kChunk = 1 << 16;
    std::vector<char> ours(kChunk), theirs(kChunk);
    source.Seek(offset);
    for (uint32_t left = length; left > 0;) {
      const size_t n = std::min<size_t>(left, kChunk);
      if (source.Read(ours.data(), n) != n || file->Read(theirs.data(), n) != n ||
          !std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n),
                      theirs.begin())) {
        return false;
      }
      left -= static_cast<uint32_t>(n);
    }
    return true;
  } catch (const Exception&) {
    return false;  // the write that follows reports what is wrong
  }
}

namespace {

constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The GUID of KSDATAFORMAT_SUBTYPE_PCM after its first two bytes (the format
// tag): 00000001-0000-0010-8000-00aa00389b71.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// "48,000 Hz mono 16-bit PCM"
std::string Describe(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string layout = channels == 1   ? "mono"
                       : channels == 2 ? "stereo"
                                       : std::to_string(channels) + "-channel";
  std::string kind = tag == kFormatPcm     ? "PCM"
                     : tag == kFormatFloat ? "float"
                                           : "audio of format " + std::to_string(tag);
  return Grouped(rate) + " Hz " + layout + " " + std::to_string(bits) + "-bit " + kind;
}

[[noreturn]] void Refuse(const std::string& shown, const std::string& what) {
  throw EPackError("The file \"" + shown + "\" " + what);
}

// "; a track must be ...", and the sox command that converts the file
// `shown` into a file of its own beside it, named after it: the command on
// a line of its own, and the name after it quoted as well, so that no line
// pasted whole into a shell runs what a name holds.
std::string ConvertHint(const Platform& platform, const std::string& shown) {
  const std::vector<size_t> delimiters = platform.rules.Delimiters(shown);
  const size_t name_at = delimiters.empty() ? 0 : delimiters.back() + 1;
  const size_t dot = shown.rfind('.');
  const std::string stem = dot != std::string::npos && dot > name_at ? shown.substr(0, dot) : shown;
  const std::string converted = stem + ".converted.wav";
  return "; a track must be 16-bit stereo PCM at 44,100 Hz. Convert it with sox, for example:\n"
         "  sox " +
         platform.rules.ShellQuoted(shown) + " -e signed-integer -b 16 -c 2 -r 44100 " +
         platform.rules.ShellQuoted(converted) + "\nand put " +
         platform.rules.ShellQuoted(converted.substr(name_at)) + " in its place";
}

// What a file that is no RIFF/WAVE file is, by its first bytes, where it is
// one that audio editors save: "a FLAC file"; "" where it is none of them.
std::string KindOfAudio(const unsigned char* head, size_t count) {
  const auto starts = [&](const char* tag, size_t at = 0) {
    const size_t n = std::char_traits<char>::length(tag);
    return count >= at + n && std::equal(tag, tag + n, head + at);
  };
  if (starts("fLaC")) return "a FLAC file";
  if (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8))) return "an AIFF file";
  if (starts("OggS")) return "an Ogg file (Vorbis or Opus)";
  if (starts("ID3") || (count >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) {
    return "an MP3 file";
  }
  return "";
}

// Whether the LIST chunk whose body of `size` bytes starts at `at` is of
// "adtl" and holds a "labl": the names of cue points. `read_at(at, to, n)`
// reads the file.
template <typename ReadAt>
bool HasLabels(ReadAt& read_at, uint64_t at, uint64_t size) {
  unsigned char type[4];
  if (read_at(at, type, 4) != 4 || !std::equal(type, type + 4, "adtl")) return false;
  for (uint64_t sub = at + 4; sub + 8 <= at + size;) {
    unsigned char head[8];
    if (read_at(sub, head, 8) != 8) return false;
    if (std::equal(head, head + 4, "labl")) return true;
    const uint64_t body = GetU32(head + 4);
    sub += 8 + body + (body & 1);
  }
  return false;
}

// A size that a writer into a pipe leaves, unable to go back and fill in
// the real one.
bool IsPlaceholder(uint32_t size) { return size == 0 || size >= 0x7FFFF000; }

}  // namespace

twavedata FindWaveAudio(const Platform& platform, InputFile& file, const std::string& shown) {
  const uint64_t size = file.Size();
  // The heads of most wave files lie in their first few hundred bytes: one
  // read serves them, and only chunks beyond it are read on their own.
  unsigned char first[4096];
  file.Seek(0);
  const size_t in_first = file.Read(first, sizeof first);
  // Reads `count` bytes at `at`; the number read.
  auto read_at = [&](uint64_t at, void* to, size_t count) -> size_t {
    if (at + count <= in_first) {
      std::copy(first + at, first + at + count, static_cast<unsigned char*>(to));
      return count;
    }
    file.Seek(at);
    return file.Read(to, count);
  };
  unsigned char head[12];
  const bool read = read_at(0, head, sizeof head) == sizeof head;
  const bool rf64 = read && std::equal(head, head + 4, "RF64");
  if (!read || !(rf64 || std::equal(head, head + 4, "RIFF")) ||
      !std::equal(head + 8, head + 12, "WAVE")) {
    const std::string kind = KindOfAudio(first, in_first);
    twavedata other;
    other.other = "The file \"" + shown + "\" is " +
                  (kind.empty() ? "not a RIFF/WAVE file"
                                : kind + ", not a RIFF/WAVE file" + ConvertHint(platform, shown));
    return other;
  }
  const bool unknown_riff_size = rf64 || IsPlaceholder(GetU32(head + 4));
  // The RIFF size field is not trusted (it wraps for tracks near 4 GiB):
  // the chunks run to the end of the file.
  bool have_format = false, have_data = false;
  unsigned char format[40] = {};
  uint32_t format_size = 0;
  twavedata data;
  uint64_t data_size = 0, ds64_data_size = 0;
  bool to_the_end = false;
  bool cue_points = false, labels = false;
  for (uint64_t at = sizeof head; at + 8 <= size;) {
    unsigned char chunk[8];
    if (read_at(at, chunk, sizeof chunk) != sizeof chunk) break;
    const uint32_t chunk_size = GetU32(chunk + 4);
    uint64_t body = chunk_size;  // the chunk's size, as far as its head tells it
    if (std::equal(chunk, chunk + 4, "fmt ") && !have_format) {
      have_format = true;
      format_size = std::min<uint32_t>(chunk_size, sizeof format);
      if (read_at(at + 8, format, format_size) != format_size) {
        Refuse(shown, "ends inside its fmt chunk");
      }
    } else if (std::equal(chunk, chunk + 4, "ds64") && rf64 && chunk_size >= 16) {
      unsigned char sizes[16];
      if (read_at(at + 8, sizes, sizeof sizes) != sizeof sizes) {
        Refuse(shown, "ends inside its ds64 chunk");
      }
      ds64_data_size = GetU64(sizes + 8);
    } else if (std::equal(chunk, chunk + 4, "smpl") && chunk_size >= 36) {
      unsigned char loops[4];
      data.loops = data.loops || (read_at(at + 8 + 28, loops, 4) == 4 && GetU32(loops) > 0);
    } else if (std::equal(chunk, chunk + 4, "cue ") && chunk_size >= 4) {
      unsigned char points[4];
      cue_points = cue_points || (read_at(at + 8, points, 4) == 4 && GetU32(points) > 0);
    } else if (std::equal(chunk, chunk + 4, "LIST") && chunk_size >= 4) {
      labels = labels || HasLabels(read_at, at + 8, chunk_size);
    } else if (std::equal(chunk, chunk + 4, "data") && !have_data) {
      have_data = true;
      data.offset = at + 8;
      data_size = chunk_size;
      if (rf64 && chunk_size == 0xFFFFFFFF) {
        data_size = body = ds64_data_size;
        // RF64 written into a pipe: the ds64 chunk stayed zero.
        to_the_end = ds64_data_size == 0;
      } else {
        to_the_end = unknown_riff_size && IsPlaceholder(chunk_size) &&
                     (chunk_size == 0 ? at + 8 < size : data.offset + chunk_size > size);
      }
      // A data chunk of unknown size is the last one: the audio runs to the
      // end of the file.
      if (to_the_end) {
        data_size = (size - data.offset) / kBlockAlign * kBlockAlign;
        break;
      }
    }
    at += 8 + body + (body & 1);  // odd chunks carry a pad byte
  }
  if (!have_format || format_size < 16) Refuse(shown, "has no fmt chunk: it is no wave file");
  if (!have_data) Refuse(shown, "has no data chunk");

  uint16_t tag = GetU16(format);
  const uint16_t channels = GetU16(format + 2);
  const uint32_t rate = GetU32(format + 4);
  const uint16_t bits = GetU16(format + 14);
  // WAVE_FORMAT_EXTENSIBLE names the real format in its subformat GUID.
  if (tag == kFormatExtensible && format_size >= 40 &&
      std::equal(format + 26, format + 40, kGuidTail)) {
    tag = GetU16(format + 24);
  }
  if (tag != kFormatPcm || channels != kChannels || rate != kSampleRate || bits != kBitsPerSample) {
    data.other = "The file \"" + shown + "\" holds " + Describe(tag, channels, rate, bits) +
                 ConvertHint(platform, shown);
  }
  // Cut short, whatever its format: refused, not converted as far as it goes.
  if (data.offset + data_size > size) {
    Refuse(shown, "ends inside its data chunk: it holds " +
                      Grouped(size - std::min(size, data.offset)) + " of its " +
                      Grouped(data_size) + " audio bytes");
  }
  if (!data.other.empty()) {
    data.labelled_cues = cue_points && labels;
    return data;
  }
  data.length = data_size;
  data.labelled_cues = cue_points && labels;
  return data;
}

}  // namespace orvelune
