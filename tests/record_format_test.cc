// A table of another record format, through every program: the split, its
// listing and the packer read and write records only through the table and
// its format, so that a format of 64-byte records with names of 32 bytes is
// one value, and nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "fat.h"
#include "kit.h"
#include "pack.h"
#include "split.h"
#include "split_list.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace orvelune {
namespace {

// Offset and length at the record's end, the name twice as wide, a trailer
// of its own.
constexpr trecordformat kWide{64, 32, 48, 56, 9};

const std::string kLeadInBytes = "lead-in of 16 b.";
const std::string kLong = "a name of more than 16 bytes.wav";  // all 32 bytes

// Two tracks back to back after the lead-in, the first named with all 32
// bytes of the name; each record's uninterpreted bytes are its number
// again and again, so that a byte taken from the wrong place shows.
std::string WideTable() {
  std::string table = Table({Record(kLong, 16, 8), Record("short.wav", 24, 4)}, kWide);
  for (size_t i = 0; i < 2; ++i) {
    for (size_t at = 0; at < kWide.size; ++at) {
      if (!kWide.Interpreted(at)) table[i * kWide.size + at] = static_cast<char>('1' + i);
    }
  }
  return table;
}

TEST(RecordFormatTest, TheSplitWritesEveryTrackOfAnotherFormat) {
  TempDir dir;
  const std::string fmt = dir.Put("qvbgm_95.fmt", WideTable() + "123456789");
  const std::string dat = dir.Put("qvbgm.dat", kLeadInBytes + "AAAAAAAA" + "BBBB");
  TestPlatform platform;
  tsplitoptions options;
  options.format = kWide;

  SplitBgm(platform, dat, fmt, dir.Path("out"), options);

  // The trailer of the format's own size draws no warning.
  const std::string lb = platform.rules.LineBreak();
  EXPECT_EQ(platform.Out(), kLong + "..." + lb + "short.wav..." + lb);
  EXPECT_EQ(dir.Get("out/" + kLong), Wave("AAAAAAAA"));
  EXPECT_EQ(dir.Get("out/short.wav"), Wave("BBBB"));
}

TEST(RecordFormatTest, TheListingShowsTheFieldsOfAnotherFormat) {
  TempDir dir;
  const std::string fmt = dir.Put("qvbgm_95.fmt", WideTable() + "1234");
  const std::string dat = dir.Put("qvbgm.dat", kLeadInBytes + "AAAAAAAABBBB");
  TestPlatform platform;
  tlistoptions list;
  list.format = kWide;
  list.json = true;

  EXPECT_TRUE(ListFat(platform, fmt, dat, list));

  const std::string out = platform.Out();
  // The name of 32 bytes whole; the uninterpreted bytes of each record, in
  // their order; the bytes too few for a record.
  EXPECT_NE(out.find("\"name\": \"" + kLong + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"offset\": 24, \"length\": 4"), std::string::npos) << out;
  for (const char* hex : {"31", "32"}) {
    std::string bytes;
    for (int k = 0; k < 24; ++k) bytes += hex;
    EXPECT_NE(out.find("\"uninterpreted_hex\": \"" + bytes + "\""), std::string::npos) << out;
  }
  EXPECT_NE(out.find("\"tracks\": 2, \"listed\": 2"), std::string::npos) << out;
  EXPECT_NE(out.find("\"trailing_bytes\": 4"), std::string::npos) << out;
}

TEST(RecordFormatTest, ThePackerKeepsEveryOtherByteOfAnotherFormat) {
  TempDir dir;
  const std::string table = WideTable() + "trail";
  const std::string fmt = dir.Put("qvbgm_95.fmt", table);
  dir.Put("qvbgm.dat", kLeadInBytes + "AAAAAAAABBBB");
  // The first track edited, four bytes longer: the second moves after it.
  dir.Put(kLong, Wave("CCCCCCCCCCCC"));
  TestPlatform platform;
  tpackoptions options;
  options.format = kWide;

  ASSERT_TRUE(PackBgm(platform, fmt, dir.Path("out"), options));

  EXPECT_EQ(dir.Get("out/qvbgm.dat"), kLeadInBytes + "CCCCCCCCCCCC" + "BBBB");
  const ttable packed(dir.Get("out/qvbgm_95.fmt"), kWide);
  ASSERT_EQ(packed.Count(), 2u);
  EXPECT_EQ(packed.Name(0), kLong);
  EXPECT_EQ(packed.Offset(0), 16u);
  EXPECT_EQ(packed.Length(0), 12u);
  EXPECT_EQ(packed.Offset(1), 28u);
  EXPECT_EQ(packed.Length(1), 4u);
  // Every byte but the four fields changed is the template's.
  ttable expected(table, kWide);
  expected.PutPlace(0, 16, 12);
  expected.PutPlace(1, 28, 4);
  EXPECT_EQ(packed.Bytes(), expected.Bytes());
}

}  // namespace
}  // namespace orvelune
