// The POSIX platform's own behaviour, on the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "code_page_digest.h"
#include "errors.h"
#include "sys/platform.h"
#include "temp_dir.h"

namespace orvelune {
namespace {

TEST(PosixPlatformTest, FullPathFoldsDotsByName) {
  auto platform = MakeSystemPlatform();
  const std::string cwd = std::filesystem::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/c.fmt", "/a/b/c.fmt"},
      {"/a/./b//c.fmt", "/a/b/c.fmt"},
      {"/a/x/../b/c.fmt", "/a/b/c.fmt"},
      {"/../../c.fmt", "/c.fmt"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/", "/"},
      {"c.fmt", cwd + "/c.fmt"},
      {"./music/c.fmt", cwd + "/music/c.fmt"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(platform->files.FullPath(path), full) << path;
}

TEST(PosixPlatformTest, OpenReadRefusesFolders) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  try {
    platform->files.OpenRead(dir.Path(""));
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.Path("") + "\". Is a directory");
  }
}

// Without share modes the platform itself must keep an output off the inputs,
// whatever name leads to them.
TEST(PosixPlatformTest, CreateRefusesInputsByAnyName) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string data = dir.Put("qvbgm.dat", "precious");
  const auto input = platform->files.OpenRead(data);
  std::filesystem::create_hard_link(data, dir.Path("hard.wav"));
  std::filesystem::create_symlink(data, dir.Path("soft.wav"));
  bool stale = false;
  for (const char* name : {"qvbgm.dat", "hard.wav", "soft.wav"}) {
    try {
      platform->files.CreateWorkFile(dir.Path(name), dir.Path("work"), {FileId{}, input->Id()},
                                     &stale);
      ADD_FAILURE() << name << ": no error";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + dir.Path(name) + "\". Text file busy");
    }
  }
  // Nor is an input at the work name removed as a file left behind.
  std::filesystem::create_hard_link(data, dir.Path("x.wav.work"));
  EXPECT_THROW(platform->files.CreateWorkFile(dir.Path("x.wav"), dir.Path("x.wav.work"),
                                              {input->Id()}, &stale),
               EFCreateError);
  EXPECT_EQ(dir.Get("qvbgm.dat"), "precious");
  EXPECT_EQ(dir.Get("x.wav.work"), "precious");
  EXPECT_FALSE(stale);
}

// The file at the name stays as it was until the new one is placed, in one
// step; a discarded new file leaves it alone.
TEST(PosixPlatformTest, CreatedFileTakesItsNameOnlyWhenPlaced) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string path = dir.Put("a.wav", "edited");
  const std::string work = dir.Path("a.wav.part");
  ::chmod(path.c_str(), 0640);
  bool stale = false;
  auto out = platform->files.CreateWorkFile(path, work, {}, &stale);
  EXPECT_TRUE(out->ReplacesFile());
  out->WriteAt(0, "new", 3);
  EXPECT_EQ(dir.Get("a.wav"), "edited");
  out->Discard();
  EXPECT_EQ(dir.Get("a.wav"), "edited");
  EXPECT_FALSE(std::filesystem::exists(work));

  // A work file left behind is removed and said so; the new file keeps the
  // old one's permissions.
  dir.Put("a.wav.part", "left over");
  out = platform->files.CreateWorkFile(path, work, {}, &stale);
  EXPECT_TRUE(stale);
  out->WriteAt(0, "new", 3);
  EXPECT_THROW(out->Place(texisting::kKeep, tplaceflush::kByTheEnd), EFCreateError);
  EXPECT_EQ(dir.Get("a.wav"), "edited");
  out = platform->files.CreateWorkFile(path, work, {}, &stale);
  out->WriteAt(0, "new", 3);
  out->Place(texisting::kReplace, tplaceflush::kByTheEnd);
  EXPECT_EQ(dir.Get("a.wav"), "new");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
  EXPECT_FALSE(std::filesystem::exists(work));

  // A free name, with keep_existing too.
  out = platform->files.CreateWorkFile(dir.Path("b.wav"), dir.Path("b.wav.part"), {}, &stale);
  EXPECT_FALSE(out->ReplacesFile());
  out->Place(texisting::kKeep, tplaceflush::kByTheEnd);
  EXPECT_EQ(dir.Get("b.wav"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("b.wav.part")));
}

// A file that the user may not write, and a folder, are not replaced.
TEST(PosixPlatformTest, CreateRefusesWhatCannotBeReplaced) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string read_only = dir.Put("ro.wav", "mine");
  ::chmod(read_only.c_str(), 0444);
  std::filesystem::create_directory(dir.Path("folder.wav"));
  bool stale = false;
  if (::geteuid() != 0) {  // root may write anything
    try {
      platform->files.CreateWorkFile(read_only, read_only + ".part", {}, &stale);
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + read_only + "\". Permission denied");
    }
  }
  try {
    platform->files.CreateWorkFile(dir.Path("folder.wav"), dir.Path("folder.wav.part"), {}, &stale);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + dir.Path("folder.wav") + "\". Is a directory");
  }
  EXPECT_EQ(dir.Get("ro.wav"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("folder.wav.part")));
}

TEST(PosixPlatformTest, MakeDirsCreatesParentsAndAcceptsExisting) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  EXPECT_TRUE(platform->files.MakeDirs(dir.Path("a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("a/b/c")));
  EXPECT_TRUE(platform->files.MakeDirs(dir.Path("a/b/")));
  dir.Put("file", "x");
  EXPECT_FALSE(platform->files.MakeDirs(dir.Path("file/sub")));
}

// A folder that a run holds is refused to the next, which is told the
// holder's program and process (a second hold of this process's own is
// refused as well: the lock is one open folder's), and free once it ends.
TEST(PosixPlatformTest, HoldFolderTellsWhoHoldsIt) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  std::string comm;
  {
    std::ifstream in("/proc/self/comm");
    std::getline(in, comm);
  }
  FileSystem::tholder holder;
  {
    const auto hold = platform->files.HoldFolder(dir.Path(""), &holder);
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(platform->files.HoldFolder(dir.Path(""), &holder), nullptr);
    EXPECT_EQ(holder.program, comm);
    EXPECT_EQ(holder.process, static_cast<uint64_t>(::getpid()));
  }
  EXPECT_NE(platform->files.HoldFolder(dir.Path(""), &holder), nullptr);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path("")),
            std::filesystem::directory_iterator());
}

// Readers share a folder's hold, which keeps a writer out, and the reverse;
// a writer's hold tells a reader as such.
TEST(PosixPlatformTest, ReadersShareAFolderThatAWriterHoldsAlone) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  FileSystem::tholder holder;
  {
    const auto first = platform->files.ShareFolder(dir.Path(""), &holder);
    const auto second = platform->files.ShareFolder(dir.Path(""), &holder);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(platform->files.HoldFolder(dir.Path(""), &holder), nullptr);
    EXPECT_TRUE(holder.reading);
  }
  const auto hold = platform->files.HoldFolder(dir.Path(""), &holder);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(platform->files.ShareFolder(dir.Path(""), &holder), nullptr);
  EXPECT_FALSE(holder.reading);
}

// A folder below a held one is reached from the held one, never through a
// link; names in held folders are reached through the holds, so that a
// link swapped in for a held folder leads nowhere else.
TEST(PosixPlatformTest, FoldersBelowAHeldOneAreReachedFromItNeverThroughALink) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  std::filesystem::create_directories(dir.Path("out/sub"));
  std::filesystem::create_directories(dir.Path("outside"));
  std::filesystem::create_directory_symlink(dir.Path("outside"), dir.Path("out/away"));
  FileSystem::tholder holder;
  const auto out = platform->files.HoldFolder(dir.Path("out/"), &holder);
  ASSERT_NE(out, nullptr);
  try {
    platform->files.HoldFolder(dir.Path("out/away/"), &holder);
    FAIL() << "a link held";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(),
              "Cannot create file \"" + dir.Path("out/away/") + "\". " + LinkNotFolderWords());
  }
  EXPECT_EQ(platform->files.LinkBelow(dir.Path("out/"), dir.Path("out/away/x.wav")),
            dir.Path("out/away"));
  EXPECT_EQ(platform->files.LinkBelow(dir.Path("out/"), dir.Path("out/sub/x.wav")), "");
  const auto sub = platform->files.HoldFolder(dir.Path("out/sub/"), &holder);
  ASSERT_NE(sub, nullptr);
  // The held folder and the link change places: a file made at the held
  // folder's name lands in the held folder, inside the output folder.
  std::filesystem::rename(dir.Path("out/sub"), dir.Path("out/real"));
  std::filesystem::rename(dir.Path("out/away"), dir.Path("out/sub"));
  auto file = platform->files.CreateNewFile(dir.Path("out/sub/x.wav"), "");
  file->Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path("out/real/x.wav")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("outside")));
}

TEST(PosixPlatformTest, ChangeDirFailureIsInOutError) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  try {
    platform->files.ChangeDir(dir.Path("missing/"));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "File not found");
  }
}

// Every code page that -O offers reads as Windows' own table for it: each
// byte and pair gives the name (or the refusal) that Windows gives.
TEST(PosixPlatformTest, CodePagesReadAsWindowsReadsThem) {
  const auto platform = MakeSystemPlatform();
  for (const auto& [code_page, digest] : WindowsCodePageDigests()) {
    EXPECT_EQ(CodePageDigest(*platform, code_page), digest) << "CP" << code_page;
  }
}

}  // namespace
}  // namespace orvelune
