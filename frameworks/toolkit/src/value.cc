/*
 * Holds the copying, comparison and cleanup of a tagged JSON-like value, and the object type that
 * keeps its entries in insertion order. Map stores entries in a vector and, above a size
 * threshold, adds an open-addressed hash table of positions into it. The table is only a cache:
 * lookups build it when it is missing, and changes that move entries drop it. Value keeps strings,
 * arrays and maps in a union, so kind_ must match the member that is alive.
 */
#include "toolkit/value.h"

#include <cstring>

namespace toolkit {

namespace {

// Objects up to this many keys are searched linearly: cheaper than hashing
// for the small objects that make up most rows.
constexpr size_t kIndexThreshold = 24;

// The length goes into the seed because the last bytes are padded with zeros: without it, "a" and
// "a\0" would hash alike.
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
  h ^= h >> 32;
  h *= 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

}  // namespace

// The index is not copied; the first lookup in a large copy builds it.
Map::Map(const Map& other) : entries_(other.entries_) {}
Map& Map::operator=(const Map& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
  }
  return *this;
}

void Map::clear() {
  entries_.clear();
  index_.reset();
}

// Slots hold position + 1, so 0 can mean empty. The capacity is a power of two, which lets the
// mask replace a modulo, and at least twice the entry count, so probing always meets an empty
// slot. 25 entries get 64 slots, 33 get 128.
void Map::rebuild_index() const {
  size_t cap = 64;
  while (cap < entries_.size() * 2) cap <<= 1;
  if (!index_) index_ = std::make_unique<Index>();
  index_->slots.assign(cap, 0);
  index_->mask = cap - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t s = hash_key(entries_[i].first) & index_->mask;
    while (index_->slots[s] != 0) s = (s + 1) & index_->mask;
    index_->slots[s] = static_cast<uint32_t>(i + 1);
  }
}

// Must run after the entry is appended, since a rebuild walks the whole vector and picks up the
// new entry itself.
void Map::index_add(size_t position) const {
  if (!index_) {
    if (entries_.size() > kIndexThreshold) rebuild_index();
    return;
  }
  if (entries_.size() * 2 > index_->slots.size()) {
    rebuild_index();
    return;
  }
  size_t s = hash_key(entries_[position].first) & index_->mask;
  while (index_->slots[s] != 0) s = (s + 1) & index_->mask;
  index_->slots[s] = static_cast<uint32_t>(position + 1);
}

ptrdiff_t Map::find_index(std::string_view key) const {
  if (!index_) {
    if (entries_.size() <= kIndexThreshold) {
      for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return static_cast<ptrdiff_t>(i);
      return -1;
    }
    // Reached from const lookups as well, so a read of a large map without an index writes index_.
    rebuild_index();
  }
  size_t s = hash_key(key) & index_->mask;
  for (;;) {
    uint32_t slot = index_->slots[s];
    // An empty slot ends the probe chain. This works because single slots are never cleared; erase
    // rebuilds the table instead.
    if (slot == 0) return -1;
    if (entries_[slot - 1].first == key) return static_cast<ptrdiff_t>(slot - 1);
    s = (s + 1) & index_->mask;
  }
}

const Value* Map::find(std::string_view key) const {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

Value* Map::find(std::string_view key) {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

// An existing key keeps its position and gets the new value. The returned reference lasts only
// until the entries vector moves its elements.
Value& Map::insert(std::string key, Value value) {
  ptrdiff_t i = find_index(key);
  if (i >= 0) {
    Value& slot = entries_[static_cast<size_t>(i)].second;
    slot = std::move(value);
    return slot;
  }
  return insert_new(std::move(key), std::move(value));
}

// Skips the duplicate check: the caller must guarantee that the keys differ.
Map Map::from_distinct(std::vector<Entry> entries) {
  Map map;
  map.entries_ = std::move(entries);
  if (map.entries_.size() > kIndexThreshold) map.rebuild_index();
  return map;
}

// The key must not be present yet, as no lookup is made here.
Value& Map::insert_new(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  index_add(entries_.size() - 1);
  return entries_.back().second;
}

bool Map::erase(std::string_view key) {
  ptrdiff_t i = find_index(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  // Every later entry has moved down by one, so the stored positions are stale.
  index_.reset();
  if (entries_.size() > kIndexThreshold) rebuild_index();
  return true;
}

// Order doesn't matter: with equal sizes and distinct keys, finding each entry in the other map is
// enough.
bool Map::operator==(const Map& other) const {
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const Value* theirs = other.find(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

// Constructs into raw union storage, so this value must not hold a live string, array or map;
// release() comes first.
void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::kString:
      new (&u_.s) std::string(other.u_.s);
      break;
    case Kind::kArray:
      new (&u_.a) Array(other.u_.a);
      break;
    case Kind::kObject:
      new (&u_.m) Map(other.u_.m);
      break;
    default:
      copy_scalar(other);
      break;
  }
  kind_ = other.kind_;  // set last: a copy that throws leaves this null
}

// `other` may sit inside this value's own array or map, where release() would destroy it before it
// was moved.
void Value::replace_container(Value& other) noexcept {
  if (this == &other) return;
  Value taken(std::move(other));  // out of this value before it is released
  release();
  move_from(taken);
}

void Value::release() noexcept {
  switch (kind_) {
    case Kind::kString:
      u_.s.~basic_string();
      break;
    case Kind::kArray:
      u_.a.~Array();
      break;
    case Kind::kObject:
      u_.m.~Map();
      break;
    default:
      break;
  }
  // Marks the union as empty, so a second release does nothing.
  kind_ = Kind::kNull;
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::kUInt:
      return static_cast<double>(as_u64());
    case Kind::kInt:
      return static_cast<double>(as_i64());
    case Kind::kDouble:
      return as_double();
    default:
      return 0.0;
  }
}

bool Value::operator==(const Value& other) const {
  Kind a = kind(), b = other.kind();
  // Integers compare by value across signedness. The sign test comes first because -1 cast to
  // unsigned would equal the largest uint64_t.
  if (a == Kind::kUInt && b == Kind::kInt) return other.as_i64() >= 0 && as_u64() == static_cast<uint64_t>(other.as_i64());
  if (a == Kind::kInt && b == Kind::kUInt) return other == *this;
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
    case Kind::kDouble: {
      // Bitwise for doubles so that -0.0 and 0.0 stay apart.
      double x = as_double(), y = other.as_double();
      // A NaN therefore equals another NaN with the same bits.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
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
