#include "wave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "errors.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "track_path.h"

namespace orvelune {
namespace {

std::string Header(uint32_t length) {
  const auto header = WaveHeader(length);
  return std::string(header.begin(), header.end());
}

// `n` bytes that differ from their neighbours, so that a misplaced copy shows.
std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

TEST(WaveHeaderTest, DeclaresSixteenBitStereoAt44100) {
  const std::string expected(
      "RIFF\x28\x00\x00\x00WAVE"                          // RIFF size 36 + 4
      "fmt \x10\x00\x00\x00\x01\x00\x02\x00"              // block 16, PCM, 2 channels
      "\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00"  // 44100, 176400, align 4, 16 bits
      "data\x04\x00\x00\x00",
      44);
  EXPECT_EQ(Header(4), expected);
}

TEST(WaveHeaderTest, SizesFollowTheLength) {
  struct Case {
    uint32_t length;
    const char* riff_size;
    const char* data_size;
  };
  for (const Case& c : {Case{0, "\x24\x00\x00\x00", "\x00\x00\x00\x00"},
                        Case{7, "\x2B\x00\x00\x00", "\x07\x00\x00\x00"},
                        Case{0x01020304, "\x28\x03\x02\x01", "\x04\x03\x02\x01"}}) {
    const std::string header = Header(c.length);
    EXPECT_EQ(header.substr(4, 4), std::string(c.riff_size, 4)) << c.length;
    EXPECT_EQ(header.substr(40, 4), std::string(c.data_size, 4)) << c.length;
  }
}

// Each case runs with the system's own copy where it has one (true) and
// through the program's buffer (false).
class WriteWaveTest : public ::testing::TestWithParam<bool> {
 protected:
  WriteWaveTest() {
    if (GetParam()) {
      platform_ = MakeSystemPlatform();
    } else {
      platform_ = std::make_unique<TestPlatform>();
    }
  }

  // Writes out.wav from data.dat (lead-in and audio as given).
  void Write(const std::string& data, uint32_t offset, uint32_t length) {
    source_ = platform_->files.OpenRead(dir_.Put("data.dat", data));
    WriteWave(*platform_, dir_.Path("out.wav"), *source_, offset, length, {source_->Id()});
  }

  TempDir dir_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<InputFile> source_;
};

INSTANTIATE_TEST_SUITE_P(Copies, WriteWaveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "SystemCopy" : "Buffered");
                         });

TEST_P(WriteWaveTest, CopiesTheTrackBehindTheHeader) {
  const std::string audio = Pattern(4099);  // odd: no pad byte follows
  Write("0123456789abcdef" + audio + "tail", 16, 4099);
  EXPECT_EQ(dir_.Get("out.wav"), Header(4099) + audio);
}

TEST_P(WriteWaveTest, CopiesTracksLongerThanTheBuffer) {
  const std::string audio = Pattern(3 * (1 << 20) + 12);
  Write("lead" + audio, 4, static_cast<uint32_t>(audio.size()));
  EXPECT_EQ(dir_.Get("out.wav"), Header(static_cast<uint32_t>(audio.size())) + audio);
}

TEST_P(WriteWaveTest, EmptyTrackPastTheEndIsACompleteFile) {
  Write("short", 1000, 0);
  EXPECT_EQ(dir_.Get("out.wav"), Header(0));
}

TEST_P(WriteWaveTest, ReplacesAnExistingFile) {
  dir_.Put("out.wav", std::string(5000, 'x'));
  Write("lead" + Pattern(8), 4, 8);
  EXPECT_EQ(dir_.Get("out.wav"), Header(8) + Pattern(8));
}

TEST_P(WriteWaveTest, ShortSourceLeavesUnfinishedFileWithWhatCouldBeRead) {
  const std::string audio = Pattern(100);
  EXPECT_THROW(Write("0123456789abcdef" + audio, 16, 1000), EReadError);
  // RIFF head zero: the file was not finished.
  EXPECT_EQ(dir_.Get("out.wav"), std::string(12, '\0') + Header(1000).substr(12) + audio);
}

TEST_P(WriteWaveTest, RefusesToWriteOverAnInput) {
  const std::string data = "0123456789abcdef" + Pattern(64);
  dir_.Put("data.dat", data);
  source_ = platform_->files.OpenRead(dir_.Path("data.dat"));
  EXPECT_THROW(WriteWave(*platform_, dir_.Path("data.dat"), *source_, 16, 64, {source_->Id()}),
               EFCreateError);
  EXPECT_EQ(dir_.Get("data.dat"), data);
}

// A failure at each write or at the size leaves an error, never a file that
// looks finished: over a free name the unfinished file with its RIFF head
// zero; over a file that was there, that file byte for byte. No work file
// is left either way.
TEST(WriteWaveFaultTest, FailedHeaderOrCopyWritesRaise) {
  const std::string data = "0123456789abcdef" + Pattern(64);
  const std::string edited = "RIFF and the user's own edit";
  // Writes: the header, the audio (the RIFF head then made zero again).
  for (const int n : {1, 2}) {
    for (const bool there : {false, true}) {
      TempDir dir;
      if (there) dir.Put("out.wav", edited);
      TestPlatform platform;
      platform.FailAt(TestPlatform::Call::kWrite, n);
      auto source = platform.files.OpenRead(dir.Put("data.dat", data));
      const std::string what = "failure " + std::to_string(n) + (there ? " over a file" : "");
      EXPECT_THROW(WriteWave(platform, dir.Path("out.wav"), *source, 16, 64, {}), EWriteError)
          << what;
      if (there) {
        EXPECT_EQ(dir.Get("out.wav"), edited) << what;
      } else {
        // Empty where even its head could not be written.
        const std::string unfinished = dir.Get("out.wav");
        EXPECT_TRUE(std::filesystem::exists(dir.Path("out.wav"))) << what;
        EXPECT_EQ(unfinished.substr(0, 4),
                  std::string(std::min<size_t>(unfinished.size(), 4), '\0'))
            << what;
        EXPECT_EQ(unfinished.empty(), n == 1) << what;
      }
      EXPECT_FALSE(std::filesystem::exists(WorkName(dir.Path("out.wav")))) << what;
    }
  }
}

}  // namespace
}  // namespace orvelune

namespace orvelune {
namespace {

std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A wave file of 16-bit stereo PCM whose RIFF and data sizes are given, with
// `audio` bytes after the data chunk's head.
std::string Wave(const char* riff, uint32_t riff_size, uint32_t data_size, size_t audio) {
  return std::string(riff) + U32(riff_size) + "WAVE" + Header(0).substr(12, 24) + "data" +
         U32(data_size) + Pattern(audio);
}

// Sizes that writers into a pipe leave run to the end of the file, in whole
// frames; a data chunk that merely ends early is still cut short.
TEST(FindWaveAudioTest, PlaceholderSizesRunToTheEndOfTheFile) {
  struct Case {
    const char* what;
    uint32_t riff_size, data_size;
    size_t audio;
    int64_t length;  // -1: refused as cut short
  } cases[] = {
      {"real sizes", 36 + 1000, 1000, 1000, 1000},
      {"sox into a pipe", 0x7FFFF024, 0x7FFFF000, 1000, 1000},
      {"ffmpeg into a pipe", 0xFFFFFFFF, 0xFFFFFFFF, 1002, 1000},  // whole frames
      {"zero sizes", 0, 0, 1003, 1000},
      {"a data chunk of size 0 in a RIFF of known size", 36, 0, 0, 0},
      {"cut short", 36 + 1000, 1000, 900, -1},
      {"a placeholder data size in a RIFF of known size", 36 + 1000, 0x7FFFF000, 1000, -1},
  };
  TempDir dir;
  TestPlatform platform;
  // Each expectation names its case itself: SCOPED_TRACE would start a
  // thread under Windows (GoogleTest's watcher of its thread-locals), which
  // hangs now and then under 32-bit Wine on qemu-i386.
  for (const Case& c : cases) {
    const std::string path = dir.Put("w.wav", Wave("RIFF", c.riff_size, c.data_size, c.audio));
    const auto file = platform.files.OpenRead(path);
    if (c.length < 0) {
      EXPECT_THROW(FindWaveAudio(platform, *file, path), EPackError) << c.what;
    } else {
      const twavedata audio = FindWaveAudio(platform, *file, path);
      EXPECT_EQ(audio.offset, 44u) << c.what;
      EXPECT_EQ(audio.length, static_cast<uint64_t>(c.length)) << c.what;
    }
  }
}

// RF64 keeps its sizes in a ds64 chunk; into a pipe, that chunk stays zero.
TEST(FindWaveAudioTest, RF64SizesComeFromItsDs64Chunk) {
  const std::string fmt = Header(0).substr(12, 24);
  auto rf64 = [&](uint64_t data_size, size_t audio) {
    std::string ds64 = "ds64" + U32(28) + U32(0) + U32(0) + U32(static_cast<uint32_t>(data_size)) +
                       U32(static_cast<uint32_t>(data_size >> 32)) + std::string(12, '\0');
    return "RF64" + U32(0xFFFFFFFF) + "WAVE" + ds64 + fmt + "data" + U32(0xFFFFFFFF) +
           Pattern(audio) + "LIST" + U32(4) + "INFO";
  };
  TempDir dir;
  TestPlatform platform;
  const std::string sized = dir.Put("sized.wav", rf64(400, 400));
  EXPECT_EQ(FindWaveAudio(platform, *platform.files.OpenRead(sized), sized).length, 400u);
  // Into a pipe: up to the end, here with the LIST chunk's 12 bytes as audio.
  const std::string piped = dir.Put("piped.wav", rf64(0, 400));
  EXPECT_EQ(FindWaveAudio(platform, *platform.files.OpenRead(piped), piped).length, 412u);
  const std::string cut = dir.Put("cut.wav", rf64(800, 400));
  EXPECT_THROW(FindWaveAudio(platform, *platform.files.OpenRead(cut), cut), EPackError);
}

}  // namespace
}  // namespace orvelune
