// The Win32 platform's own behaviour, on the real file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "code_page_digest.h"
#include "errors.h"
#include "sys/platform.h"
#include "sys/win32_paths.h"
#ifdef ORVELUNE_TEST_AUDIO
#include "sys/audio.h"
#endif
#include "temp_dir.h"

#ifdef ORVELUNE_TEST_AUDIO
// The stack protector's guard of libFLAC and libopus (sys/win32/audio.cc).
extern "C" uintptr_t __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier)
#endif

namespace orvelune {
namespace {

// A new file that is to take the name `path`, with a work name beside it.
std::unique_ptr<WorkFile> CreateAt(Platform& platform, const std::string& path,
                                   const std::vector<FileId>& inputs) {
  bool stale = false;
  return platform.files.CreateWorkFile(path, path + ".part", inputs, &stale);
}

TEST(Win32PlatformTest, FullPathTakesBothDelimitersAndFoldsDots) {
  auto platform = MakeSystemPlatform();
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\a\\b\\c.fmt", "C:\\a\\b\\c.fmt"},
      {"C:/a/b/c.fmt", "C:\\a\\b\\c.fmt"},
      {"C:\\a\\x\\..\\b\\.\\c.fmt", "C:\\a\\b\\c.fmt"},
      {"C:\\a\\b\\", "C:\\a\\b\\"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(platform->files.FullPath(path), full) << path;
  EXPECT_EQ(platform->rules.Delimiters("a/b\\c"), (std::vector<size_t>{1, 3}));
  EXPECT_STREQ(platform->rules.LineBreak(), "\r\n");
}

// A record's name becomes text as the "A" functions convert it: in
// Shift-JIS (code page 932) 表 is 95 5C and ソ is 83 5C, and their second
// byte is no delimiter; a byte that the code page cannot decode becomes "・".
TEST(Win32PathsTest, RecordNamesAreReadInTheirCodePage) {
  const struct {
    std::string bytes;
    unsigned code_page;
    std::string text;
  } cases[] = {
      {"\x95\x5c.wav", 932, u8"\u8868.wav"},    {"\x83\x5c\\x", 932, u8"\u30bd\\x"},
      {"\x95\x5c.wav", 1252, u8"\u2022\\.wav"}, {"M\xfasica", 1252, u8"M\u00fasica"},
      {"a\x81\x7f.wav", 932, u8"a\u30fb.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32FromCodePage(c.bytes, c.code_page), c.text) << c.bytes << " in " << c.code_page;
  }
  auto platform = MakeSystemPlatform();
  EXPECT_EQ(platform->rules.Delimiters(Win32FromCodePage("C:\\\x95\x5c\\\x95\x5c.fmt", 932)),
            (std::vector<size_t>{2, 6}));
}

// The full paths handed to the system: relative names against the folder
// that the program keeps, however long; the "\\?\" form from 248
// characters on (CreateDirectory's limit), and read back as the plain path.
TEST(Win32PathsTest, FullPathsAroundTheClassicLimit) {
  for (size_t length = 240; length <= 270; ++length) {
    const std::wstring folder = L"C:\\" + std::wstring(length - 4, L'f') + L"\\";
    ASSERT_EQ(folder.size(), length);
    const std::wstring full = Win32FullPath(L"x.wav", folder);
    EXPECT_EQ(full, folder + L"x.wav");
    EXPECT_EQ(Win32FullPath(L"sub\\..\\.\\x.wav", folder), full);
    EXPECT_EQ(Win32FullPath(L"\\\\?\\" + full, L"D:\\"), full);
    const std::wstring system = Win32LongForm(full);
    if (full.size() < 248) {
      EXPECT_EQ(system, full) << length;
    } else {
      EXPECT_EQ(system, L"\\\\?\\" + full) << length;
    }
  }
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(250, L'u');
  EXPECT_EQ(Win32LongForm(unc), L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'u'));
  EXPECT_EQ(Win32FullPath(L"\\\\?\\UNC\\server\\share\\x", L"C:\\"), L"\\\\server\\share\\x");
  // A name rooted on the folder's drive or share.
  EXPECT_EQ(Win32FullPath(L"\\x.wav", L"D:\\a\\"), L"D:\\x.wav");
  EXPECT_EQ(Win32FullPath(L"/x.wav", L"\\\\srv\\share\\a\\"), L"\\\\srv\\share\\x.wav");
  // Trailing dots and blanks of a name go, before any "\\?\" is added: a
  // template given in that form finds the files the split wrote.
  const std::wstring deep = L"C:\\" + std::wstring(260, L'd') + L"\\";
  EXPECT_EQ(Win32FullPath(L"a.wav. .", deep), deep + L"a.wav");
  EXPECT_EQ(Win32FullPath(L"\\\\?\\" + deep + L"a.wav.", L"C:\\"), deep + L"a.wav");
  EXPECT_EQ(Win32LongForm(Win32FullPath(L"\\\\?\\" + deep + L"a.wav.", L"C:\\")),
            L"\\\\?\\" + deep + L"a.wav");
  // A device keeps its own name.
  EXPECT_EQ(Win32LongForm(Win32FullPath(L"\\\\.\\CON", L"C:\\")), L"\\\\.\\CON");
}

// A record's bytes are read in the code page first: B9 is "¹" in code page
// 1252, another character in Shift-JIS.
TEST(Win32PathsTest, DeviceNamesAfterTheCodePage) {
  EXPECT_NE(Win32NameProblem(Win32FromCodePage("COM\xb9", 1252)), "");
  EXPECT_EQ(Win32NameProblem(Win32FromCodePage("COM\xb9", 932)), "");
}

// Names are the last guard where a drive gives no identities; Windows
// ignores the case of letters in them.
TEST(Win32PlatformTest, SameNameIgnoresCase) {
  auto platform = MakeSystemPlatform();
  EXPECT_TRUE(platform->rules.SameName("C:\\Music\\qvbgm.dat", "c:\\music\\QVBGM.DAT"));
  EXPECT_FALSE(platform->rules.SameName("C:\\Music\\qvbgm.dat", "C:\\Music\\qvbgm.da"));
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
    auto out = CreateAt(*platform, path, {});
    out->WriteAt(0, "new", 3);
    out->Place(texisting::kReplace, tplaceflush::kByTheEnd);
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
  ASSERT_TRUE(platform->files.MakeDirs(deep));
  platform->files.ChangeDir(deep);
  auto out = CreateAt(*platform, "qvbgm.dat", {});
  out->WriteAt(0, "data", 4);
  out->Place(texisting::kReplace, tplaceflush::kByTheEnd);
  EXPECT_EQ(platform->files.OpenRead("qvbgm.dat")->Size(), 4u);
  EXPECT_EQ(platform->files.FullPath("qvbgm.dat"), platform->files.FullPath(deep) + "qvbgm.dat");
  EXPECT_TRUE(platform->files.MakeDirs("sub"));
  CreateAt(*platform, "sub\\x.wav", {})->Place(texisting::kReplace, tplaceflush::kByTheEnd);
  platform->files.ChangeDir(dir.Path(""));
  EXPECT_THROW(platform->files.OpenRead("qvbgm.dat"), EFOpenError);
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
    const auto fmt_file = platform->files.OpenRead(fmt);
    fmt_id = fmt_file->Id();
  }
  const auto data_file = platform->files.OpenRead(data);
  for (const std::string& path : {data, fmt}) {
    try {
      CreateAt(*platform, path, {fmt_id, data_file->Id()});
      ADD_FAILURE() << path << ": no error";
    } catch (const EFCreateError& e) {
      const std::string start = "Cannot create file \"" + platform->files.FullPath(path) + "\". ";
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
  const auto data_file = platform->files.OpenRead(data);
  EXPECT_THROW(CreateAt(*platform, data, {}), EFCreateError);
  EXPECT_EQ(dir.Get("qvbgm.dat"), "precious data");
}

// The new file is empty and the program's alone; the file at its name stays
// as it was until the new one is placed, and a discarded one leaves it
// alone. A work file left behind is removed, and said so.
TEST(Win32PlatformTest, CreatedFileTakesItsNameOnlyWhenPlaced) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  dir.Put("out.wav", "old contents");
  dir.Put("out.wav.part", "left over");
  bool stale = false;
  auto out =
      platform->files.CreateWorkFile(dir.Path("out.wav"), dir.Path("out.wav.part"), {}, &stale);
  EXPECT_TRUE(stale);
  EXPECT_TRUE(out->ReplacesFile());
  EXPECT_EQ(out->Size(), 0u);
  EXPECT_THROW(platform->files.OpenRead(dir.Path("out.wav.part")), EFOpenError);
  out->WriteAt(0, "new", 3);
  EXPECT_EQ(dir.Get("out.wav"), "old contents");
  out->Discard();
  EXPECT_EQ(dir.Get("out.wav"), "old contents");
  EXPECT_EQ(::GetFileAttributesA(dir.Path("out.wav.part").c_str()), INVALID_FILE_ATTRIBUTES);

  out = CreateAt(*platform, dir.Path("out.wav"), {});
  out->WriteAt(0, "new", 3);
  EXPECT_THROW(out->Place(texisting::kKeep, tplaceflush::kByTheEnd), EFCreateError);
  out->Discard();
  EXPECT_EQ(dir.Get("out.wav"), "old contents");
  out = CreateAt(*platform, dir.Path("out.wav"), {});
  out->WriteAt(0, "new", 3);
  out->Place(texisting::kReplace, tplaceflush::kNone);
  EXPECT_EQ(dir.Get("out.wav"), "new");
  EXPECT_EQ(::GetFileAttributesA(dir.Path("out.wav.part").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32PlatformTest, ChangeDirFailureIsInOutError) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  try {
    platform->files.ChangeDir(dir.Path("missing\\"));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "File not found");
  }
}

TEST(Win32PlatformTest, MakeDirsCreatesParents) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  EXPECT_TRUE(platform->files.MakeDirs(dir.Path("a\\b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("a/b/c")));
  EXPECT_TRUE(platform->files.MakeDirs("."));
}

// A folder's flush asks NTFS (here: Wine) to write the folder's changes; it
// fails on no ordinary folder (a missing one: the platform contract test).
TEST(Win32PlatformTest, SyncFolderFlushesAFolder) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  dir.Put("a", "x");
  EXPECT_NO_THROW(platform->files.SyncFolder(dir.Path("")));
}

// The lock file that a power loss left (the system never deleted it) is
// held by nobody: the next hold takes it over, with the holder's own
// words in place of the old ones, and it goes with that hold. A run
// refused is told which program holds the folder.
TEST(Win32PlatformTest, HoldFolderTakesOverALockFileLeftBehind) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  const std::string lock = dir.Put(".orvelune-pack.lock", "99999 orvelune-pack.exe and more");
  ASSERT_TRUE(::SetFileAttributesW(Utf16(lock).c_str(), FILE_ATTRIBUTE_HIDDEN));
  FileSystem::tholder holder;
  {
    const auto hold = platform->files.HoldFolder(dir.Path(""), &holder);
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(platform->files.HoldFolder(dir.Path(""), &holder), nullptr);
    EXPECT_EQ(holder.program, platform->console.ModuleName());
    EXPECT_EQ(holder.process, ::GetCurrentProcessId());
  }
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_NE(platform->files.HoldFolder(dir.Path(""), &holder), nullptr);
}

// Readers share a folder's lock file, which keeps a writer out, and the
// reverse; the file goes with the last of them.
TEST(Win32PlatformTest, ReadersShareAFolderThatAWriterHoldsAlone) {
  TempDir dir;
  auto platform = MakeSystemPlatform();
  FileSystem::tholder holder;
  {
    const auto first = platform->files.ShareFolder(dir.Path(""), &holder);
    const auto second = platform->files.ShareFolder(dir.Path(""), &holder);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(platform->files.HoldFolder(dir.Path(""), &holder), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path(".orvelune-pack.lock")));
  const auto hold = platform->files.HoldFolder(dir.Path(""), &holder);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(platform->files.ShareFolder(dir.Path(""), &holder), nullptr);
  EXPECT_EQ(holder.program, platform->console.ModuleName());
}

// Every code page that -O offers reads as Windows' own table for it: each
// byte and pair gives the name (or the refusal) that Windows gives.
TEST(Win32PlatformTest, CodePagesReadAsWindowsReadsThem) {
  const auto platform = MakeSystemPlatform();
  for (const auto& [code_page, digest] : WindowsCodePageDigests()) {
    EXPECT_EQ(CodePageDigest(*platform, code_page), digest) << "CP" << code_page;
  }
}

#ifdef ORVELUNE_TEST_AUDIO
// The guard holds its fallback until the libraries are first used, and a
// random number of the system's from then on (the start of a pack that
// converts nothing draws none).
TEST(Win32AudioTest, StackGuardIsDrawnAtTheLibrariesFirstUse) {
  std::string why;
  ASSERT_NE(AudioLibraries(&why), nullptr) << why;
  const uintptr_t drawn = __stack_chk_guard;
  EXPECT_NE(drawn, static_cast<uintptr_t>(0xff0a0000u));
  EXPECT_NE(drawn, 0u);
  ASSERT_NE(AudioLibraries(&why), nullptr);
  EXPECT_EQ(__stack_chk_guard, drawn) << "drawn once, while no checked frame is live";
}
#endif

}  // namespace
}  // namespace orvelune
