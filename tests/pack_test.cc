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
#include "kit.h"
#include "pack_command.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

// A template of one track, a.wav, of `length` bytes at offset 16, with the
// data file `data` and a.wav holding `audio`; returns the format file's path.
std::string OneTrackTemplate(TempDir& dir, uint32_t length, const std::string& data,
                             const std::string& audio) {
  dir.Put("qvbgm.dat", data);
  dir.Put("a.wav", Wave(audio));
  return dir.Put("qvbgm_95.fmt", Table({Record("a.wav", 16, length)}));
}

// Some network drives give every file the identity 0.
class NoIdentities final : public SystemFileSystemWrapper {
 public:
  bool Identify(const std::string& path, FileId* id) override {
    const bool found = SystemFileSystemWrapper::Identify(path, id);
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
  PlatformOver<NoIdentities> platform;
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
TEST(PackTest, WaitsForEnterOnlyInAWindowOfItsOwn) {
  TempDir dir;
  for (const bool own : {true, false}) {
    PlatformOver<SystemFileSystemWrapper> platform;
    platform.Captured().own = own;
    EXPECT_EQ(RunPack(platform, {dir.Path("missing.fmt")}), 1);
    EXPECT_NE(platform.Err().find("missing.fmt"), std::string::npos);
    EXPECT_EQ(platform.Captured().reads, own ? 1 : 0);
    EXPECT_EQ(
        platform.Out(),
        own ? std::string("Press Enter to close this window.") + platform.rules.LineBreak() : "");
  }
  PlatformOver<SystemFileSystemWrapper> help;  // what only shows something never waits
  help.Captured().own = true;
  EXPECT_EQ(RunPack(help, {"--help"}), 0);
  EXPECT_EQ(help.Captured().reads, 0);
  // A double-click, with no file: the usage, and a window that waits.
  for (const bool own : {true, false}) {
    PlatformOver<SystemFileSystemWrapper> nothing;
    nothing.Captured().own = own;
    EXPECT_EQ(RunPack(nothing, {}), 2);
    EXPECT_EQ(nothing.Out().rfind("Usage: orvelune-pack", 0), own ? 0u : std::string::npos)
        << nothing.Out();
    EXPECT_EQ(nothing.Captured().reads, own ? 1 : 0);
    EXPECT_EQ(nothing.Err().find("missing format file") != std::string::npos, !own)
        << nothing.Err();
  }
}

// A drive with little room: a pack that would not fit is refused with the
// figures before anything is made, also the output folder; a check says so.
class SmallDrive final : public SystemFileSystemWrapper {
 public:
  bool FreeSpace(const std::string& folder, tdrivespace* space) override {
    asked.push_back(folder);
    space->free = 100;
    return true;
  }
  std::vector<std::string> asked;
};

TEST(PackTest, ANewArchiveThatDoesNotFitIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  OneTrackTemplate(dir, 4, std::string(16, 'L') + "abcd", std::string(100, 'x'));
  // The new archive: 16 + 100 bytes of data, 52 of table.
  PlatformOver<SmallDrive> pack;
  const std::string folder = WithDelimiter(pack, pack.files.FullPath(dir.Path("new/out")));
  const std::string refusal = "The drive of the folder \"" + folder +
                              "\" has 100 bytes free; the new archive takes 168. Make room, or "
                              "pack into a folder on another drive";
  EXPECT_EQ(RunPack(pack, {dir.Path("qvbgm_95.fmt"), dir.Path("new/out")}), 1);
  EXPECT_NE(pack.Err().find(refusal), std::string::npos) << pack.Err();
  // Asked of the nearest folder that is there.
  ASSERT_EQ(pack.Files().asked.size(), 1u);
  EXPECT_EQ(pack.Files().asked[0], folder.substr(0, folder.size() - 8)) << pack.Files().asked[0];
  PlatformOver<SmallDrive> check;
  EXPECT_EQ(RunPack(check, {"-c", dir.Path("qvbgm_95.fmt"), dir.Path("new/out")}), 1);
  EXPECT_NE(check.Err().find(refusal), std::string::npos) << check.Err();
  EXPECT_NE(check.Out().find("Checked 1 track: a pack would stop at the problem above"),
            std::string::npos)
      << check.Out();
  EXPECT_EQ(SystemFileSystem().KindOf(dir.Path("new")), FileSystem::Kind::kNone);
}

// The room is counted as the drive gives it: each file in whole blocks, and,
// where the drive has no hard links, the copy of the old archive that the
// switch makes.
class BlockDrive final : public SystemFileSystemWrapper {
 public:
  explicit BlockDrive(bool links) : links_(links) {}
  bool FreeSpace(const std::string&, tdrivespace* space) override {
    space->free = 8192;
    space->block = 4096;
    space->links = links_;
    return true;
  }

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
    PlatformOver<BlockDrive> drive(links);
    // 116 and 52 bytes: a block each, 8,192 bytes; the old archive's copy
    // two blocks more.
    EXPECT_EQ(RunPack(drive, {dir.Path("qvbgm_95.fmt"), dir.Path("out")}), links ? 0 : 1)
        << drive.Err();
    const std::string refusal =
        "has 8,192 bytes free; the new archive takes 168 (16,384 on the drive: its files take "
        "whole blocks of 4,096 bytes, and the drive, which has no hard links, needs a copy of "
        "the old archive while the archives are switched)";
    EXPECT_EQ(drive.Err().find(refusal) != std::string::npos, !links) << drive.Err();
    EXPECT_EQ(dir.Get("out/qvbgm.dat") == "old data", !links);
  }
}

// A check into a folder that may not be written (a drive mounted read-only,
// a folder of another user) says that a pack would stop there, also where
// the folder is still to be made in it.
class ReadOnlyDrive final : public SystemFileSystemWrapper {
 public:
  std::string WriteProblem(const std::string&) override { return "Read-only file system"; }
};

TEST(PackTest, ACheckIntoAFolderThatCannotBeWrittenSaysSo) {
  for (const char* out : {"out", "new/out"}) {
    TempDir dir;
    OneTrackTemplate(dir, 4, std::string(16, 'L') + "abcd", "abcd");
    std::filesystem::create_directory(dir.Path("out"));
    PlatformOver<ReadOnlyDrive> drive;
    EXPECT_EQ(RunPack(drive, {"-c", dir.Path("qvbgm_95.fmt"), dir.Path(out)}), 1) << out;
    EXPECT_NE(drive.Err().find("Read-only file system"), std::string::npos) << drive.Err();
    EXPECT_NE(drive.Out().find("a pack would stop at the problem above"), std::string::npos)
        << drive.Out();
  }
}

// Another program cuts a wave file short after its check, as the packer
// makes its new data file.
class CutsShortAfterCheck final : public SystemFileSystemWrapper {
 public:
  explicit CutsShortAfterCheck(std::string victim) : victim_(std::move(victim)) {}
  std::unique_ptr<OutputFile> CreateNewFile(const std::string& path,
                                            const std::string& like) override {
    if (!tried) {
      tried = true;
      std::error_code error;
      std::filesystem::resize_file(victim_, 50, error);
      cut = !error;
    }
    return SystemFileSystemWrapper::CreateNewFile(path, like);
  }
  bool tried = false, cut = false;

 private:
  std::string victim_;
};

TEST(PackTest, AWaveFileCutShortAfterItsCheckIsToldAsChanged) {
  TempDir dir;
  const std::string fmt = OneTrackTemplate(dir, 100, std::string(16, 'L') + std::string(100, 'x'),
                                           std::string(100, 'y'));
  PlatformOver<CutsShortAfterCheck> platform(dir.Path("a.wav"));
  const int status = RunPack(platform, {fmt, dir.Path("out")});
  ASSERT_TRUE(platform.Files().tried);
  if (platform.Files().cut) {
    EXPECT_EQ(status, 1);
    EXPECT_NE(platform.Err().find("The file \"" + platform.files.FullPath(dir.Path("a.wav")) +
                                  "\" changed while the archive was packed"),
              std::string::npos)
        << platform.Err();
    EXPECT_EQ(platform.files.KindOf(dir.Path("out/qvbgm.dat")), FileSystem::Kind::kNone);
  } else {
    // Windows: the file that was checked is held with writers denied.
    EXPECT_EQ(status, 0) << platform.Err();
  }
}

}  // namespace
}  // namespace orvelune
