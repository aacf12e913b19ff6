/*
 * Tests ReadFat and ttable, which read a file of fixed-size records (a name, a little-endian
 * offset and length, and bytes kept but not interpreted) into a table. The tests build record
 * bytes with Table() and Record(), write them to a temporary file, read it through a TestPlatform,
 * and compare names, offsets, lengths, warnings and the read requests. They also check that
 * PutPlace() rewrites only the two place fields, that a second record layout is read by the same
 * rules, and which errors a missing file and a failed read raise.
 */
#include "fat.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "errors.h"
#include "kit.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace orvelune {
namespace {

const char kWarning[] = "Warning: format file's size is not even to one record size.";

// A record's bytes.
std::string RecordBytes(const std::string& name, uint32_t offset, uint32_t length) {
  return Table({Record(name, offset, length)});
}

// k records named "t0", "t1", ... with distinct offsets and lengths.
std::string Records(int k) {
  std::string bytes;
  // Offsets 16+i and lengths 1000+i differ between records, so a record read into the wrong slot
  // shows.
  for (int i = 0; i < k; ++i) bytes += RecordBytes("t" + std::to_string(i), 16 + i, 1000 + i);
  return bytes;
}

struct SizeCase {
  const char* label;
  int records;
  size_t extra;  // bytes after the last whole record
  bool warns;

  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }
};

class ReadFatSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ReadFatSizeTest, ReadsWholeRecordsAndWarnsOnOddRemainder) {
  const SizeCase& c = GetParam();
  TempDir dir;
  // The records are followed by `extra` bytes of 0xAB, which the reader must not take as another
  // record.
  const std::string path = dir.Put("f.fmt", Records(c.records) + std::string(c.extra, '\xAB'));
  TestPlatform platform;
  ttable table;

  ReadFat(platform, path, table);

  // The warning is expected only for some remainders: with 52-byte records, 1, 16, 30 and 51 extra
  // bytes warn, while 0 and exactly 17 do not.
  EXPECT_EQ(platform.Out(), c.warns ? kWarning + std::string(platform.rules.LineBreak()) : "");
  ASSERT_EQ(table.Count(), static_cast<size_t>(c.records));
  for (int i = 0; i < c.records; ++i) {
    EXPECT_EQ(table.Name(i), "t" + std::to_string(i));
    EXPECT_EQ(table.Offset(i), 16u + i);
    EXPECT_EQ(table.Length(i), 1000u + i);
  }
  // The remainder after the last record is never asked for.
  size_t requested = 0;
  for (size_t n : platform.ReadRequests()) requested += n;
  // The requests add up to the whole records alone, so no remainder is read, not even the 17 bytes
  // that raise no warning.
  EXPECT_EQ(requested, c.records * kRecordFormat.size);
  EXPECT_EQ(table.Trailing(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadFatSizeTest,
    ::testing::Values(SizeCase{"empty", 0, 0, false}, SizeCase{"bytes1", 0, 1, true},
                      SizeCase{"bytes16", 0, 16, true}, SizeCase{"bytes17", 0, 17, false},
                      SizeCase{"bytes30", 0, 30, true}, SizeCase{"one", 1, 0, false},
                      SizeCase{"threePlus17", 3, 17, false}, SizeCase{"threePlus1", 3, 1, true},
                      SizeCase{"threePlus51", 3, 51, true}),
    [](const ::testing::TestParamInfo<SizeCase>& c) { return std::string(c.param.label); });

TEST(ReadFatTest, NameEndsAtFirstNulOrTakesAllSixteenBytes) {
  TempDir dir;
  std::string bytes =
      RecordBytes("", 0, 0) + RecordBytes("abcdefghijklmnop", 0, 0) + RecordBytes("ab", 0, 0);
  // The third record's name "ab" fills bytes 0 and 1 and its NUL sits at byte 2, so the 'x'
  // written at byte 3 must be ignored. The second name has no NUL and takes all 16 bytes.
  bytes[2 * kRecordFormat.size + 3] = 'x';  // after the NUL: not part of the name
  const std::string path = dir.Put("f.fmt", bytes);
  TestPlatform platform;
  ttable table;

  ReadFat(platform, path, table);

  ASSERT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.Name(0), "");
  EXPECT_EQ(table.Name(1), "abcdefghijklmnop");
  EXPECT_EQ(table.Name(2), "ab");
}

TEST(ReadFatTest, DecodesLittleEndianFieldsAndSkipsTheOthers) {
  TempDir dir;
  std::string bytes(52, '\xFF');
  // The name bytes after the NUL stay 0xFF, and the name still ends at "a.wa".
  bytes.replace(0, 5, std::string("a.wa\0", 5));
  // Bytes 01 02 03 84 read least significant first give 0x84030201; the high bit being set checks
  // that the value is read unsigned.
  bytes.replace(16, 4, std::string("\x01\x02\x03\x84", 4));
  bytes.replace(20, 8, "ABCDEFGH");
  // F0 00 00 01 read least significant first gives 0x010000F0.
  bytes.replace(28, 4, std::string("\xF0\x00\x00\x01", 4));
  bytes.replace(32, 20, "abcdefghijklmnopqrst");
  ASSERT_EQ(bytes.size(), kRecordFormat.size);
  TestPlatform platform;
  ttable table;

  ReadFat(platform, dir.Put("f.fmt", bytes), table);

  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Name(0), "a.wa");
  EXPECT_EQ(table.Offset(0), 0x84030201u);
  EXPECT_EQ(table.Length(0), 0x010000F0u);
  // The uninterpreted bytes are those at 20..27 and 32..51, joined in order: 8 + 20 = 28 bytes.
  EXPECT_EQ(table.Uninterpreted(0), "ABCDEFGHabcdefghijklmnopqrst");
}

// A new place changes the two fields alone; the bytes after the last
// record stay as they were.
TEST(TableTest, PutPlaceKeepsEveryOtherByte) {
  std::string bytes = Table({Record("a.wav", 16, 4), Record("b.wav", 20, 8)}) + "trail";
  for (size_t at = 0; at < 2 * kRecordFormat.size; ++at) {
    // Every uninterpreted byte of both records gets its own index as its value, so any byte moved
    // or cleared by PutPlace() would show in the comparison.
    if (!kRecordFormat.Interpreted(at)) bytes[at] = static_cast<char>(at);
  }
  ttable table(bytes);
  ASSERT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.Trailing(), "trail");

  table.PutPlace(1, 0x01020304, 0xA0B0C0D0);

  std::string expected = bytes;
  // The second record starts at 52; its offset lies at +16 and its length at +28, each written
  // least significant byte first.
  expected.replace(52 + 16, 4, "\x04\x03\x02\x01");
  expected.replace(52 + 28, 4, "\xD0\xC0\xB0\xA0");
  EXPECT_EQ(table.Bytes(), expected);
  EXPECT_EQ(table.Record(0).Name(), "a.wav");
  EXPECT_EQ(table.Offset(1), 0x01020304u);
  EXPECT_EQ(table.Length(1), 0xA0B0C0D0u);
}

// Records of another layout: every reader of the table asks it, so that a
// format of 64-byte records, names of 32 bytes and its own trailer is
// read with no other change.
constexpr trecordformat kWideRecords{64, 32, 40, 48, 9};

TEST(TableTest, AnotherRecordFormatIsReadByTheSameRules) {
  TempDir dir;
  const std::string long_name = "a name longer than sixteen.wav";
  const std::string bytes = Table({Record(long_name, 16, 8), Record("b.wav", 24, 4)}, kWideRecords);
  // Two records of 64 bytes each.
  ASSERT_EQ(bytes.size(), 128u);
  // Under this format, remainders of 0 and 9 bytes raise no warning while 17 and 52 do, so the
  // remainder accepted follows the format's own value and not the default format's 17.
  for (const auto& trailer : {std::make_pair(0, false), std::make_pair(9, false),
                              std::make_pair(17, true), std::make_pair(52, true)}) {
    TestPlatform platform;
    ttable table;
    ReadFat(platform, dir.Put("f.fmt", bytes + std::string(trailer.first, 'x')), table, nullptr,
            kWideRecords);
    EXPECT_EQ(platform.Out(),
              trailer.second ? kWarning + std::string(platform.rules.LineBreak()) : "")
        << trailer.first;
    ASSERT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.Name(0), long_name);
    EXPECT_EQ(table.Offset(0), 16u);
    EXPECT_EQ(table.Length(0), 8u);
    EXPECT_EQ(table.Name(1), "b.wav");
    // Of the 64 bytes, 32 hold the name and 4 each hold the offset and the length, which leaves 24
    // uninterpreted bytes; Record() fills them with zeros.
    EXPECT_EQ(table.Uninterpreted(1), std::string(64 - 32 - 8, '\0'));
  }
}

TEST(ReadFatTest, MissingFileRaisesOpenErrorWithFullPath) {
  TempDir dir;
  TestPlatform platform;
  ttable table;
  try {
    ReadFat(platform, dir.Path("missing.fmt"), table);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    // The system's own text follows; it differs between systems.
    const std::string start = "Cannot open file \"" + dir.Path("missing.fmt") + "\". ";
    // Only the start is compared, because the system's own text that follows varies; the next
    // check makes sure some text is there.
    EXPECT_EQ(e.Message().substr(0, start.size()), start);
    EXPECT_GT(e.Message().size(), start.size());
  }
  // The failed open leaves the table empty.
  EXPECT_EQ(table.Count(), 0u);
}

TEST(ReadFatTest, FailedReadRaisesReadError) {
  TempDir dir;
  TestPlatform platform;
  // The first read call fails, which ReadFat must report as EReadError.
  platform.FailAt(TestPlatform::Call::kRead, 1);
  ttable table;
  EXPECT_THROW(ReadFat(platform, dir.Put("f.fmt", Records(2)), table), EReadError);
}

}  // namespace
}  // namespace orvelune
