#include "track_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "test_platform.h"

namespace orvelune {
namespace {

// Shell patterns as the shell reads them: sets, ranges, negation, escapes,
// characters of UTF-8 as one, and a "[" without its "]" as itself.
TEST(MatchesPatternTest, ReadsPatternsAsTheShell) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"bgm_1*.wav", "bgm_12.wav", true},
      {"bgm_1*.wav", "bgm_1.wav", true},
      {"bgm_1*.wav", "bgm_21.wav", false},
      {"*", "", true},
      {"?", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.wav", "x.wav.bak", false},
      {"bgm_0[1-3].wav", "bgm_02.wav", true},
      {"bgm_0[1-3].wav", "bgm_04.wav", false},
      {"bgm_0[!1-3].wav", "bgm_04.wav", true},
      {"bgm_0[^1-3].wav", "bgm_02.wav", false},
      {"[]x]", "]", true},
      {"a[", "a[", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"?.wav", "表.wav", true},
      {"[表示].wav", "示.wav", true},
      {"??.wav", "表.wav", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name, true), c.matches) << c.pattern << " " << c.name;
  }
  // Where "\" is a folder delimiter, it is no escape.
  EXPECT_TRUE(MatchesPattern("sub\\*", "sub\\a.wav", false));
}

TEST(SelectTracksTest, TakesNumbersRangesNamesAndPatterns) {
  TestPlatform platform;
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "bb.wav", "a.wav"};
  const auto select = [&](std::vector<std::string> which, std::string* unmatched) {
    return SelectTracks(platform, tselection{std::move(which)}, names, unmatched);
  };
  std::string unmatched;
  using Taken = std::vector<bool>;
  EXPECT_EQ(select({}, &unmatched), Taken(5, true));
  EXPECT_EQ(select({"2"}, &unmatched), (Taken{false, true, false, false, false}));
  EXPECT_EQ(select({"2-3", "5"}, &unmatched), (Taken{false, true, true, false, true}));
  // A range past the table takes what there is; a name takes each record
  // that has it; a pattern all it matches.
  EXPECT_EQ(select({"4-99"}, &unmatched), (Taken{false, false, false, true, true}));
  EXPECT_EQ(select({"a.wav"}, &unmatched), (Taken{true, false, false, false, true}));
  EXPECT_EQ(select({"b*"}, &unmatched), (Taken{false, true, false, true, false}));
  EXPECT_TRUE(unmatched.empty());
  // A WHICH that takes nothing is named, and nothing is taken.
  for (const char* which : {"0", "6", "6-9", "z*"}) {
    unmatched.clear();
    EXPECT_EQ(select({"1", which}, &unmatched), Taken(5, false)) << which;
    EXPECT_EQ(unmatched, which);
  }
  // Names as the system compares them: without case on Windows.
  unmatched.clear();
  const bool windows = platform.rules.Delimiter() == '\\';
  const Taken without_case = {true, true, false, true, true};
  EXPECT_EQ(select({"A.WAV", "B*"}, &unmatched), windows ? without_case : Taken(5, false));
  EXPECT_EQ(unmatched, windows ? "" : "A.WAV");
}

TEST(ReadTrackChoiceTest, RefusesWhatNoTableHolds) {
  EXPECT_EQ(ReadTrackChoice("3-7"), "");
  EXPECT_EQ(ReadTrackChoice("7-7"), "");
  EXPECT_EQ(ReadTrackChoice("bgm_[12].wav"), "");
  EXPECT_EQ(ReadTrackChoice("7-3"),
            "invalid argument '7-3' for '--track': the range ends before it starts");
  EXPECT_EQ(ReadTrackChoice("bgm_[12.wav"),
            "invalid argument 'bgm_[12.wav' for '--track': its '[' has no ']'");
}

// Text that is no UTF-8 is never shown raw; JSON strings are valid JSON.
TEST(JsonTest, EscapesWhatIsNoUtf8) {
  EXPECT_TRUE(IsUtf8("表示.wav"));
  for (const char* bad :
       {"ab\xe9.wav", "\x95\x5c", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe8\xa1"}) {
    EXPECT_FALSE(IsUtf8(bad)) << bad;
  }
  EXPECT_EQ(EscapedText("ab\xe9.wav", true), "ab\\xE9.wav");
  EXPECT_EQ(EscapedText("ab\xe9.wav", false), "ab?.wav");
  EXPECT_EQ(EscapedText("表\xe8\xa1", true), "表\\xE8\\xA1");
  EXPECT_EQ(JsonString("a\"b\\c\x01\n\x7f\xe9表"), "\"a\\\"b\\\\c\\u0001\\n\x7f\\\\xE9表\"");
  EXPECT_EQ(Hex(std::string("\x00\x9f"
                            "a",
                            3)),
            "009f61");
}

}  // namespace
}  // namespace orvelune
