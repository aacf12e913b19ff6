// Writes a sample archive of our own into a folder: "qvbgm_95.fmt" and
// "qvbgm.dat", holding a few tracks of synthesized chords, back to back
// after a 16-byte lead-in, as Orvelune expects them.
//
//   orvelune-sample FOLDER [--tracks N] [--seconds S | --bytes B]
//
// --bytes sets each track's length in bytes, a whole number of stereo
// frames (a multiple of 4), for archives of many small tracks. FOLDER must
// exist.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fat.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSampleRate = 44100;
constexpr int kFrameBytes = 4;  // 16-bit stereo
const char kLeadIn[16] = {'O', 'r', 'v', 'e', 'l', 'u', 'n', 'e',
                          ' ', 's', 'a', 'm', 'p', 'l', 'e', '\n'};

int Usage() {
  std::cerr << "usage: orvelune-sample FOLDER [--tracks N] [--seconds S | --bytes B]\n";
  return 2;
}

int Fail(const std::string& message) {
  std::cerr << "orvelune-sample: " << message << "\n";
  return 1;
}

// Closes the file when the archive is abandoned half-way.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool ParseCount(const char* text, uint64_t max, uint64_t& value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

void PutS16(std::vector<char>& out, double sample) {
  const long value = std::lround(std::fmax(-1.0, std::fmin(1.0, sample)) * 32767.0);
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// Track `index`: a major chord on its own root, the third on the left and
// the fifth on the right, with short fades so that it starts and ends clean.
void Synthesize(uint64_t index, uint64_t frames, std::vector<char>& out) {
  const double root = 220.0 * std::pow(2.0, static_cast<double>(index % 12) / 12.0);
  const double third = root * std::pow(2.0, 4.0 / 12.0);
  const double fifth = root * std::pow(2.0, 7.0 / 12.0);
  const double fade = 0.02 * kSampleRate;
  out.clear();
  out.reserve(frames * kFrameBytes);
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double edge = std::fmin(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    const double gain = 0.3 * std::fmin(1.0, edge / fade);
    const double base = std::sin(2 * kPi * root * t);
    PutS16(out, gain * (base + 0.5 * std::sin(2 * kPi * third * t)) / 1.5);
    PutS16(out, gain * (base + 0.5 * std::sin(2 * kPi * fifth * t)) / 1.5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string folder = argv[1];
  uint64_t tracks = 4;
  uint64_t frames = 3 * kSampleRate;
  bool length_given = false;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string option = argv[i];
    uint64_t value = 0;
    if ((option == "--seconds" || option == "--bytes") && length_given) {
      return Fail("give either --seconds or --bytes, not both");
    }
    if (option == "--tracks" && ParseCount(argv[i + 1], 1u << 24, value)) {
      tracks = value;
    } else if (option == "--seconds" && ParseCount(argv[i + 1], 3600, value)) {
      frames = value * kSampleRate;
      length_given = true;
    } else if (option == "--bytes" && ParseCount(argv[i + 1], UINT32_MAX, value)) {
      if (value % kFrameBytes != 0) {
        return Fail("--bytes " + std::string(argv[i + 1]) +
                    " is not a whole number of stereo frames (a multiple of 4)");
      }
      frames = value / kFrameBytes;
      length_given = true;
    } else {
      return Usage();
    }
  }

  const std::string fmt_path = folder + "/qvbgm_95.fmt";
  const std::string dat_path = folder + "/qvbgm.dat";
  FilePtr fmt(std::fopen(fmt_path.c_str(), "wb"));
  if (!fmt) return Fail("cannot create " + fmt_path + ": " + std::strerror(errno));
  FilePtr dat(std::fopen(dat_path.c_str(), "wb"));
  if (!dat) return Fail("cannot create " + dat_path + ": " + std::strerror(errno));

  bool written = std::fwrite(kLeadIn, 1, sizeof kLeadIn, dat.get()) == sizeof kLeadIn;
  uint64_t offset = sizeof kLeadIn;
  std::vector<char> audio;
  for (uint64_t index = 0; written && index < tracks; ++index) {
    // Many tracks of one length sound alike: synthesize each chord once.
    if (index < 12 || audio.empty()) Synthesize(index, frames, audio);
    if (offset + audio.size() > UINT32_MAX) {
      return Fail("the tracks do not fit in 4 GiB of data");
    }
    char name[32];
    std::snprintf(name, sizeof name, "bgm_%02llu.wav", static_cast<unsigned long long>(index + 1));
    const orvelune::tbgmrec record{name, static_cast<uint32_t>(offset),
                                   static_cast<uint32_t>(audio.size())};
    const std::string bytes = record.Encode();
    written = std::fwrite(bytes.data(), 1, bytes.size(), fmt.get()) == bytes.size() &&
              std::fwrite(audio.data(), 1, audio.size(), dat.get()) == audio.size();
    offset += audio.size();
  }
  errno = 0;
  written = written && std::fclose(fmt.release()) == 0;
  written = written && std::fclose(dat.release()) == 0;
  if (!written) {
    return Fail("writing the archive in " + folder +
                " failed: " + (errno != 0 ? std::strerror(errno) : "short write"));
  }
  std::cout << "Wrote " << tracks << " tracks (" << offset << " bytes of data) to " << fmt_path
            << " and " << dat_path << "\n";
  return 0;
}
