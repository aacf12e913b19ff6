#include "layout.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "fat.h"

namespace orvelune {
namespace {

// Gives the track `index` its place `at` in the new data file, where it is
// `new_length` bytes long, and notes it where it ends past `last_end`
// (within 4 GiB - 1, so that every place kept is 32 bits wide).
void Put(tlayout* layout, uint32_t index, uint64_t at, uint32_t new_length, uint64_t last_end) {
  const uint64_t end = at + new_length;
  if (end > last_end && (layout->too_far == tlayout::kNone || end < layout->too_far_end)) {
    layout->too_far = index;
    layout->too_far_end = end;
  }
  layout->offset[index] = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
}

// Tracks whose places in the template share bytes, the lead-in among them
// where they overlap it: a run of the template's data file with no gap.
class tcluster {
 public:
  tcluster(const tslotof& slot, const tsameaudio& same, uint64_t last_end, uint64_t align,
           tlayout* layout)
      : slot_(slot), same_(same), last_end_(last_end), align_(align), layout_(*layout) {}

  void Start(uint32_t first) {
    members_.assign(1, first);
    start_ = Offset(first);
    end_ = End(first);
  }
  // Whether the track `index`, the next in the order of places, shares
  // bytes with the run (a track of no bytes inside it counts as sharing).
  bool Takes(uint32_t index) const { return Offset(index) < end_; }
  void Add(uint32_t index) {
    members_.push_back(index);
    end_ = std::max(end_, End(index));
  }
  uint64_t end() const { return end_; }

  // Gives each member its place in the new data file from `at` on; returns
  // the bytes that the run takes there.
  uint64_t Place(uint64_t at) {
    if (Kept()) {
      uint64_t end = at;
      for (uint32_t m : members_) {
        const uint64_t to = at + (Offset(m) - start_);
        if (m != kLeadInSlot) Put(&layout_, m, to, NewLength(m), last_end_);
        end = std::max(end, to + NewLength(m));
      }
      return end - at;
    }
    // The tracks of one place whose audio equals that of the place's first
    // share its copy; the copies go after each other, each on the
    // alignment where there is one (the first where the run starts).
    std::vector<uint32_t> leader(members_.size());
    uint64_t next = at, first_at = at;
    for (size_t k = 0, first = 0; k < members_.size(); ++k) {
      const uint32_t m = members_[k];
      if (!SamePlace(members_[first], m)) first = k;
      const uint32_t f = members_[first];
      const bool shares =
          k != first && NewLength(m) == NewLength(f) && same_(m, 0, f, 0, NewLength(m));
      if (!shares && k > 0 && align_ > 1) next = (next + align_ - 1) / align_ * align_;
      if (k == first) first_at = next;  // the place's first has a copy of its own
      leader[k] = shares ? f : m;
      if (m != kLeadInSlot) Put(&layout_, m, shares ? first_at : next, NewLength(m), last_end_);
      if (!shares) next += NewLength(m);
    }
    // Which of them had shared bytes with a track that they part from.
    size_t cover = 0;
    for (size_t k = 1; k < members_.size(); ++k) {
      const uint32_t m = members_[k], c = members_[cover];
      if (Offset(m) < std::min(End(m), End(c)) && leader[k] != leader[cover]) {
        Part(m, c);
        if (c != kLeadInSlot && (layout_.parted.empty() || layout_.parted[c] == tlayout::kNone)) {
          Part(c, m);
        }
      }
      if (End(m) > End(c)) cover = k;
    }
    return next - at;
  }

 private:
  uint64_t Offset(uint32_t index) const { return index == kLeadInSlot ? 0 : slot_(index).offset; }
  uint64_t Length(uint32_t index) const {
    return index == kLeadInSlot ? kLeadIn : slot_(index).length;
  }
  uint32_t NewLength(uint32_t index) const {
    return index == kLeadInSlot ? kLeadIn : slot_(index).new_length;
  }
  uint64_t End(uint32_t index) const { return Offset(index) + Length(index); }
  bool SamePlace(uint32_t a, uint32_t b) const {
    return Offset(a) == Offset(b) && Length(a) == Length(b);
  }
  // Notes that the track `index` parts from `from`; the list of parted
  // tracks is made when the first one parts.
  void Part(uint32_t index, uint32_t from) {
    if (index == kLeadInSlot) return;
    if (layout_.parted.empty()) layout_.parted.assign(layout_.offset.size(), tlayout::kNone);
    layout_.parted[index] = from;
  }

  uint64_t NewEnd(uint32_t index) const { return Offset(index) + NewLength(index); }

  // Whether the run keeps its shape: each track at its place in it, where
  // the tracks' new audio agrees wherever they share bytes (as they end
  // now, lengths changed or not) and leaves no hole between them. The bytes
  // that a track shares with those before it all lie in the one of them
  // that reaches furthest.
  bool Kept() const {
    uint32_t cover = members_[0];
    for (size_t k = 1; k < members_.size(); ++k) {
      const uint32_t m = members_[k];
      if (Offset(m) > NewEnd(cover)) return false;  // a hole where it was shared
      const uint64_t shared_end = std::min(NewEnd(m), NewEnd(cover));
      if (Offset(m) < shared_end &&
          !same_(m, 0, cover, Offset(m) - Offset(cover), shared_end - Offset(m))) {
        return false;
      }
      if (NewEnd(m) > NewEnd(cover)) cover = m;
    }
    return true;
  }

  const tslotof& slot_;
  const tsameaudio& same_;
  const uint64_t last_end_;
  const uint64_t align_;
  tlayout& layout_;
  std::vector<uint32_t> members_;  // in the order of their places
  uint64_t start_ = 0, end_ = 0;
};

tlayout Empty(size_t count) {
  tlayout layout;
  layout.offset.assign(count, 0);
  return layout;
}

}  // namespace

uint64_t TemplateAlignment(uint32_t count, const tslotof& slot) {
  constexpr int kLeast = 9, kMost = 20;  // 512 to 1 MiB
  // The tracks counted, and of them those on each power of two.
  uint64_t counted = 0;
  uint64_t on[kMost + 1] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const tslot s = slot(i);
    if (s.length == 0 || s.offset == kLeadIn) continue;
    ++counted;
    for (int bits = kLeast; bits <= kMost && s.offset % (uint64_t{1} << bits) == 0; ++bits) {
      ++on[bits];
    }
  }
  for (int bits = kMost; bits >= kLeast; --bits) {
    if (on[bits] >= 2 && on[bits] * 10 >= counted * 9) return uint64_t{1} << bits;
  }
  return 0;
}

tlayout KeepLayout(uint32_t count, const tslotof& slot, uint64_t data_size, const tsameaudio& same,
                   uint64_t last_end, uint64_t align) {
  tlayout layout = Empty(count);
  layout.align = align;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const tslot x = slot(a), y = slot(b);
    return std::tie(x.offset, x.length, a) < std::tie(y.offset, y.length, b);
  });
  // The template's bytes from `from` to `to` between two runs: carried over
  // where its data file holds them, else zero bytes. A gap that would end
  // past 4 GiB goes before a track that ends there too, which the layout
  // notes as too far; it is not kept.
  uint64_t at = 0;
  layout.gaps.reserve(count);  // one at most before each track; pages no gap fills stay untouched
  const auto carry = [&](uint64_t from, uint64_t to) {
    const uint64_t held = from < data_size ? std::min(to, data_size) - from : 0;
    if (held > 0 && at + held <= UINT32_MAX) {
      layout.gaps.push_back(
          {static_cast<uint32_t>(from), static_cast<uint32_t>(at), static_cast<uint32_t>(held)});
    }
    layout.zeroed += (to - from) - held;
    at += to - from;
  };
  // After a run that ended at `old_end` in the template and ends at `at`
  // now: zero bytes up to a move by a multiple of the alignment (the move
  // taken modulo 2^64, of which the alignment is a divisor).
  const auto pad = [&](uint64_t old_end) {
    if (align > 1) at += (align - ((at - old_end) & (align - 1))) & (align - 1);
  };
  tcluster run(slot, same, last_end, align, &layout);
  run.Start(kLeadInSlot);
  for (uint32_t index : order) {
    if (run.Takes(index)) {
      run.Add(index);
      continue;
    }
    at += run.Place(at);
    pad(run.end());
    carry(run.end(), slot(index).offset);
    run.Start(index);
  }
  at += run.Place(at);
  // What follows the furthest track end is kept; it has no place to lose.
  if (data_size > run.end()) {
    pad(run.end());
    layout.tail = {run.end(), at, data_size - run.end()};
  }
  layout.end = at + layout.tail.count;
  return layout;
}

tlayout PackedLayout(uint32_t count, const tslotof& slot, uint64_t align, uint64_t last_end) {
  tlayout layout = Empty(count);
  uint64_t at = kLeadIn;
  for (uint32_t i = 0; i < count; ++i) {
    at = (at + align - 1) / align * align;
    const uint32_t new_length = slot(i).new_length;
    Put(&layout, i, at, new_length, last_end);
    at += new_length;
  }
  layout.end = at;
  return layout;
}

}  // namespace orvelune
