// The packer's layout over small data files spelled out as text: the new
// data file that it gives, built here from the layout as the packer builds
// it, and which tracks part from the bytes they shared.
#include "layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat.h"

namespace orvelune {
namespace {

const std::string kL(16, 'L');  // a template's lead-in

struct tcase {
  const char* label;
  std::string data;  // the template's data file; "" for none
  std::vector<tslot> slots;
  std::vector<std::string> audio;  // the new audio of each slot
  std::string expected;            // the new data file
  std::vector<uint32_t> parted;    // of each slot
  std::vector<uint32_t> offsets;   // of each slot, where the data file does not show them
};

constexpr uint32_t kNo = tlayout::kNone, kLead = kLeadInSlot;

tslotof Of(const std::vector<tslot>& slots) {
  return [&slots](uint32_t i) { return slots.at(i); };
}
uint32_t Count(const std::vector<tslot>& slots) { return static_cast<uint32_t>(slots.size()); }

// Which track parts from which, kNone for each where none does.
std::vector<uint32_t> Parted(const tlayout& layout) {
  return layout.parted.empty() ? std::vector<uint32_t>(layout.offset.size(), kNo) : layout.parted;
}

// The new data file: the lead-in, each track's audio, the carried bytes,
// and zero bytes up to the end.
std::string Build(const tcase& c, const tlayout& layout) {
  std::string out = (c.data + std::string(kLeadIn, '\0')).substr(0, kLeadIn);
  const auto put = [&](uint64_t at, const std::string& bytes) {
    if (out.size() < at + bytes.size()) out.resize(at + bytes.size(), '\0');
    out.replace(at, bytes.size(), bytes);
  };
  for (size_t i = 0; i < c.slots.size(); ++i) put(layout.offset[i], c.audio[i]);
  layout.EachCarry(
      [&](const tcarry& carry) { put(carry.to, c.data.substr(carry.from, carry.count)); });
  out.resize(layout.end, '\0');
  return out;
}

tlayout Keep(const tcase& c) {
  for (size_t i = 0; i < c.slots.size(); ++i) {
    EXPECT_EQ(c.slots[i].new_length, c.audio[i].size()) << c.label << ": the case itself";
  }
  const std::string lead_in = c.data.substr(0, kLeadIn);
  const auto bytes = [&](uint32_t slot, uint64_t from, uint64_t count) {
    return (slot == kLeadInSlot ? lead_in : c.audio[slot]).substr(from, count);
  };
  return KeepLayout(
      Count(c.slots), Of(c.slots), c.data.size(),
      [&](uint32_t a, uint64_t a_from, uint32_t b, uint64_t b_from, uint64_t count) {
        return bytes(a, a_from, count) == bytes(b, b_from, count);
      },
      UINT32_MAX);
}

TEST(LayoutTest, KeepsTheTemplatesLayoutAndMovesWhatFollowsAnEdit) {
  const std::string gapped = kL + "gg" + "AAAA" + "h" + "BBB" + "tt";
  const std::string shared = kL + "ABCDEFGH" + "tt";
  const std::vector<tcase> cases = {
      {"unedited, with gaps and bytes after the tracks",
       gapped,
       {{18, 4, 4}, {23, 3, 3}},
       {"AAAA", "BBB"},
       gapped,
       {kNo, kNo},
       {}},
      {"a longer and a shorter track",
       gapped,
       {{18, 4, 6}, {23, 3, 1}},
       {"aaaaaa", "b"},
       kL + "gg" + "aaaaaa" + "h" + "b" + "tt",
       {kNo, kNo},
       {}},
      {"records out of the order of their places",
       gapped,
       {{23, 3, 5}, {18, 4, 1}},
       {"BBBBB", "A"},
       kL + "gg" + "A" + "h" + "BBBBB" + "tt",
       {kNo, kNo},
       {}},
      {"one place, both edited alike: still one copy",
       gapped,
       {{18, 4, 3}, {18, 4, 3}, {23, 3, 3}},
       {"xyz", "xyz", "BBB"},
       kL + "gg" + "xyz" + "h" + "BBB" + "tt",
       {kNo, kNo, kNo},
       {}},
      {"one place, one edited: a copy each",
       gapped,
       {{18, 4, 4}, {18, 4, 1}, {23, 3, 3}},
       {"AAAA", "q", "BBB"},
       kL + "gg" + "AAAA" + "q" + "h" + "BBB" + "tt",
       {1, 0, kNo},
       {}},
      {"overlapping tracks that agree",
       shared,
       {{16, 6, 6}, {20, 4, 4}},
       {"ABCDEF", "EFGH"},
       shared,
       {kNo, kNo},
       {}},
      {"overlapping tracks, one edited outside the shared bytes",
       shared,
       {{16, 6, 6}, {20, 4, 4}},
       {"ABCDEF", "EFGX"},
       kL + "ABCDEFGX" + "tt",
       {kNo, kNo},
       {}},
      {"overlapping tracks that no longer agree",
       shared,
       {{16, 6, 6}, {20, 4, 4}},
       {"ABCDEF", "EXGH"},
       kL + "ABCDEF" + "EXGH" + "tt",
       {1, 0},
       {}},
      {"a track over the lead-in, unedited",
       shared,
       {{8, 12, 12}},
       {"LLLLLLLLABCD"},
       shared,
       {kNo},
       {}},
      {"a track over the lead-in, edited",
       shared,
       {{8, 12, 2}},
       {"zz"},
       kL + "zz" + "EFGH" + "tt",
       {kLead},
       {}},
      {"a record of the lead-in's place and bytes beside an edited track over the lead-in",
       kL + "bbbbbbbb",
       {{0, 16, 16}, {8, 16, 20}},
       {kL, std::string(20, 'X')},
       kL + std::string(20, 'X'),
       {kNo, kLead},
       {0, 16}},
      {"no data file: zero bytes around the tracks",
       "",
       {{18, 4, 4}, {23, 3, 3}},
       {"AAAA", "BBB"},
       std::string(18, '\0') + "AAAA" + std::string(1, '\0') + "BBB",
       {kNo, kNo},
       {}},
      {"records of no bytes in a track and at a gap",
       gapped,
       {{18, 4, 6}, {20, 0, 0}, {22, 0, 0}},
       {"aaaaaa", "", ""},
       kL + "gg" + "aaaaaa" + "h" + "BBB" + "tt",
       {kNo, kNo, kNo},
       // The one inside the track keeps its place in it; the one at its end
       // moves with what follows.
       {18, 20, 24}},
  };
  for (const tcase& c : cases) {
    const tlayout layout = Keep(c);
    EXPECT_EQ(Build(c, layout), c.expected) << c.label;
    EXPECT_EQ(Parted(layout), c.parted) << c.label;
    if (!c.offsets.empty()) {
      EXPECT_EQ(layout.offset, c.offsets) << c.label;
    }
    EXPECT_EQ(layout.too_far, tlayout::kNone) << c.label;
  }
}

TEST(LayoutTest, BytesBetweenTracksPastTheDataFilesEndAreCounted) {
  tcase c{"", "", {{18, 4, 4}, {23, 3, 3}}, {"AAAA", "BBB"}, "", {}, {}};
  EXPECT_EQ(Keep(c).zeroed, 3u);
  c.data = kL + "gg";  // ends in the first track
  EXPECT_EQ(Keep(c).zeroed, 1u);
  EXPECT_EQ(Build(c, Keep(c)), kL + "gg" + "AAAA" + std::string(1, '\0') + "BBB");
}

TEST(LayoutTest, FindsTheFirstTrackPastTheLastEnd) {
  const std::vector<tslot> slots = {{16, 0, 100}, {16, 0, 10}, {16, 4, 50}};
  const auto never = [](uint32_t, uint64_t, uint32_t, uint64_t, uint64_t) { return false; };
  // Kept: 16 + 100 + 10 ends the second record at 126, the third at 176.
  tlayout kept = KeepLayout(Count(slots), Of(slots), 0, never, 130);
  EXPECT_EQ(kept.too_far, 2u);
  EXPECT_EQ(kept.too_far_end, 176u);
  EXPECT_EQ(KeepLayout(Count(slots), Of(slots), 0, never, 176).too_far, tlayout::kNone);
  // In the table's order: 116, 126, 176.
  tlayout packed = PackedLayout(Count(slots), Of(slots), 1, 120);
  EXPECT_EQ(packed.too_far, 1u);
  EXPECT_EQ(packed.too_far_end, 126u);
}

// Offsets are 32 bits wide: a track that the layout would put past 4 GiB
// is found, not wrapped round to a place that fits.
TEST(LayoutTest, FindsATrackPastFourGiB) {
  const auto never = [](uint32_t, uint64_t, uint32_t, uint64_t, uint64_t) { return false; };
  // The first track grows to end 8 bytes short of 4 GiB; the gap of 20
  // bytes after it, and the second track, of no bytes, land past it.
  const std::vector<tslot> grown = {{16, 4, UINT32_MAX - 24}, {40, 0, 0}};
  const tlayout kept = KeepLayout(Count(grown), Of(grown), 64, never, UINT32_MAX);
  EXPECT_EQ(kept.too_far, 1u);
  EXPECT_EQ(kept.too_far_end, uint64_t{UINT32_MAX} + 12);
  EXPECT_TRUE(kept.gaps.empty());
  // Back to back the second fits; on a 16-byte boundary it starts at 4 GiB.
  EXPECT_EQ(PackedLayout(Count(grown), Of(grown), 1, UINT32_MAX).too_far, tlayout::kNone);
  const tlayout packed = PackedLayout(Count(grown), Of(grown), 16, UINT32_MAX);
  EXPECT_EQ(packed.too_far, 1u);
  EXPECT_EQ(packed.too_far_end, uint64_t{1} << 32);
}

TEST(LayoutTest, PackedStartsEachTrackAtAMultipleOfTheAlignment) {
  const std::vector<tslot> slots = {{500, 9, 9}, {16, 4, 0}, {0, 0, 3}};
  const tlayout back_to_back = PackedLayout(Count(slots), Of(slots), 1, UINT32_MAX);
  EXPECT_EQ(back_to_back.offset, (std::vector<uint32_t>{16, 25, 25}));
  EXPECT_EQ(back_to_back.end, 28u);
  EXPECT_FALSE(back_to_back.Carries());
  const tlayout aligned = PackedLayout(Count(slots), Of(slots), 2048, UINT32_MAX);
  EXPECT_EQ(aligned.offset, (std::vector<uint32_t>{2048, 4096, 4096}));
  EXPECT_EQ(aligned.end, 4099u);
}

}  // namespace
}  // namespace orvelune

namespace orvelune {
namespace {

// The alignment that a template's tracks show: the largest power of two
// from 512 to 1 MiB that divides every offset but the lead-in's neighbour's
// and those of tracks of no bytes, where two tracks at least show it.
TEST(TemplateAlignmentTest, IsTheLargestPowerOfTwoThatTheTracksShow) {
  const struct {
    const char* label;
    std::vector<tslot> slots;  // offset, length
    uint64_t align;
  } cases[] = {
      {"sectors", {{16, 2000, 0}, {2048, 100, 0}, {4096, 9, 0}}, 2048},
      {"one on a smaller boundary", {{16, 9, 0}, {2048, 9, 0}, {4096 + 512, 9, 0}}, 512},
      {"a track of no bytes anywhere", {{2048, 9, 0}, {4096, 9, 0}, {4097, 0, 0}}, 2048},
      {"the largest counted", {{1 << 20, 9, 0}, {2 << 20, 9, 0}, {8 << 20, 9, 0}}, 1 << 20},
      {"one track only past the lead-in", {{16, 9, 0}, {2048, 9, 0}}, 0},
      {"back to back", {{16, 4000, 0}, {4016, 4000, 0}, {8016, 4, 0}}, 0},
      {"below 512", {{256, 9, 0}, {512, 9, 0}}, 0},
      // A few tracks off an otherwise clear grid keep it: nine in ten.
      {"nine of ten on it",
       {{2048, 9, 0},
        {4096, 9, 0},
        {6144, 9, 0},
        {8192, 9, 0},
        {10240, 9, 0},
        {12288, 9, 0},
        {14336, 9, 0},
        {16384, 9, 0},
        {18432, 9, 0},
        {20480 + 100, 9, 0}},
       2048},
      {"eight of ten on it",
       {{2048, 9, 0},
        {4096, 9, 0},
        {6144, 9, 0},
        {8192, 9, 0},
        {10240, 9, 0},
        {12288, 9, 0},
        {14336, 9, 0},
        {16384, 9, 0},
        {18432 + 100, 9, 0},
        {20480 + 100, 9, 0}},
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateAlignment(static_cast<uint32_t>(c.slots.size()),
                                [&](uint32_t i) { return c.slots[i]; }),
              c.align)
        << c.label;
  }
}

// Kept with the template's alignment, what follows a track whose length
// changed moves by the difference rounded up to it, longer or shorter.
TEST(TemplateAlignmentTest, EditsMoveWhatFollowsByWholeBoundaries) {
  const std::vector<tslot> slots = {{16, 1000, 1500}, {1024, 100, 100}, {2048, 600, 8}};
  const tlayout layout = KeepLayout(
      3, [&](uint32_t i) { return slots[i]; }, 3000,
      [](uint32_t, uint64_t, uint32_t, uint64_t, uint64_t) { return true; }, UINT32_MAX, 1024);
  EXPECT_EQ(layout.offset, (std::vector<uint32_t>{16, 2048, 3072}));
  // The bytes between the first two tracks follow the zero bytes (1,516 to
  // 2,040); the bytes after the last track move by 1,024 too, as it does.
  ASSERT_EQ(layout.gaps.size(), 2u);
  EXPECT_EQ(layout.gaps[0].from, 1016u);
  EXPECT_EQ(layout.gaps[0].to, 2040u);
  EXPECT_EQ(layout.tail.from, 2648u);
  EXPECT_EQ(layout.tail.to, 2648u + 1024);
  EXPECT_EQ(layout.end, 3000u + 1024);
}

// On the template's alignment the copies of records that part start on it
// too, and records that share bytes keep sharing them when one grows and
// their audio still agrees on what they share.
TEST(TemplateAlignmentTest, PartedCopiesStartOnItAndGrownSharesStay) {
  const auto same = [](uint32_t a, uint64_t, uint32_t b, uint64_t, uint64_t) {
    return a == b || (a <= 1 && b <= 1);  // 0 and 1 agree; 2 and 3 do not
  };
  // 0: an intro that is the start of 1, which grows; 2 and 3 of one place,
  // 3 edited; 4 after them.
  const std::vector<tslot> slots = {
      {2048, 100, 100}, {2048, 1000, 3000}, {4096, 600, 600}, {4096, 600, 600}, {6144, 8, 8}};
  const tlayout layout = KeepLayout(
      5, [&](uint32_t i) { return slots[i]; }, 6152, same, UINT32_MAX, 2048);
  EXPECT_EQ(layout.offset, (std::vector<uint32_t>{2048, 2048, 6144, 8192, 10240}));
  EXPECT_EQ(Parted(layout), (std::vector<uint32_t>{kNo, kNo, 3, 2, kNo}));
}

}  // namespace
}  // namespace orvelune
