/*
 * Keeps the elements of arrays and maps in one heap block per container, with size and capacity at
 * its front and a null pointer for a container without a block. Growing or shrinking allocates a
 * new block and moves the elements by their bytes, so pointers and references into the old one end
 * there. A map may also carry a pool of long key texts behind its entries, and a hash index held
 * outside the block and built on demand. Copying, comparing and releasing recurse between values
 * and the containers they hold.
 */
#include "toolkit/value.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace toolkit {

namespace value_internal {

void* allocate(size_t bytes) { return ::operator new(bytes); }

// The new block is obtained before the old one is touched, so a failed allocation leaves the
// caller's block intact. Contents move as raw bytes, with no constructors or destructors run.
void* reallocate(void* block, size_t kept_bytes, size_t bytes) {
  void* moved = ::operator new(bytes);
  if (block != nullptr) {
    std::memcpy(moved, block, kept_bytes < bytes ? kept_bytes : bytes);
    ::operator delete(block);
  }
  return moved;
}

void release(void* block) noexcept { ::operator delete(block); }

// Allocates before writing to raw, so a throw leaves raw as it was. It does not free a block that
// raw already refers to.
void set_heap_text(unsigned char* raw, const char* p, size_t n) {
  auto* block = static_cast<HeapText*>(allocate(sizeof(HeapText) + n));
  block->size = n;
  std::memcpy(block->data(), p, n);
  std::memcpy(raw, &block, sizeof block);
  raw[kTextAux] = kOnHeap;
}

}  // namespace value_internal

namespace {

// Container sizes are held in 32 bits; beyond that (tens of gigabytes of
// values) the container fails as an allocation would.
uint32_t checked_count(size_t n) {
  // 4294967295 still passes; 4294967296 throws instead of wrapping to 0.
  if (n > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  return static_cast<uint32_t>(n);
}

// Values hold no pointer into themselves: a run of them moves by its
// bytes. The source is left zero, which is null.
void relocate(Value* to, Value* from, size_t n) {
  std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(Value));
  // Without this, both runs would own the same blocks and destroying the source would free what
  // has moved. The two runs must not overlap.
  std::memset(static_cast<void*>(from), 0, n * sizeof(Value));
}

}  // namespace

// ---- Array

Array::Array(std::initializer_list<Value> items) {
  Array built;  // released, with what it holds, when a copy throws
  built.reserve(items.size());
  // The elements of an initializer list are const, so they are copied, not moved.
  for (const Value& v : items) built.emplace_back(v);
  std::swap(rep_, built.rep_);
}

Array::Array(const Array& other) {
  const size_t n = other.size();
  if (n == 0) return;
  Array copy;  // released, with what it holds, when a copy throws
  copy.set_capacity(n);
  for (size_t i = 0; i < n; ++i) {
    new (copy.items() + i) Value(other.items()[i]);
    // Counted one at a time, so that if the next copy throws, just the values already built are
    // destroyed.
    ++copy.rep_->size;
  }
  std::swap(rep_, copy.rep_);
}

Array Array::take(Value* from, size_t n) {
  Array array;
  if (n == 0) return array;
  // May throw, and so comes before relocate: until then the caller's values are untouched.
  array.set_capacity(n);
  relocate(array.items(), from, n);
  array.rep_->size = static_cast<uint32_t>(n);
  return array;
}

// The capacity must be at least the current size. That is not checked here; a smaller one would
// cut off values that the size still counts.
void Array::set_capacity(size_t capacity) {
  const uint32_t cap = checked_count(capacity);
  const uint32_t size = rep_ == nullptr ? 0 : rep_->size;
  rep_ = static_cast<Rep*>(
      value_internal::reallocate(rep_, sizeof(Rep) + size_t{size} * sizeof(Value), sizeof(Rep) + size_t{cap} * sizeof(Value)));
  // Written again because a first block starts uninitialised, with no old header copied into it.
  rep_->size = size;
  rep_->capacity = cap;
}

void Array::reserve(size_t n) {
  if (n > capacity()) set_capacity(n);
}

void Array::shrink_to_fit() {
  if (rep_ == nullptr || rep_->size == rep_->capacity) return;
  if (rep_->size == 0) {
    destroy();
    return;
  }
  set_capacity(rep_->size);
}

void Array::grow() {
  const size_t cap = capacity();
  // Capacities run 4, 8, 16 and so on, so appending costs constant time per value on average.
  set_capacity(cap < 4 ? 4 : cap * 2);
}

// Keeps the block and its capacity for reuse, where destroy gives them back.
void Array::clear() {
  if (rep_ == nullptr) return;
  for (Value& v : *this) v.~Value();
  rep_->size = 0;
}

// The array must not be empty: there is no check, and size 0 would wrap the position.
void Array::pop_back() {
  items()[rep_->size - 1].~Value();
  --rep_->size;
}

void Array::destroy() noexcept {
  for (Value& v : *this) v.~Value();
  value_internal::release(rep_);
  rep_ = nullptr;
}

bool Array::operator==(const Array& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i)
    if (!(items()[i] == other.items()[i])) return false;
  return true;
}

// ---- Map

uint64_t MapKey::word_for(std::string_view text) {
  if (text.size() <= kMaxInline) return inline_word(text);
  auto* block = static_cast<KeyText*>(value_internal::allocate(sizeof(KeyText) + text.size()));
  block->size = checked_count(text.size());
  std::memcpy(block + 1, text.data(), text.size());
  // The address and the ownership mark share one word; release masks the mark off to get the
  // address back.
  return reinterpret_cast<uint64_t>(block) | kOwned;
}

MapKey::MapKey(std::string_view text) : word_(word_for(text)) {}

// For keys with a block of their own. The address in a pooled key points inside the map's block
// and must not be freed by itself.
void MapKey::release() noexcept { value_internal::release(reinterpret_cast<void*>(word_ & ~kOwned)); }

namespace {

// Objects up to this many keys are searched linearly: cheaper than hashing
// for the small objects that make up most rows.
constexpr size_t kIndexThreshold = 24;

uint64_t hash_key(std::string_view key) {
  // FNV-1a over 8-byte words, then a final mix; keys are short.
  uint64_t h = 0xcbf29ce484222325ULL ^ key.size();
  const char* p = key.data();
  size_t n = key.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x100000001b3ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  h = (h ^ tail) * 0x100000001b3ULL;
  // The index takes its slot from the low bits, so the high bits are folded down into them.
  h ^= h >> 32;
  h *= 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

// The bytes of a map block's header (size and capacity), entries and index
// slot.
size_t entries_bytes(size_t capacity) {
  // Capacity 24 has no index slot and 25 has one. The other tests against kIndexThreshold must
  // agree with this, or the slot would overlap the pool.
  return 2 * sizeof(uint32_t) + capacity * sizeof(Map::Entry) + (capacity > kIndexThreshold ? sizeof(void*) : 0);
}

}  // namespace

// Open addressing over positions in the entries (stored +1, 0 = empty slot).
struct Map::Index {
  // Holding positions rather than addresses lets the index outlive a move of the block.
  std::vector<uint32_t> slots;
  size_t mask = 0;
};

Map::Index*& Map::index() const {
  // Only blocks above the linear-search size have the slot.
  return *reinterpret_cast<Index**>(entries() + rep_->capacity);
}

// The pool's place depends on the capacity, so it cannot be found again once the capacity has
// changed.
char* Map::pool() const { return reinterpret_cast<char*>(rep_) + entries_bytes(rep_->capacity); }

size_t Map::pooled_bytes(std::string_view text) {
  if (text.size() <= MapKey::kMaxInline) return 0;
  // KeyTexts stay 4-aligned, so that the low bit of their address is free.
  return (sizeof(MapKey::KeyText) + text.size() + 3) & ~size_t{3};
}

MapKey Map::pooled_key(std::string_view text, char*& pool) {
  MapKey key;
  if (text.size() <= MapKey::kMaxInline) {
    key.word_ = MapKey::inline_word(text);
    return key;
  }
  auto* block = reinterpret_cast<MapKey::KeyText*>(pool);
  block->size = static_cast<uint32_t>(text.size());
  std::memcpy(block + 1, text.data(), text.size());
  // Stored without kOwned, since the text belongs to the map's block and goes with it.
  key.word_ = reinterpret_cast<uint64_t>(block);
  pool += pooled_bytes(text);
  return key;
}

// For a map that has no block yet: rep_ is overwritten without being released.
void Map::allocate_whole(size_t n, size_t pool_bytes) {
  const uint32_t cap = checked_count(n);
  rep_ = static_cast<Rep*>(value_internal::allocate(entries_bytes(cap) + pool_bytes));
  rep_->size = 0;
  rep_->capacity = cap;
  if (cap > kIndexThreshold) index() = nullptr;
}

// The capacity must not be below the current size. The new block has no pool, and the index slot
// sits behind the last entry of the capacity, so both are dealt with before the move.
void Map::set_capacity(size_t capacity) {
  const uint32_t cap = checked_count(capacity);
  Index* kept = nullptr;
  uint32_t size = 0;
  if (rep_ != nullptr) {
    size = rep_->size;
    // Pooled texts do not survive the move: each key takes its own first.
    for (Entry& e : *this)
      if (e.first.is_pooled()) e.first.word_ = MapKey::word_for(e.first.view());
    if (rep_->capacity > kIndexThreshold) kept = index();
  }
  const bool has_slot = cap > kIndexThreshold;
  if (kept != nullptr && !has_slot) {
    delete kept;
    kept = nullptr;
  }
  // Covers the header and the entries in use, leaving out spare entries, the index slot and the
  // pool.
  const size_t kept_bytes =
      rep_ == nullptr ? 0 : static_cast<size_t>(reinterpret_cast<char*>(entries() + size) - reinterpret_cast<char*>(rep_));
  rep_ = static_cast<Rep*>(value_internal::reallocate(rep_, kept_bytes, entries_bytes(cap)));
  rep_->size = size;
  rep_->capacity = cap;
  if (has_slot) index() = kept;
}

Map::Map(const Map& other) {
  const size_t n = other.size();
  if (n == 0) return;
  size_t pool_bytes = 0;
  for (const Entry& e : other) pool_bytes += pooled_bytes(e.first);
  Map copy;  // released, with what it holds, when a copy throws
  // The capacity is exactly n, so the first new key added to a copy moves the block and gives each
  // pooled key an allocation of its own.
  copy.allocate_whole(n, pool_bytes);
  char* pool = copy.pool();
  for (const Entry& e : other) {
    new (copy.entries() + copy.rep_->size) Entry{pooled_key(e.first, pool), e.second};
    ++copy.rep_->size;
  }
  std::swap(rep_, copy.rep_);
}

// Copies the key texts and moves the values out of members. Repeated keys are not looked for: both
// entries stay, and find_index returns the earlier one.
Map Map::take(Member* members, size_t n) {
  Map map;
  if (n == 0) return map;
  size_t pool_bytes = 0;
  for (size_t i = 0; i < n; ++i) pool_bytes += pooled_bytes(members[i].key);
  map.allocate_whole(n, pool_bytes);
  char* pool = map.pool();
  Entry* e = map.entries();
  for (size_t i = 0; i < n; ++i) new (e + i) Entry{pooled_key(members[i].key, pool), std::move(members[i].value)};
  map.rep_->size = static_cast<uint32_t>(n);
  return map;
}

void Map::reserve(size_t n) {
  if (rep_ == nullptr || n > rep_->capacity) set_capacity(n);
}

void Map::shrink_to_fit() {
  if (rep_ == nullptr || rep_->size == rep_->capacity) return;
  if (rep_->size == 0) {
    destroy();
    return;
  }
  set_capacity(rep_->size);
}

// Needed whenever positions change. The next lookup among more than kIndexThreshold entries builds
// the index anew.
void Map::drop_index() const {
  if (rep_ == nullptr || rep_->capacity <= kIndexThreshold) return;
  delete index();
  index() = nullptr;
}

void Map::clear() {
  if (rep_ == nullptr) return;
  for (Entry& e : *this) e.~Entry();
  rep_->size = 0;
  drop_index();
}

void Map::destroy() noexcept {
  for (Entry& e : *this) e.~Entry();
  // Has to come before the release, because the pointer to the index lies in the block.
  drop_index();
  value_internal::release(rep_);
  rep_ = nullptr;
}

void Map::rebuild_index() const {
  // The table is a power of two, so mask can stand in for a modulo, and at least twice the size,
  // so probing always meets an empty slot. 25 to 32 entries get 64 slots, 33 get 128.
  size_t cap = 64;
  while (cap < size() * 2) cap <<= 1;
  Index*& slot = index();
  if (slot == nullptr) slot = new Index();
  slot->slots.assign(cap, 0);
  slot->mask = cap - 1;
  for (size_t i = 0; i < size(); ++i) {
    size_t s = hash_key(entries()[i].first) & slot->mask;
    while (slot->slots[s] != 0) s = (s + 1) & slot->mask;
    slot->slots[s] = static_cast<uint32_t>(i + 1);
  }
}

// Expects the entry to be counted in size() already. The 33rd entry makes 66 exceed 64 slots and
// causes a rebuild, which includes the new entry.
void Map::index_add(size_t position) const {
  if (size() <= kIndexThreshold) return;
  Index* idx = index();
  if (idx == nullptr || size() * 2 > idx->slots.size()) {
    rebuild_index();
    return;
  }
  size_t s = hash_key(entries()[position].first) & idx->mask;
  while (idx->slots[s] != 0) s = (s + 1) & idx->mask;
  idx->slots[s] = static_cast<uint32_t>(position + 1);
}

ptrdiff_t Map::find_index(std::string_view key) const {
  const size_t n = size();
  if (n <= kIndexThreshold) {
    const Entry* e = entries();
    if (key.size() <= MapKey::kMaxInline) {
      // Short keys are all inline, with their unused bytes zero.
      const uint64_t word = MapKey::inline_word(key);
      // One integer comparison per entry settles both length and text.
      for (size_t i = 0; i < n; ++i)
        if (e[i].first.word_ == word) return static_cast<ptrdiff_t>(i);
      return -1;
    }
    for (size_t i = 0; i < n; ++i)
      if (!e[i].first.is_inline() && e[i].first.view() == key) return static_cast<ptrdiff_t>(i);
    return -1;
  }
  // Even a const lookup can therefore allocate and write to the block.
  if (index() == nullptr) rebuild_index();
  const Index& idx = *index();
  size_t s = hash_key(key) & idx.mask;
  for (;;) {
    uint32_t slot = idx.slots[s];
    // An empty slot ends the probe run. This holds because entries are never taken out of the
    // table singly; erase drops it whole.
    if (slot == 0) return -1;
    if (entries()[slot - 1].first == key) return static_cast<ptrdiff_t>(slot - 1);
    s = (s + 1) & idx.mask;
  }
}

const Value* Map::find(std::string_view key) const {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &entries()[static_cast<size_t>(i)].second;
}

Value* Map::find(std::string_view key) {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &entries()[static_cast<size_t>(i)].second;
}

Value& Map::insert(std::string_view key, Value value) {
  ptrdiff_t i = find_index(key);
  if (i >= 0) {
    Value& slot = entries()[static_cast<size_t>(i)].second;
    // A replaced value keeps its entry's place in the order.
    slot = std::move(value);
    return slot;
  }
  return insert_new(key, std::move(value));
}

// The key must not be present yet; insert checks that first. The returned reference lasts until
// the block moves or an erase shifts the entries.
Value& Map::insert_new(std::string_view key, Value value) {
  MapKey owned(key);  // before the block moves: `key` may lie in it
  const size_t n = size();
  if (rep_ == nullptr || n == rep_->capacity) set_capacity(n < 4 ? 4 : n * 2);
  Entry* e = new (entries() + n) Entry{std::move(owned), std::move(value)};
  ++rep_->size;
  index_add(n);
  return e->second;
}

bool Map::erase(std::string_view key) {
  ptrdiff_t i = find_index(key);
  if (i < 0) return false;
  Entry* e = entries();
  const size_t n = size();
  const size_t at = static_cast<size_t>(i);
  e[at].~Entry();
  // The entries after it move down by their bytes; pooled texts stay put.
  std::memmove(static_cast<void*>(e + at), static_cast<const void*>(e + at + 1), (n - at - 1) * sizeof(Entry));
  // The last entry's old bytes remain behind the new end and must not be destroyed, since that
  // entry now lives one place lower. Erasing position 2 of 5 moves two entries.
  --rep_->size;
  drop_index();
  return true;
}

bool Map::operator==(const Map& other) const {
  if (size() != other.size()) return false;
  for (const auto& [key, value] : *this) {
    // Looked up by key, so the order of entries does not matter, unlike in arrays.
    const Value* theirs = other.find(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

// ---- Value

void Value::copy_from(const Value& other) {
  switch (other.kind()) {
    case Kind::kString: {
      // The second eight bytes are taken as they are, while the first eight get a pointer to a new
      // block. Copying that pointer too would have two values release one block.
      std::memcpy(raw_ + 8, other.raw_ + 8, 8);
      const std::string_view text = other.as_string();
      value_internal::set_heap_text(raw_, text.data(), text.size());
      break;
    }
    case Kind::kArray:
      std::memcpy(raw_ + 8, other.raw_ + 8, 8);
      new (raw_) Array(other.as_array());
      break;
    case Kind::kObject:
      std::memcpy(raw_ + 8, other.raw_ + 8, 8);
      new (raw_) Map(other.as_object());
      break;
    default:
      std::memcpy(raw_, other.raw_, sizeof raw_);
      break;
  }
}

// The bytes are not reset to null here, so the caller must overwrite them before the value is used
// again.
void Value::release() noexcept {
  switch (kind()) {
    case Kind::kString:
      value_internal::free_text(raw_);
      break;
    case Kind::kArray:
      as_array().~Array();
      break;
    case Kind::kObject:
      as_object().~Map();
      break;
    default:
      break;
  }
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::kUInt:
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(as_u64());
    case Kind::kInt:
      return static_cast<double>(as_i64());
    case Kind::kDouble:
      return as_double();
    default:
      // Other kinds give the same result as a real zero; check kind() where that matters.
      return 0.0;
  }
}

bool Value::operator==(const Value& other) const {
  Kind a = kind(), b = other.kind();
  // The sign is tested before the cast, otherwise -1 would equal 18446744073709551615.
  if (a == Kind::kUInt && b == Kind::kInt) return other.as_i64() >= 0 && as_u64() == static_cast<uint64_t>(other.as_i64());
  if (a == Kind::kInt && b == Kind::kUInt) return other == *this;
  // An integer and a double are unequal even when they stand for the same number, such as 1 and
  // 1.0.
  if (a != b) return false;
  switch (a) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return as_bool() == other.as_bool();
    case Kind::kUInt:
      return as_u64() == other.as_u64();
    case Kind::kInt:
      return as_i64() == other.as_i64();
    // A NaN therefore equals another with the same bits.
    case Kind::kDouble:
      // Bitwise for doubles so that -0.0 and 0.0 stay apart.
      return word() == other.word();
    case Kind::kString:
      return as_string() == other.as_string();
    case Kind::kArray:
      return as_array() == other.as_array();
    case Kind::kObject:
      return as_object() == other.as_object();
  }
  return false;
}

}  // namespace toolkit
