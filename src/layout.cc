#include "layout.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "fat.h"

namespace orvelune {
namespace {

// Tracks whose places in the template share bytes, the lead-in among them
// where they overlap it: a run of the template's data file with no gap.
class tcluster {
 public:
  tcluster(const std::vector<tslot>& slots, const tsameaudio& same, tlayout* layout)
      : slots_(slots), same_(same), layout_(*layout) {}

  void Start(uint32_t first) {
    members_.assign(1, first);
    start_ = Offset(first);
    end_ = End(first);
  }
  // Whether the track `slot`, the next in the order of places, shares
  // bytes with the run (a track of no bytes inside it counts as sharing).
  bool Takes(uint32_t slot) const { return slots_[slot].offset < end_; }
  void Add(uint32_t slot) {
    members_.push_back(slot);
    end_ = std::max(end_, End(slot));
  }
  uint64_t end() const { return end_; }

  // Gives each member its place in the new data file from `at` on; returns
  // the bytes that the run takes there.
  uint64_t Place(uint64_t at) {
    if (Kept()) {
      for (uint32_t m : members_) {
        if (m != kLeadInSlot) layout_.offset[m] = at + (Offset(m) - start_);
      }
      return end_ - start_;
    }
    // The tracks of one place whose audio equals that of the place's first
    // share its copy; the copies go after each other.
    std::vector<uint32_t> leader(members_.size());
    uint64_t next = at;
    for (size_t k = 0, first = 0; k < members_.size(); ++k) {
      const uint32_t m = members_[k];
      if (!SamePlace(members_[first], m)) first = k;
      const uint32_t f = members_[first];
      const bool shares =
          k != first && NewLength(m) == NewLength(f) && same_(m, 0, f, 0, NewLength(m));
      leader[k] = shares ? f : m;
      const uint64_t offset = leader[k] == m ? next : layout_.offset[leader[k]];
      if (leader[k] == m) next += NewLength(m);
      if (m != kLeadInSlot) layout_.offset[m] = offset;
    }
    // Which of them had shared bytes with a track that they part from.
    size_t cover = 0;
    for (size_t k = 1; k < members_.size(); ++k) {
      const uint32_t m = members_[k], c = members_[cover];
      if (Offset(m) < std::min(End(m), End(c)) && leader[k] != leader[cover]) {
        if (m != kLeadInSlot) layout_.parted[m] = c;
        if (c != kLeadInSlot && layout_.parted[c] == tlayout::kNone) layout_.parted[c] = m;
      }
      if (End(m) > End(c)) cover = k;
    }
    return next - at;
  }

 private:
  uint64_t Offset(uint32_t slot) const { return slot == kLeadInSlot ? 0 : slots_[slot].offset; }
  uint64_t Length(uint32_t slot) const {
    return slot == kLeadInSlot ? kLeadIn : slots_[slot].length;
  }
  uint64_t NewLength(uint32_t slot) const {
    return slot == kLeadInSlot ? kLeadIn : slots_[slot].new_length;
  }
  uint64_t End(uint32_t slot) const { return Offset(slot) + Length(slot); }
  bool SamePlace(uint32_t a, uint32_t b) const {
    return Offset(a) == Offset(b) && Length(a) == Length(b);
  }

  // Whether the run stays as it is: no length changed, and where tracks
  // share bytes their new audio agrees. The bytes that a track shares with
  // those before it all lie in the one of them that reaches furthest.
  bool Kept() const {
    for (uint32_t m : members_) {
      if (NewLength(m) != Length(m)) return false;
    }
    uint32_t cover = members_[0];
    for (size_t k = 1; k < members_.size(); ++k) {
      const uint32_t m = members_[k];
      const uint64_t shared_end = std::min(End(m), End(cover));
      if (Offset(m) < shared_end &&
          !same_(m, 0, cover, Offset(m) - Offset(cover), shared_end - Offset(m))) {
        return false;
      }
      if (End(m) > End(cover)) cover = m;
    }
    return true;
  }

  const std::vector<tslot>& slots_;
  const tsameaudio& same_;
  tlayout& layout_;
  std::vector<uint32_t> members_;  // in the order of their places
  uint64_t start_ = 0, end_ = 0;
};

tlayout Empty(size_t count) {
  tlayout layout;
  layout.offset.assign(count, 0);
  layout.parted.assign(count, tlayout::kNone);
  return layout;
}

// The track that ends first past `last_end`, if any.
void FindTooFar(const std::vector<tslot>& slots, uint64_t last_end, tlayout* layout) {
  for (uint32_t i = 0; i < slots.size(); ++i) {
    const uint64_t end = layout->offset[i] + slots[i].new_length;
    if (end > last_end && (layout->too_far == tlayout::kNone || end < layout->too_far_end)) {
      layout->too_far = i;
      layout->too_far_end = end;
    }
  }
}

}  // namespace

tlayout KeepLayout(const std::vector<tslot>& slots, uint64_t data_size, const tsameaudio& same,
                   uint64_t last_end) {
  tlayout layout = Empty(slots.size());
  std::vector<uint32_t> order(slots.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::tie(slots[a].offset, slots[a].length, a) <
           std::tie(slots[b].offset, slots[b].length, b);
  });
  // The template's bytes from `from` to `to`, between runs or after the
  // last: carried over where its data file holds them, else zero bytes.
  uint64_t at = 0;
  const auto carry = [&](uint64_t from, uint64_t to) {
    const uint64_t held = from < data_size ? std::min(to, data_size) - from : 0;
    if (held > 0) layout.carried.push_back({from, at, held});
    layout.zeroed += (to - from) - held;
    at += to - from;
  };
  tcluster run(slots, same, &layout);
  run.Start(kLeadInSlot);
  for (uint32_t slot : order) {
    if (run.Takes(slot)) {
      run.Add(slot);
      continue;
    }
    at += run.Place(at);
    carry(run.end(), slots[slot].offset);
    run.Start(slot);
  }
  at += run.Place(at);
  // What follows the furthest track end is kept; it has no place to lose.
  if (data_size > run.end()) carry(run.end(), data_size);
  layout.end = at;
  FindTooFar(slots, last_end, &layout);
  return layout;
}

tlayout PackedLayout(const std::vector<tslot>& slots, uint64_t align, uint64_t last_end) {
  tlayout layout = Empty(slots.size());
  uint64_t at = kLeadIn;
  for (size_t i = 0; i < slots.size(); ++i) {
    at = (at + align - 1) / align * align;
    layout.offset[i] = at;
    at += slots[i].new_length;
  }
  layout.end = at;
  FindTooFar(slots, last_end, &layout);
  return layout;
}

}  // namespace orvelune
