// The rules of Windows for text and names that need no system call: run in
// every build, natively in the quick suite.
#include "sys/win32_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/platform.h"

namespace orvelune {
namespace {

// Text inside the program is UTF-8 of the system's UTF-16, also where that
// is no proper text: a lone surrogate, which a file name may hold.
TEST(Win32PathsTest, TextConvertsWithoutLoss) {
  // UTF-16 code units, spelled out: wchar_t is wider than 16 bits on Linux.
  const std::wstring note = std::wstring{0xd83c, 0xdfb5} + L".wav";  // U+1F3B5
  for (const std::wstring& wide : {std::wstring(L"M\u00fasica"), std::wstring(L"\uc74c\uc545"),
                                   note, std::wstring(L"a") + wchar_t(0xd800) + L"b",
                                   std::wstring(1, wchar_t(0xdc00)), std::wstring()}) {
    EXPECT_EQ(Utf16(Wtf8(wide)), wide);
  }
  EXPECT_EQ(Wtf8(L"M\u00fasica"), u8"M\u00fasica");
  EXPECT_EQ(Wtf8(note), "\xf0\x9f\x8e\xb5.wav");
  EXPECT_EQ(Utf16("a\xff"), L"a\ufffd");  // bytes that are no text at all
}

TEST(Win32PathsTest, NamesThatAreNoPlainFiles) {
  for (const std::string name : {"a.wav:x", "qvbgm.dat:x", "C:x.wav", "a:"}) {
    EXPECT_NE(Win32NameProblem(name).find("\":\""), std::string::npos) << name;
  }
  for (const std::string name :
       {"CON", "nul.wav", "LPT1.txt", "com9", "sub\\AUX.wav", "CON .txt", "Prn", "aux/x.wav",
        "CONIN$", "conout$.wav", "CLOCK$", u8"COM\u00b9", u8"lpt\u00b3.txt"}) {
    EXPECT_NE(Win32NameProblem(name).find("is the name of a device"), std::string::npos) << name;
  }
  for (const std::string name : {"console.wav", "COM10", "LPT0", "a.wav", "NULL", "sub\\x.wav",
                                 "CONIN", u8"COM\u2074", u8"\u8868.wav", "x.CON"}) {
    EXPECT_EQ(Win32NameProblem(name), "") << name;
  }
}

// The "\\?\" form from 248 characters on (CreateDirectory's limit); a UNC
// path takes "\\?\UNC\", and a device keeps its own name.
// The character sets of -O, by the names that iconv knows them by too.
TEST(Win32PathsTest, CodePagesOfCharacterSets) {
  const struct {
    const char* charset;
    unsigned code_page;
  } cases[] = {
      {"CP932", 932},
      {"shift_jis", 932},
      {"Shift-JIS", 932},
      {"SJIS", 932},
      {"MS_Kanji", 932},
      {"WINDOWS-31J", 932},
      {"cp936", 936},
      {"GBK", 936},
      {"CP949", 949},
      {"CP950", 950},
      {"big5", 950},
      {"CP1250", 1250},
      {"cp1252", 1252},
      {"WINDOWS-1258", 1258},
      {"ISO-8859-1", 28591},
      {"latin1", 28591},
      {"UTF-8", 65001},
      {"utf8", 65001},
      {"CP1259", 0},
      {"CP125", 0},
      {"WINDOWS-12520", 0},
      {"EBCDIC", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32CodePageOf(c.charset), c.code_page) << c.charset;
}

TEST(Win32PathsTest, LongFormFromTheClassicLimit) {
  for (size_t length = 240; length <= 270; ++length) {
    const std::wstring full = L"C:\\" + std::wstring(length - 3, L'f');
    EXPECT_EQ(Win32LongForm(full), length < 248 ? full : L"\\\\?\\" + full) << length;
  }
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(250, L'u');
  EXPECT_EQ(Win32LongForm(unc), L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'u'));
  EXPECT_EQ(Win32LongForm(L"\\\\.\\CON"), L"\\\\.\\CON");
  EXPECT_EQ(Win32LongForm(L"\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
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

}  // namespace
}  // namespace orvelune
