// The Win32 platform's own behaviour, on the real file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "errors.h"
#include "platform.h"
#include "temp_dir.h"
#include "win32_paths.h"

namespace orvelune {
namespace {

TEST(Win32PlatformTest, FullPathTakesBothDelimitersAndFoldsDots) {
  auto platform = MakeSystemPlatform();
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\a\\b\\c.fmt", "C:\\a\\b\\c.fmt"},
      {"C:/a/b/c.fmt", "C:\\a\\b\\c.fmt"},
      {"C:\\a\\x\\..\\b\\.\\c.fmt", "C:\\a\\b\\c.fmt"},
      {"C:\\a\\b\\", "C:\\a\\b\\"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(platform->FullPath(path), full) << path;
  EXPECT_EQ(platform->Delimiters("a/b\\c"), (std::vector<size_t>{1, 3}));
  EXPECT_STREQ(platform->LineBreak(), "\r\n");
}

// In Shift-JIS (code page 932) 表 is 95 5C and ソ is 83 5C: their second
// byte is no delimiter. In a single-byte code page every 5C is one.
TEST(Win32PathsTest, DelimitersKnowDoubleByteCharacters) {
  const std::string hyou = "\x95\x5c", so = "\x83\x5c";
  struct Case {
    std::string path;
    unsigned code_page;
    std::vector<size_t> delimiters;
  } cases[] = {
      {"C:\\" + hyou + "\\" + hyou + ".fmt", 932, {2, 5}},
      {"C:\\" + hyou + "\\" + hyou + ".fmt", 1252, {2, 4, 5, 7}},
      {so + so + "/x", 932, {4}},
      {"a" + so + "\\..", 932, {3}},
      {"a\\b/c\\", 932, {1, 3, 5}},
      {"\x95", 932, {}},  // a lead byte at the end stands alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32Delimiters(c.path, c.code_page), c.delimiters) << c.path << " in " << c.code_page;
  }
}

TEST(Win32PathsTest, NamesThatAreNoPlainFiles) {
  const std::string hyou = "\x95\x5c";
  for (const std::string name : {"a.wav:x", "qvbgm.dat:x", "C:x.wav", "a:"}) {
    EXPECT_NE(Win32NameProblem(name, 932).find("\":\""), std::string::npos) << name;
  }
  for (const std::string name : {"CON", "nul.wav", "LPT1.txt", "com9", "sub\\AUX.wav",
                                 "CON .txt", "Prn", "aux/x.wav", "CONIN$", "conout$.wav",
                                 "CLOCK$", "COM\xb9", "lpt\xb3.txt"}) {
    EXPECT_NE(Win32NameProblem(name, 1252).find("is the name of a device"), std::string::npos)
        << name;
  }
  // The same bytes are other characters in Shift-JIS: no device there.
  EXPECT_EQ(Win32NameProblem("COM\xb9", 932), "");
  for (const std::string& name : std::vector<std::string>{"console.wav", "COM10", "LPT0", "a.wav", "NULL", "sub\\x.wav", "CONIN", "COM\xb4",
                                 hyou + ".wav", "x.CON"}) {
    EXPECT_EQ(Win32NameProblem(name, 932), "") << name;
  }
}

// Some network drives give every file the index 0: no file is then taken
// for an input, or the split would refuse every track.
TEST(Win32PathsTest, UnknownIdentitiesMatchNothing) {
  EXPECT_FALSE(IsOneOf(FileId{7, 0, 0}, {FileId{7, 0, 0}}));
  EXPECT_TRUE(IsOneOf(FileId{7, 0, 1}, {FileId{7, 0, 1}}));
  EXPECT_TRUE(IsOneOf(FileId{7, 5, 0}, {FileId{1, 2, 0}, FileId{7, 5, 0}}));
  EXPECT_FALSE(IsOneOf(FileId{7, 5, 0}, {FileId{8, 5, 0}}));
  EXPECT_TRUE(IsOneOf(FileId{0, 5, 0}, {FileId{8, 5, 0}}));  // volume not told
  EXPECT_FALSE(IsOneOf(FileId{0, 0, 0}, {FileId{0, 0, 0}}));
}

// Names are the last guard where a drive gives no identities; Windows
// ignores the case of letters in them.
TEST(Win32PlatformTest, SameNameIgnoresCase) {
  auto platform = MakeSystemPlatform();
  EXPECT_TRUE(platform->SameName("C:\\Music\\qvbgm.dat", "c:\\music\\QVBGM.DAT"));
  EXPECT_FALSE(platform->SameName("C:\\Music\\qvbgm.dat", "C:\\Music\\qvbgm.da"));
}

// A replaced wave file is an ordinary new file: not hidden, not a system
// file, and no longer sharing its data with another name.
TEST(Win32PlatformTest, CreateReplacesAnOldFileWithAnOrdinaryOne) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string hidden = dir.Put("hidden.wav", "old");
  ASSERT_TRUE(::SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const std::string linked = dir.Put("linked.wav", "kept elsewhere");
  ASSERT_TRUE(::CreateHardLinkA(dir.Path("other.wav").c_str(), linked.c_str(), nullptr));
  for (const std::string& path : {hidden, linked}) {
    auto out = platform->Create(path, {});
    out->WriteAt(0, "new", 3);
    out->Close();
    EXPECT_EQ(::GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              0u)
        << path;
  }
  EXPECT_EQ(dir.Get("hidden.wav"), "new");
  EXPECT_EQ(dir.Get("linked.wav"), "new");
  EXPECT_EQ(dir.Get("other.wav"), "kept elsewhere");
}

// A folder deeper than a working directory may be is kept by the platform
// itself: names in it are opened and created all the same.
TEST(Win32PlatformTest, DeepFolderWorks) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  std::string deep = dir.Path("");
  for (int i = 0; deep.size() < 300; ++i) deep += std::string(40, 'a' + i) + "\\";
  ASSERT_TRUE(platform->MakeDirs(deep));
  platform->ChangeDir(deep);
  auto out = platform->Create("qvbgm.dat", {});
  out->WriteAt(0, "data", 4);
  out->Close();
  EXPECT_EQ(platform->OpenRead("qvbgm.dat")->Size(), 4u);
  EXPECT_EQ(platform->FullPath("qvbgm.dat"), platform->FullPath(deep) + "qvbgm.dat");
  EXPECT_TRUE(platform->MakeDirs("sub"));
  platform->Create("sub\\x.wav", {})->Close();
  platform->ChangeDir(dir.Path(""));
  EXPECT_THROW(platform->OpenRead("qvbgm.dat"), EFOpenError);
}

// An open input is kept by its share mode, a closed one by its identity;
// either way it is left as it was.
TEST(Win32PlatformTest, CreateRefusesInputs) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string data = dir.Put("qvbgm.dat", "precious data");
  const std::string fmt = dir.Put("qvbgm_95.fmt", "precious table");
  FileId fmt_id;
  {
    const auto fmt_file = platform->OpenRead(fmt);
    fmt_id = fmt_file->Id();
  }
  const auto data_file = platform->OpenRead(data);
  for (const std::string& path : {data, fmt}) {
    try {
      platform->Create(path, {fmt_id, data_file->Id()});
      ADD_FAILURE() << path << ": no error";
    } catch (const EFCreateError& e) {
      const std::string start = "Cannot create file \"" + platform->FullPath(path) + "\". ";
      EXPECT_EQ(e.Message().substr(0, start.size()), start);
    }
  }
  EXPECT_EQ(dir.Get("qvbgm.dat"), "precious data");
  EXPECT_EQ(dir.Get("qvbgm_95.fmt"), "precious table");
}

// The share mode alone keeps an open input: with no identities to compare,
// the data file held open for reading cannot be created over.
TEST(Win32PlatformTest, ShareModeRefusesAnOpenInput) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string data = dir.Put("qvbgm.dat", "precious data");
  const auto data_file = platform->OpenRead(data);
  EXPECT_THROW(platform->Create(data, {}), EFCreateError);
  EXPECT_EQ(dir.Get("qvbgm.dat"), "precious data");
}

TEST(Win32PlatformTest, CreatedFileIsEmptyAndExclusive) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  dir.Put("out.wav", "old contents");
  const auto out = platform->Create(dir.Path("out.wav"), {});
  EXPECT_EQ(out->Size(), 0u);
  EXPECT_THROW(platform->OpenRead(dir.Path("out.wav")), EFOpenError);
  out->SetSize(12);
  EXPECT_EQ(out->Size(), 12u);
}

TEST(Win32PlatformTest, ChangeDirFailureIsInOutError) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  try {
    platform->ChangeDir(dir.Path("missing\\"));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "File not found");
  }
}

TEST(Win32PlatformTest, MakeDirsCreatesParents) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  EXPECT_TRUE(platform->MakeDirs(dir.Path("a\\b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("a/b/c")));
  EXPECT_TRUE(platform->MakeDirs("."));
}

}  // namespace
}  // namespace orvelune
