// SlotMemory: the zeroed array of 64-bit slots behind a HashSet, able to
// grow without holding a second copy. Small arrays live on the heap; large
// ones are mappings of their own that grow by moving their pages (mremap),
// so the old and the new array never occupy memory side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sumspool {

class SlotMemory {
 public:
  SlotMemory() = default;
  SlotMemory(SlotMemory&& other) noexcept;
  SlotMemory& operator=(SlotMemory&& other) noexcept;
  SlotMemory(const SlotMemory&) = delete;
  SlotMemory& operator=(const SlotMemory&) = delete;
  ~SlotMemory();

  uint64_t* data() const { return data_; }
  // Usable slots: at least what was asked for; a mapping's last page is
  // used whole.
  size_t slots() const { return slots_; }
  size_t bytes() const { return slots_ * sizeof(uint64_t); }

  // Makes room for at least `min_slots`, keeping the slots held so far;
  // the new slots are zero. Throws std::bad_alloc when memory runs out.
  void grow(size_t min_slots);

 private:
  void release();

  uint64_t* data_ = nullptr;
  size_t slots_ = 0;
  size_t mapped_bytes_ = 0;  // 0: the array is on the heap
};

}  // namespace sumspool
