#include "convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <vector>

#include "errors.h"
#include "report.h"
#include "sys/audio.h"
#include "wave.h"

namespace orvelune {

const char* const kOtherAudioExtensions[] = {"flac", "ogg",  "opus", "aiff",
                                             "aif",  "aifc", "mp3",  nullptr};

bool ConversionBuiltIn() { return true; }

std::string ConversionLibraries() {
  std::string why;
  const taudiolibraries* const lib = AudioLibraries(&why);
  if (lib == nullptr) return "libsndfile and libsoxr, which cannot be loaded here (" + why + ")";
  char sndfile[128] = {};
  lib->sf_command(nullptr, SFC_GET_LIB_VERSION, sndfile, sizeof sndfile);
  return std::string(sndfile) + " and " + lib->soxr_version();
}

namespace {

constexpr size_t kBlockFrames = 4096;  // read from the file at a time
constexpr double kFull = 32768.0;

// The file as libsndfile reads it: through the program's own file, so that
// the file checked is the file converted, on every system. An error of the
// system is kept and raised again once libsndfile has returned: nothing is
// thrown through its C code.
struct tvirtual {
  InputFile* file = nullptr;
  uint64_t size = 0, at = 0;
  std::exception_ptr failed;

  static tvirtual& Of(void* data) { return *static_cast<tvirtual*>(data); }
  static sf_count_t Length(void* data) { return static_cast<sf_count_t>(Of(data).size); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* data) {
    tvirtual& v = Of(data);
    const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(v.at)
                            : whence == SEEK_END ? static_cast<sf_count_t>(v.size)
                                                 : 0;
    if (base + offset < 0) return -1;
    v.at = static_cast<uint64_t>(base + offset);
    return static_cast<sf_count_t>(v.at);
  }
  static sf_count_t Read(void* to, sf_count_t count, void* data) {
    tvirtual& v = Of(data);
    if (v.failed || count <= 0) return 0;
    try {
      v.file->Seek(v.at);
      const size_t n = v.file->Read(to, static_cast<size_t>(count));
      v.at += n;
      return static_cast<sf_count_t>(n);
    } catch (...) {
      v.failed = std::current_exception();
      return 0;
    }
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* data) { return static_cast<sf_count_t>(Of(data).at); }
  void Raise() const {
    if (failed) std::rethrow_exception(failed);
  }
};

std::string Layout(int channels) {
  return channels == 1   ? "mono"
         : channels == 2 ? "stereo"
         : channels == 6 ? "5.1"
         : channels == 8 ? "7.1"
                         : std::to_string(channels) + "-channel";
}

// The kinds of samples, by libsndfile's subformat; `whole` for those told
// alone ("Ogg Vorbis"), not after their container.
struct tsamples {
  int format;
  const char* name;
  bool integer;  // PCM: "24-bit PCM" in a wave file
  bool exact;    // given as 16-bit samples without loss: no dither
  bool whole;
};
constexpr tsamples kSamples[] = {
    {SF_FORMAT_PCM_S8, "8-bit", true, true, false},
    {SF_FORMAT_PCM_U8, "8-bit", true, true, false},
    {SF_FORMAT_PCM_16, "16-bit", true, true, false},
    {SF_FORMAT_PCM_24, "24-bit", true, false, false},
    {SF_FORMAT_PCM_32, "32-bit", true, false, false},
    {SF_FORMAT_FLOAT, "32-bit float", false, false, false},
    {SF_FORMAT_DOUBLE, "64-bit float", false, false, false},
    {SF_FORMAT_ULAW, "u-law", false, true, false},
    {SF_FORMAT_ALAW, "A-law", false, true, false},
    {SF_FORMAT_IMA_ADPCM, "IMA ADPCM", false, true, false},
    {SF_FORMAT_MS_ADPCM, "Microsoft ADPCM", false, true, false},
    {SF_FORMAT_GSM610, "GSM 6.10", false, true, false},
    {SF_FORMAT_VORBIS, "Ogg Vorbis", false, false, true},
    {SF_FORMAT_OPUS, "Ogg Opus", false, false, true},
    {SF_FORMAT_MPEG_LAYER_I, "MPEG layer I", false, false, true},
    {SF_FORMAT_MPEG_LAYER_II, "MPEG layer II", false, false, true},
    {SF_FORMAT_MPEG_LAYER_III, "MP3", false, false, true},
};
const tsamples& SamplesOf(int format) {
  static constexpr tsamples kEncoded = {0, "encoded", false, false, false};
  for (const tsamples& samples : kSamples) {
    if (samples.format == (format & SF_FORMAT_SUBMASK)) return samples;
  }
  return kEncoded;
}

// "24-bit PCM", "FLAC 16-bit", "Ogg Vorbis": the file's kind of audio.
std::string Kind(int format) {
  const tsamples& samples = SamplesOf(format);
  if (samples.whole) return samples.name;
  std::string name = samples.name;
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
      return samples.integer ? name + " PCM" : name;
    case SF_FORMAT_AIFF:
      return "AIFF " + name;
    case SF_FORMAT_FLAC:
      return "FLAC " + name;
    case SF_FORMAT_CAF:
      return "CAF " + name;
    default:
      return name;
  }
}

// The weights of each channel in the left and the right channel, for the
// usual layouts in the order that wave files and FLAC give them (front
// left, front right, centre, low-frequency effects, back or side pairs);
// the centre at -3 dB in both, the LFE left out, the surround pairs at
// -3 dB on their side; each side scaled so that its weights sum to 1, so
// that nothing clips. Other counts: the odd channels to the left, the even
// to the right, averaged.
struct tmix {
  std::vector<float> left, right;
};
tmix MixOf(int channels) {
  constexpr float kHalfPower = 0.70710678f;
  tmix mix;
  mix.left.assign(channels, 0.0f);
  mix.right.assign(channels, 0.0f);
  const auto side = [&](int l, int r, float weight) {
    mix.left[l] += weight;
    mix.right[r] += weight;
  };
  switch (channels) {
    case 3:
      side(0, 1, 1), side(2, 2, kHalfPower);
      break;  // L R C
    case 4:
      side(0, 1, 1), side(2, 3, kHalfPower);
      break;  // quad
    case 5:
      side(0, 1, 1), side(2, 2, kHalfPower), side(3, 4, kHalfPower);
      break;  // 5.0
    case 6:
      side(0, 1, 1), side(2, 2, kHalfPower), side(4, 5, kHalfPower);
      break;  // 5.1
    case 8:   // 7.1
      side(0, 1, 1), side(2, 2, kHalfPower), side(4, 5, kHalfPower), side(6, 7, kHalfPower);
      break;
    default:
      for (int c = 0; c < channels; ++c) (c % 2 == 0 ? mix.left : mix.right)[c] = 1;
      break;
  }
  for (std::vector<float>* weights : {&mix.left, &mix.right}) {
    float sum = 0;
    for (const float w : *weights) sum += w;
    for (float& w : *weights) w /= sum;
  }
  return mix;
}

class tsndfile final : public tconversion {
 public:
  tsndfile(const taudiolibraries& lib, InputFile& file, const std::string& shown,
           const std::string& refusal)
      : shown_(shown), lib_(lib) {
    io_.file = &file;
    io_.size = file.Size();
    SF_VIRTUAL_IO calls = {tvirtual::Length, tvirtual::Seek, tvirtual::Read, tvirtual::Write,
                           tvirtual::Tell};
    sf_.reset(lib_.sf_open_virtual(&calls, SFM_READ, &info_, &io_));
    io_.Raise();
    if (sf_ == nullptr || info_.channels < 1 || info_.samplerate < 1 || info_.frames < 0) {
      throw EPackError(refusal);
    }
    // An MP3's head tells its length only roughly, and a FLAC file written
    // into a pipe does not tell it at all (the library gives SF_COUNT_MAX):
    // it is counted, by decoding it once.
    if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || info_.frames == SF_COUNT_MAX) {
      CountFrames();
    }
    from_ = Grouped(static_cast<uint64_t>(info_.samplerate)) + " Hz " + Layout(info_.channels) +
            " " + Kind(info_.format);
    if (info_.channels > 2) from_ += ", mixed down to stereo";
    const auto frames = static_cast<uint64_t>(info_.frames);
    const auto rate = static_cast<uint64_t>(info_.samplerate);
    // A head that claims more than the archive could ever hold (2^32 bytes
    // at the most) is no track; the sums below stay far from wrapping.
    if (frames > (uint64_t{1} << 40)) {
      throw EPackError("The file \"" + shown_ + "\" claims " + Grouped(frames) +
                       " frames of audio, more than any archive holds");
    }
    frames_ = rate == kSampleRate ? frames : (frames * kSampleRate + rate / 2) / rate;
    exact_ = rate == kSampleRate && info_.channels <= 2 && SamplesOf(info_.format).exact;
    if (info_.channels > 2) mix_ = MixOf(info_.channels);
    if (rate != kSampleRate) {
      const soxr_io_spec_t io = lib_.soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = lib_.soxr_quality_spec(SOXR_VHQ, 0);
      soxr_error_t error = nullptr;
      soxr_.reset(lib_.soxr_create(static_cast<double>(rate), kSampleRate, 2, &error, &io, &quality,
                                   nullptr));
      resampled_.resize(2 * kBlockFrames);
      if (soxr_ == nullptr) {
        throw EPackError("The file \"" + shown_ + "\" cannot be resampled: " + error);
      }
    }
  }

  const std::string& From() const override { return from_; }
  uint64_t Length() const override { return frames_ * kFrameSize; }

  size_t Read(void* to, size_t count) override {
    auto* out = static_cast<unsigned char*>(to);
    size_t given = 0;
    while (given < count) {
      if (next_ == ready_.size()) {
        ready_.clear();
        next_ = 0;
        Produce();
        if (ready_.empty()) break;
      }
      const size_t n = std::min(count - given, ready_.size() - next_);
      std::copy(ready_.begin() + static_cast<std::ptrdiff_t>(next_),
                ready_.begin() + static_cast<std::ptrdiff_t>(next_ + n), out + given);
      next_ += n;
      given += n;
    }
    return given;
  }

 private:
  void CountFrames() {
    std::vector<float> samples(kBlockFrames * static_cast<size_t>(info_.channels));
    sf_count_t frames = 0, got;
    while ((got = lib_.sf_readf_float(sf_.get(), samples.data(), kBlockFrames)) > 0) frames += got;
    io_.Raise();
    if (lib_.sf_seek(sf_.get(), 0, SEEK_SET) != 0) {
      io_.Raise();
      throw EPackError("The file \"" + shown_ + "\" cannot be read again from its start");
    }
    info_.frames = frames;
  }

  // Reads up to a block of frames from the file as samples of `T`; the
  // frames read. The file that ends before its head says is an error.
  template <typename T>
  size_t ReadBlock(std::vector<T>* samples) {
    samples->resize(kBlockFrames * static_cast<size_t>(info_.channels));
    const uint64_t left = static_cast<uint64_t>(info_.frames) - read_frames_;
    const auto want = static_cast<sf_count_t>(std::min<uint64_t>(kBlockFrames, left));
    sf_count_t got = 0;
    if (want > 0) {
      if constexpr (std::is_same_v<T, short>) {
        got = lib_.sf_readf_short(sf_.get(), samples->data(), want);
      } else {
        got = lib_.sf_readf_float(sf_.get(), samples->data(), want);
      }
    }
    io_.Raise();
    if (got < want) {
      throw EPackError("The file \"" + shown_ + "\" ends after " +
                       Grouped(read_frames_ + static_cast<uint64_t>(std::max<sf_count_t>(got, 0))) +
                       " of the " + Grouped(static_cast<uint64_t>(info_.frames)) +
                       " frames that its head gives" + SndfileReason());
    }
    read_frames_ += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }
  std::string SndfileReason() const {
    const char* why = lib_.sf_strerror(sf_.get());
    return why != nullptr && *why != '\0' && std::string(why) != "No Error."
               ? std::string(" (") + why + ")"
               : "";
  }

  // Appends a frame of 16-bit samples to what is ready, as the archive
  // stores it (little-endian), while the track still takes frames.
  void Give(int16_t left, int16_t right) {
    if (given_frames_ == frames_) return;
    const auto l = static_cast<uint16_t>(left), r = static_cast<uint16_t>(right);
    ready_.insert(ready_.end(),
                  {static_cast<unsigned char>(l), static_cast<unsigned char>(l >> 8),
                   static_cast<unsigned char>(r), static_cast<unsigned char>(r >> 8)});
    ++given_frames_;
  }

  // A sample in [-1, 1) as 16 bits, with triangular dither of one step
  // either way: the sum of two uniform draws. The draws come from a fixed
  // sequence, so that the same file always packs to the same bytes.
  int16_t Dithered(float sample) {
    const auto uniform = [this] {
      state_ ^= state_ << 13, state_ ^= state_ >> 17, state_ ^= state_ << 5;
      return static_cast<double>(state_) / 4294967296.0;
    };
    double value = std::floor(sample * kFull + uniform() - uniform() + 0.5);
    if (std::isnan(value)) value = 0;
    return static_cast<int16_t>(std::clamp(value, -kFull, kFull - 1));
  }

  // Makes the next frames ready: none once the file and the resampler are
  // drained and the track is whole.
  void Produce() {
    while (ready_.empty() && !finished_) Step();
  }
  void Step() {
    const auto channels = static_cast<size_t>(info_.channels);
    if (exact_) {
      const size_t n = ReadBlock(&shorts_);
      for (size_t f = 0; f < n; ++f) {
        const short* s = &shorts_[f * channels];
        Give(s[0], channels == 1 ? s[0] : s[1]);
      }
      if (n == 0) Finish();
      return;
    }
    size_t n = 0;
    if (!drained_) {
      n = ReadBlock(&floats_);
      stereo_.resize(2 * n);
      for (size_t f = 0; f < n; ++f) {
        const float* s = &floats_[f * channels];
        float l = s[0], r = channels == 1 ? s[0] : s[1];
        if (channels > 2) {
          l = r = 0;
          for (size_t c = 0; c < channels; ++c) {
            l += mix_.left[c] * s[c];
            r += mix_.right[c] * s[c];
          }
        }
        stereo_[2 * f] = l;
        stereo_[2 * f + 1] = r;
      }
      drained_ = n == 0;
    }
    if (soxr_ == nullptr) {
      for (size_t f = 0; f < n; ++f) Give(Dithered(stereo_[2 * f]), Dithered(stereo_[2 * f + 1]));
      if (drained_) Finish();
      return;
    }
    // The resampler takes the block, giving what it can of it; once the
    // file is drained it is flushed (a null input) until it gives no more.
    size_t fed = 0;
    do {
      size_t used = 0, done = 0;
      const soxr_error_t error =
          lib_.soxr_process(soxr_.get(), drained_ ? nullptr : stereo_.data() + 2 * fed, n - fed,
                            &used, resampled_.data(), resampled_.size() / 2, &done);
      if (error != nullptr) {
        throw EPackError("The file \"" + shown_ + "\" cannot be resampled: " + error);
      }
      fed += used;
      for (size_t f = 0; f < done; ++f) {
        Give(Dithered(resampled_[2 * f]), Dithered(resampled_[2 * f + 1]));
      }
      if (drained_ && done == 0) Finish();
      if (drained_) break;
    } while (fed < n);
  }
  // The resampler may give a frame or two fewer than the length in time
  // takes: silence makes the track whole.
  void Finish() {
    while (given_frames_ < frames_ && ready_.size() < kBlockFrames * kFrameSize) Give(0, 0);
    finished_ = given_frames_ == frames_;
  }

  const std::string shown_;
  const taudiolibraries& lib_;
  tvirtual io_;
  SF_INFO info_ = {};
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> sf_{nullptr, lib_.sf_close};
  std::unique_ptr<soxr, void (*)(soxr_t)> soxr_{nullptr, lib_.soxr_delete};
  std::string from_;
  uint64_t frames_ = 0;  // that the track takes
  bool exact_ = false;   // 16-bit samples at 44,100 Hz: copied, not dithered
  tmix mix_;
  uint64_t read_frames_ = 0, given_frames_ = 0;
  bool drained_ = false, finished_ = false;
  uint32_t state_ = 0x9E3779B9u;
  std::vector<short> shorts_;
  std::vector<float> floats_, stereo_, resampled_;
  std::vector<unsigned char> ready_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<tconversion> OpenConversion(InputFile& file, const std::string& shown,
                                            const std::string& refusal) {
  std::string why;
  const taudiolibraries* const lib = AudioLibraries(&why);
  if (lib == nullptr) {
    throw EPackError(refusal + "; the audio libraries that would convert it cannot be loaded (" +
                     why + ")");
  }
  return std::make_unique<tsndfile>(*lib, file, shown, refusal);
}

}  // namespace orvelune
