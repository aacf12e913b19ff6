// The packer where end-to-end runs cannot take it: a drive that tells no
// file identities.
#include "pack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "forwarding_platform.h"
#include "temp_dir.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

// A template of one track, a.wav, of `length` bytes at offset 16, with the
// data file `data` and a.wav holding `audio`; returns the format file's path.
std::string OneTrackTemplate(TempDir& dir, uint32_t length, const std::string& data,
                             const std::string& audio) {
  std::string table(tbgmrec::kSize, '\0');
  table.replace(0, 5, "a.wav");
  PutPlace(reinterpret_cast<unsigned char*>(&table[0]), 16, length);
  dir.Put("qvbgm.dat", data);
  const auto header = WaveHeader(static_cast<uint32_t>(audio.size()));
  dir.Put("a.wav", std::string(header.begin(), header.end()) + audio);
  return dir.Put("qvbgm_95.fmt", table);
}

// Some network drives give every file the identity 0.
class NoIdentities final : public ForwardingPlatform {
 public:
  bool Identify(const std::string& path, FileId* id) override {
    const bool found = ForwardingPlatform::Identify(path, id);
    *id = FileId{};
    return found;
  }
};

// The template's own folder as the output folder is a pack in place: without
// identities, its name tells, however it is spelled; the template becomes
// the first original.
TEST(PackTest, TemplateFolderIsToldByNameWithoutIdentities) {
  TempDir dir;
  const std::string fmt = OneTrackTemplate(dir, 4, "lead-in of 16 b.abcd", "wxyz");
  const std::string table = dir.Get("qvbgm_95.fmt");
  NoIdentities platform;
  for (const std::string& out : {dir.Path(""), dir.Path("."), dir.Path("sub/..")}) {
    EXPECT_TRUE(PackBgm(platform, fmt, out)) << out;
    EXPECT_EQ(dir.Get("qvbgm.dat"), "lead-in of 16 b.wxyz") << out;
    EXPECT_EQ(dir.Get("qvbgm_95.fmt~"), table) << out;
    EXPECT_EQ(dir.Get("qvbgm.dat~"), "lead-in of 16 b.abcd") << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("sub")));
}

// A console window that opened for the packer alone (a double-click, a
// drop on Windows) waits for Enter once the result is shown; any other
// console does not wait.
class OwnWindow final : public ForwardingPlatform {
 public:
  explicit OwnWindow(bool own) : own_(own) {}
  bool OwnConsole() override { return own_; }
  void ReadLine() override { ++reads; }
  void WriteOut(std::string_view text) override { out.append(text); }
  void WriteErr(std::string_view text) noexcept override { err.append(text); }
  int reads = 0;
  std::string out, err;

 private:
  bool own_;
};

TEST(PackTest, WaitsForEnterOnlyInAWindowOfItsOwn) {
  TempDir dir;
  for (const bool own : {true, false}) {
    OwnWindow platform(own);
    EXPECT_EQ(RunPack(platform, {dir.Path("missing.fmt")}), 1);
    EXPECT_NE(platform.err.find("missing.fmt"), std::string::npos);
    EXPECT_EQ(platform.reads, own ? 1 : 0);
    EXPECT_EQ(platform.out,
              own ? std::string("Press Enter to close this window.") + platform.LineBreak() : "");
  }
  OwnWindow help(true);  // what only shows something never waits
  EXPECT_EQ(RunPack(help, {"--help"}), 0);
  EXPECT_EQ(help.reads, 0);
  // A double-click, with no file: the usage, and a window that waits.
  for (const bool own : {true, false}) {
    OwnWindow nothing(own);
    EXPECT_EQ(RunPack(nothing, {}), 2);
    EXPECT_EQ(nothing.out.rfind("Usage: orvelune-pack", 0), own ? 0u : std::string::npos)
        << nothing.out;
    EXPECT_EQ(nothing.reads, own ? 1 : 0);
    EXPECT_EQ(nothing.err.find("missing format file") != std::string::npos, !own) << nothing.err;
  }
}

// A drive with little room: a pack that would not fit is refused with the
// figures before anything is made, also the output folder; a check says so.
class SmallDrive final : public ForwardingPlatform {
 public:
  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
    asked.push_back(folder);
    space->free = 100;
    return true;
  }
  void WriteOut(std::string_view text) override { out.append(text); }
  void WriteErr(std::string_view text) noexcept override { err.append(text); }
  std::vector<std::string> asked;
  std::string out, err;
};

TEST(PackTest, ANewArchiveThatDoesNotFitIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  OneTrackTemplate(dir, 4, std::string(16, 'L') + "abcd", std::string(100, 'x'));
  // The new archive: 16 + 100 bytes of data, 52 of table.
  SmallDrive pack;
  const std::string folder = WithDelimiter(pack, pack.FullPath(dir.Path("new/out")));
  const std::string refusal = "The drive of the folder \"" + folder +
                              "\" has 100 bytes free; the new archive takes 168. Make room, or "
                              "pack into a folder on another drive";
  EXPECT_EQ(RunPack(pack, {dir.Path("qvbgm_95.fmt"), dir.Path("new/out")}), 1);
  EXPECT_NE(pack.err.find(refusal), std::string::npos) << pack.err;
  // Asked of the nearest folder that is there.
  ASSERT_EQ(pack.asked.size(), 1u);
  EXPECT_EQ(pack.asked[0], folder.substr(0, folder.size() - 8)) << pack.asked[0];
  SmallDrive check;
  EXPECT_EQ(RunPack(check, {"-c", dir.Path("qvbgm_95.fmt"), dir.Path("new/out")}), 1);
  EXPECT_NE(check.err.find(refusal), std::string::npos) << check.err;
  EXPECT_NE(check.out.find("Checked 1 track: a pack would stop at the problem above"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(ForwardingPlatform().KindOf(dir.Path("new")), Platform::Kind::kNone);
}

// The room is counted as the drive gives it: each file in whole blocks, and,
// where the drive has no hard links, the copy of the old archive that the
// switch makes.
class BlockDrive final : public ForwardingPlatform {
 public:
  explicit BlockDrive(bool links) : links_(links) {}
  bool FreeSpace(const std::string&, tdrivespace* space) override {
    space->free = 8192;
    space->block = 4096;
    space->links = links_;
    return true;
  }
  void WriteErr(std::string_view text) noexcept override { err.append(text); }
  void WriteOut(std::string_view) override {}
  std::string err;

 private:
  bool links_;
};

TEST(PackTest, RoomIsCountedInTheDrivesBlocksWithTheCopyThatNoLinksNeed) {
  for (const bool links : {true, false}) {
    TempDir dir;
    OneTrackTemplate(dir, 4, std::string(16, 'L') + "abcd", std::string(100, 'x'));
    std::filesystem::create_directory(dir.Path("out"));
    dir.Put("out/qvbgm_95.fmt", "old table");
    dir.Put("out/qvbgm.dat", "old data");
    BlockDrive drive(links);
    // 116 and 52 bytes: a block each, 8,192 bytes; the old archive's copy
    // two blocks more.
    EXPECT_EQ(RunPack(drive, {dir.Path("qvbgm_95.fmt"), dir.Path("out")}), links ? 0 : 1)
        << drive.err;
    const std::string refusal =
        "has 8,192 bytes free; the new archive takes 168 (16,384 on the drive: its files take "
        "whole blocks of 4,096 bytes, and the drive, which has no hard links, needs a copy of "
        "the old archive while the archives are switched)";
    EXPECT_EQ(drive.err.find(refusal) != std::string::npos, !links) << drive.err;
    EXPECT_EQ(dir.Get("out/qvbgm.dat") == "old data", !links);
  }
}

// A check into a folder that may not be written (a drive mounted read-only,
// a folder of another user) says that a pack would stop there, also where
// the folder is still to be made in it.
class ReadOnlyDrive final : public ForwardingPlatform {
 public:
  std::string WriteProblem(const std::string&) override { return "Read-only file system"; }
  void WriteErr(std::string_view text) noexcept override { err.append(text); }
  void WriteOut(std::string_view text) override { out.append(text); }
  std::string out, err;
};

TEST(PackTest, ACheckIntoAFolderThatCannotBeWrittenSaysSo) {
  for (const char* out : {"out", "new/out"}) {
    TempDir dir;
    OneTrackTemplate(dir, 4, std::string(16, 'L') + "abcd", "abcd");
    std::filesystem::create_directory(dir.Path("out"));
    ReadOnlyDrive drive;
    EXPECT_EQ(RunPack(drive, {"-c", dir.Path("qvbgm_95.fmt"), dir.Path(out)}), 1) << out;
    EXPECT_NE(drive.err.find("Read-only file system"), std::string::npos) << drive.err;
    EXPECT_NE(drive.out.find("a pack would stop at the problem above"), std::string::npos)
        << drive.out;
  }
}

// Another program cuts a wave file short after its check, as the packer
// makes its new data file.
class CutsShortAfterCheck final : public ForwardingPlatform {
 public:
  explicit CutsShortAfterCheck(std::string victim) : victim_(std::move(victim)) {}
  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    if (!tried) {
      tried = true;
      std::error_code error;
      std::filesystem::resize_file(victim_, 50, error);
      cut = !error;
    }
    return ForwardingPlatform::CreateNew(path);
  }
  void WriteOut(std::string_view text) override { out.append(text); }
  void WriteErr(std::string_view text) noexcept override { err.append(text); }
  bool tried = false, cut = false;
  std::string out, err;

 private:
  std::string victim_;
};

TEST(PackTest, AWaveFileCutShortAfterItsCheckIsToldAsChanged) {
  TempDir dir;
  const std::string fmt = OneTrackTemplate(dir, 100, std::string(16, 'L') + std::string(100, 'x'),
                                           std::string(100, 'y'));
  CutsShortAfterCheck platform(dir.Path("a.wav"));
  const int status = RunPack(platform, {fmt, dir.Path("out")});
  ASSERT_TRUE(platform.tried);
  if (platform.cut) {
    EXPECT_EQ(status, 1);
    EXPECT_NE(platform.err.find("The file \"" + platform.FullPath(dir.Path("a.wav")) +
                                "\" changed while the archive was packed"),
              std::string::npos)
        << platform.err;
    EXPECT_EQ(platform.KindOf(dir.Path("out/qvbgm.dat")), Platform::Kind::kNone);
  } else {
    // Windows: the file that was checked is held with writers denied.
    EXPECT_EQ(status, 0) << platform.err;
  }
}

}  // namespace
}  // namespace orvelune
