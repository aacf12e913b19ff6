// Where the packer puts each track in the new data file: the template's own
// layout, kept wherever the tracks' audio allows, or the tracks back to back.
#ifndef ORVELUNE_LAYOUT_H_
#define ORVELUNE_LAYOUT_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace orvelune {

// A track of the template and the length of its new audio.
struct tslot {
  uint32_t offset = 0;  // in the template's data file
  uint32_t length = 0;  // in the template
  uint32_t new_length = 0;
};

// The template's track `index`: the layout asks for them as it goes, so
// that a table of hundreds of thousands of records is not copied.
using tslotof = std::function<tslot(uint32_t index)>;

// Bytes of the template's data file that the new one keeps: `count` bytes
// from `from` go to `to`.
struct tcarry {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t count = 0;
};

// The place of the template's 16-byte lead-in, as a track that tracks may
// overlap; its audio is the lead-in's bytes.
inline constexpr uint32_t kLeadInSlot = UINT32_MAX - 1;

// Whether the new audio of track `a` from its byte `a_from` equals that of
// track `b` (or kLeadInSlot) from `b_from`, for `count` bytes.
using tsameaudio =
    std::function<bool(uint32_t a, uint64_t a_from, uint32_t b, uint64_t b_from, uint64_t count)>;

// Where the tracks go. It takes a few bytes a track: each track's offset,
// and the bytes kept between tracks, are 32 bits wide, as in the table; a
// layout that would need more is one with a track past `last_end`
// (`too_far`), which the packer refuses.
struct tlayout {
  static constexpr uint32_t kNone = UINT32_MAX;
  // The template's bytes between two tracks that the new data file keeps.
  struct tgap {
    uint32_t from = 0, to = 0, count = 0;
  };
  std::vector<uint32_t> offset;  // of each track in the new data file
  std::vector<tgap> gaps;        // in the order of the new data file
  tcarry tail;                   // the bytes after the furthest track end, if any
  uint64_t end = 0;              // the new data file's size
  // Bytes between tracks that lie past the end of the template's data
  // file: zero bytes in the new one.
  uint64_t zeroed = 0;
  // For each track that shared bytes with another in the template and has
  // bytes of its own now: one it shared them with (kLeadInSlot for the
  // lead-in), else kNone. Empty where no track parts.
  std::vector<uint32_t> parted;
  // The alignment that the template's tracks show (TemplateAlignment()),
  // which KeepLayout() keeps; 0 where they show none.
  uint64_t align = 0;
  // The tracks that it counts that start off it in the new data file (the
  // packer's; few where there is one).
  std::vector<uint32_t> off_grid;
  // The first track, in the new data file's order, that ends past
  // `last_end`; kNone when all fit.
  uint32_t too_far = kNone;
  uint64_t too_far_end = 0;  // where that track ends

  // Calls `copy(carry)` for each run of the template's bytes that the new
  // data file keeps, in its order.
  template <typename F>
  void EachCarry(F copy) const {
    for (const tgap& gap : gaps) copy(tcarry{gap.from, gap.to, gap.count});
    if (tail.count > 0) copy(tail);
  }
  bool Carries() const { return !gaps.empty() || tail.count > 0; }
};

// The template's layout: each track keeps its place and the template's
// bytes around it (the lead-in, the bytes between tracks, those after the
// furthest track end: `data_size` bytes of the template's data file are
// there to carry over). Where a track's length changes, what lies after it
// moves by the difference. Tracks that share bytes (the same place, or
// overlapping ones) keep their places among each other where `same` finds
// their new audio equal wherever it overlaps as they end now (a length may
// have changed: an intro that is the first seconds of its track stays so
// when the track grows), with no hole left between them; else tracks of one
// place and equal audio share one copy, and the others get bytes of their
// own, after each other in the template's order of places, each on the
// alignment.
// `last_end` is at most 4 GiB - 1.
//
// Where the template's tracks start at multiples of `align` (a power of
// two; 0 for none), what follows a run of tracks whose length changed moves
// by the difference rounded up to a multiple of `align`: zero bytes right
// after the run, then the template's bytes that followed it, so that every
// track that started at a multiple of `align` still does, those too that
// part from tracks they shared bytes with, whose copies start on it; a
// track that started off it stays off it by as much.
tlayout KeepLayout(uint32_t count, const tslotof& slot, uint64_t data_size, const tsameaudio& same,
                   uint64_t last_end, uint64_t align = 0);

// The alignment that the template's tracks show, as games lay their tracks
// on the sectors of a disc: the largest power of two from 512 to 1 MiB that
// divides the offsets of nine in ten at least of the tracks of some bytes
// but those right after the lead-in, and of two of them at least; else 0.
// (A few tracks off an otherwise clear grid, as another tool leaves them,
// keep it; they stay off it by what they are off it.)
uint64_t TemplateAlignment(uint32_t count, const tslotof& slot);

// The tracks in the table's order after the lead-in, each starting at a
// multiple of `align` (1: back to back).
tlayout PackedLayout(uint32_t count, const tslotof& slot, uint64_t align, uint64_t last_end);

}  // namespace orvelune

#endif  // ORVELUNE_LAYOUT_H_
