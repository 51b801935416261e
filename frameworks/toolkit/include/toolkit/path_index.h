// PathIndex: the pool's fast lookup of an open handle by its path. An
// open-addressing table of pointers to the entries of the pool's map, keyed
// by a cheap hash of the path. The map keeps ownership and its own order,
// which the pool's decisions follow; the index only answers "which entry has
// this path", without the map's string hash and bucket walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace toolkit {

// Mixes the path a word at a time; paths are short, so the tail is read as
// one overlapping word when there are eight bytes or more.
inline uint64_t path_index_hash(std::string_view path) {
  const char* p = path.data();
  size_t n = path.size();
  uint64_t h = n * 0x9E3779B97F4A7C15ULL;
  auto mix = [&h](uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  };
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      mix(word);
    }
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    mix(word);
  } else {
    uint64_t word = 0;
    for (size_t i = 0; i < n; ++i) word |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    mix(word);
  }
  h *= 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

// Entry is the map's value type, std::pair<const std::string, Handle>.
template <typename Entry>
class PathIndex {
 public:
  // `hash` is path_index_hash(path): a caller that inserts after a miss
  // computes it once.
  Entry* find(std::string_view path, uint64_t h) const {
    if (size_ == 0) return nullptr;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.entry == nullptr) return nullptr;
      if (slot.hash == h && std::string_view(slot.entry->first) == path) return slot.entry;
    }
  }

  // Room for one more entry, so that the insert after it cannot fail. May
  // throw std::bad_alloc; the index is unchanged then.
  void reserve_one() {
    if ((size_ + 1) * 2 <= slots_.size()) return;
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry != nullptr) place(slot);
    }
  }

  // After reserve_one; `hash` is path_index_hash(entry->first).
  void insert(Entry* entry, uint64_t hash) {
    place(Slot{hash, entry});
    ++size_;
  }

  // Forgets the entry (by address) if the index holds it. Linear probing
  // without tombstones: the slots after the gap move back into it while
  // their home allows.
  void erase(const Entry* entry) {
    if (size_ == 0) return;
    size_t gap = path_index_hash(entry->first) & mask_;
    while (slots_[gap].entry != entry) {
      if (slots_[gap].entry == nullptr) return;
      gap = (gap + 1) & mask_;
    }
    for (size_t next = (gap + 1) & mask_; slots_[next].entry != nullptr; next = (next + 1) & mask_) {
      const size_t home = slots_[next].hash & mask_;
      // The entry at `next` may fill the gap unless its home lies cyclically
      // in (gap, next].
      const bool home_after_gap = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
      if (home_after_gap) continue;
      slots_[gap] = slots_[next];
      gap = next;
    }
    slots_[gap] = Slot{};
    --size_;
  }

  void clear() {
    slots_.clear();
    mask_ = 0;
    size_ = 0;
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    Entry* entry = nullptr;
  };

  void place(const Slot& slot) {
    size_t i = slot.hash & mask_;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask_;
    slots_[i] = slot;
  }

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace toolkit
