// Value: one JSON value as every setting, envelope, record and row is held.
// Numbers keep the kind the JSON reader gave them (unsigned, negative signed,
// or finite double); objects (Map) keep their keys in insertion order. A
// Value is 16 bytes: a kind byte beside an 8-byte payload, texts of up to 14
// bytes inline, longer texts, arrays and objects behind one pointer; a map
// entry is 24 (its key is 8 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace toolkit {

class Value;

namespace value_internal {

// The 16 bytes of a string Value: up to kInlineText
// bytes stand inline with their count in byte kTextAux; a longer text lives
// in a HeapText block whose address is in bytes 0..7, and byte kTextAux
// holds kOnHeap. Arrays and objects mark their byte kTextAux kOnHeap too, so
// that one test tells whether a value owns a block.
inline constexpr size_t kInlineText = 14;
inline constexpr size_t kTextAux = 14;
inline constexpr unsigned char kOnHeap = 0xFF;

struct HeapText {
  size_t size;
  // The bytes follow the header.
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

// Every block a Value owns comes from here, and so from operator new: a
// process that replaces operator new (a test's allocation budget) sees them
// all. reallocate keeps the first `kept_bytes` of the block; what a block
// holds has no pointer into itself, so it moves by its bytes.
void* allocate(size_t bytes);
void* reallocate(void* block, size_t kept_bytes, size_t bytes);
void release(void* block) noexcept;

// A heap text for n > kInlineText bytes; out of line, as it allocates.
void set_heap_text(unsigned char* raw, const char* p, size_t n);

// Writes the text [p, p + n) into zeroed 16 bytes at `raw`.
inline void set_text(unsigned char* raw, const char* p, size_t n) {
  if (n > kInlineText) {
    set_heap_text(raw, p, n);
    return;
  }
  // Whole words that overlap: no call for a short text.
  if (n >= 8) {
    std::memcpy(raw, p, 8);
    std::memcpy(raw + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(raw, p, 4);
    std::memcpy(raw + n - 4, p + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) raw[i] = static_cast<unsigned char>(p[i]);
  }
  raw[kTextAux] = static_cast<unsigned char>(n);
}

inline HeapText* heap_text(const unsigned char* raw) {
  HeapText* block;
  std::memcpy(&block, raw, sizeof block);
  return block;
}

inline std::string_view text_view(const unsigned char* raw) {
  if (raw[kTextAux] != kOnHeap) return std::string_view(reinterpret_cast<const char*>(raw), raw[kTextAux]);
  HeapText* block = heap_text(raw);
  return std::string_view(block->data(), block->size);
}

inline void free_text(unsigned char* raw) {
  if (raw[kTextAux] == kOnHeap) release(heap_text(raw));
}

}  // namespace value_internal

// A map key in 8 bytes: a text of up to 7 bytes inline (the top byte is
// 0x80 plus its length), else the address of a KeyText. A key owns its
// KeyText (the address's low bit set) unless the text lies in its map's own
// block, which a map built whole (a parsed object, a copy) keeps its long
// keys in, to spare an allocation per key.
class MapKey {
 public:
  MapKey() noexcept : word_(kInline) {}
  explicit MapKey(std::string_view text);
  MapKey(const MapKey& other) : word_(other.is_inline() ? other.word_ : word_for(other.view())) {}
  // A key whose text lies in its map's block gets a text of its own.
  MapKey(MapKey&& other) : word_(other.word_) {
    if (other.is_pooled())
      word_ = word_for(other.view());
    else
      other.word_ = kInline;
  }
  MapKey& operator=(const MapKey& other) {
    if (this != &other) *this = MapKey(other);
    return *this;
  }
  MapKey& operator=(MapKey&& other) {
    MapKey taken(std::move(other));
    std::swap(word_, taken.word_);
    return *this;
  }
  ~MapKey() {
    if (!is_inline() && (word_ & kOwned) != 0) release();
  }

  std::string_view view() const {
    if (is_inline()) return std::string_view(reinterpret_cast<const char*>(&word_), (word_ >> 56) & 0x7F);
    const auto* text = reinterpret_cast<const KeyText*>(word_ & ~kOwned);
    return std::string_view(text->data(), text->size);
  }
  operator std::string_view() const { return view(); }  // NOLINT: a key is a text
  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  const char* data() const { return view().data(); }
  // The bytes of a key of at most 7 bytes in one word (the first byte
  // lowest, zero beyond the key), for writers that copy it whole; false for
  // a longer key.
  bool short_bytes(uint64_t& word, size_t& size) const {
    if (!is_inline()) return false;
    size = (word_ >> 56) & 0x7F;
    word = word_ & ~(uint64_t{0xFF} << 56);
    return true;
  }

  friend bool operator==(const MapKey& a, const MapKey& b) { return a.view() == b.view(); }
  friend bool operator==(const MapKey& a, std::string_view b) { return a.view() == b; }

 private:
  friend class Map;
  struct KeyText {
    uint32_t size;
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  };
  static constexpr uint64_t kInline = uint64_t{0x80} << 56;
  static constexpr uint64_t kOwned = 1;
  static constexpr size_t kMaxInline = 7;

  // The word of an inline key for `text` (at most kMaxInline bytes), unused
  // bytes zero: equal keys have equal words.
  static uint64_t inline_word(std::string_view text) {
    uint64_t word = 0;
    if (!text.empty()) std::memcpy(&word, text.data(), text.size());
    return word | kInline | (uint64_t{text.size()} << 56);
  }
  // The word of `text`: inline, or a KeyText of the key's own.
  static uint64_t word_for(std::string_view text);
  bool is_inline() const { return (word_ >> 63) != 0; }
  bool is_pooled() const { return !is_inline() && (word_ & kOwned) == 0; }
  void release() noexcept;

  uint64_t word_;
};

// A sequence of values in one heap block (none while empty). Values hold no
// pointer into themselves, so the block grows by realloc.
class Array {
 public:
  using value_type = Value;
  using iterator = Value*;
  using const_iterator = const Value*;

  Array() noexcept = default;
  Array(std::initializer_list<Value> items);
  Array(const Array& other);
  Array(Array&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  // Copy or move: `other` may live inside this array.
  Array& operator=(Array other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~Array() {
    if (rep_ != nullptr) destroy();
  }

  // For the JSON reader: an array of exactly the `n` values at `items`,
  // which are moved in by their bytes and left null.
  static Array take(Value* items, size_t n);

  size_t size() const { return rep_ == nullptr ? 0 : rep_->size; }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return rep_ == nullptr ? 0 : rep_->capacity; }
  void reserve(size_t n);
  void shrink_to_fit();
  void clear();

  Value* data() { return items(); }
  const Value* data() const { return items(); }
  // These inline bodies follow Value's definition: they need it complete.
  Value& operator[](size_t i);
  const Value& operator[](size_t i) const;
  Value& front();
  Value& back();
  const Value& back() const;
  iterator begin() { return items(); }
  iterator end();
  const_iterator begin() const { return items(); }
  const_iterator end() const;

  // The new value is built before the block grows, so it may be a copy of
  // one of the array's own values.
  template <typename... Args>
  Value& emplace_back(Args&&... args);
  void push_back(const Value& value);
  void push_back(Value&& value);
  void pop_back();

  bool operator==(const Array& other) const;

 private:
  struct Rep {
    uint32_t size;
    uint32_t capacity;
  };
  // The values, or null for an array without a block.
  Value* items() const { return rep_ == nullptr ? nullptr : block_items(); }
  // The same when the array has a block (is not empty).
  Value* block_items() const { return reinterpret_cast<Value*>(rep_ + 1); }
  void set_capacity(size_t capacity);
  void grow();
  void destroy() noexcept;

  Rep* rep_ = nullptr;
};

// An insertion-ordered object in one heap block (none while empty).
// Re-inserting a key replaces its value where the key first stood. Lookups
// are linear for small objects and go through a hash index once an object
// grows past a few dozen keys.
class Map {
 public:
  struct Entry;   // a key and its value, defined below Value
  struct Member;  // a key text and its value, for building a map whole
  using iterator = Entry*;
  using const_iterator = const Entry*;

  Map() noexcept = default;
  Map(const Map& other);
  Map(Map&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  // Copy or move: `other` may live inside this map.
  Map& operator=(Map other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~Map() {
    if (rep_ != nullptr) destroy();
  }

  // For the JSON reader: a map of exactly the `n` members at `members`,
  // whose keys are distinct. The keys are copied (their texts need not
  // outlive the call); the values are moved in by their bytes and left
  // null.
  static Map take(Member* members, size_t n);

  size_t size() const { return rep_ == nullptr ? 0 : rep_->size; }
  bool empty() const { return size() == 0; }
  void reserve(size_t n);
  void shrink_to_fit();
  void clear();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts at the end, or replaces the value of an existing key in place.
  Value& insert(std::string_view key, Value value);
  // Appends without looking for an existing key; the caller knows it is new.
  Value& insert_new(std::string_view key, Value value);
  // Removes a key, keeping the order of the others; false when absent.
  bool erase(std::string_view key);

  iterator begin() { return entries(); }
  iterator end();
  const_iterator begin() const { return entries(); }
  const_iterator end() const;
  const Entry& at(size_t i) const;

  // Same keys with equal values; key order does not matter.
  bool operator==(const Map& other) const;

 private:
  struct Index;
  // The block: this header, `capacity` entries, after them the index's
  // address when the capacity is above the linear-search size, and then
  // the texts of pooled keys.
  struct Rep {
    uint32_t size;
    uint32_t capacity;
  };
  Entry* entries() const { return rep_ == nullptr ? nullptr : reinterpret_cast<Entry*>(rep_ + 1); }
  Index*& index() const;
  ptrdiff_t find_index(std::string_view key) const;
  void index_add(size_t position) const;
  void rebuild_index() const;
  void drop_index() const;
  // A new block for exactly `n` entries and `pool_bytes` of key texts.
  void allocate_whole(size_t n, size_t pool_bytes);
  char* pool() const;
  // The bytes a key of `text` takes in the pool, and the key itself, inline
  // or with its text written at `pool` (which moves past it).
  static size_t pooled_bytes(std::string_view text);
  static MapKey pooled_key(std::string_view text, char*& pool);
  void set_capacity(size_t capacity);
  void destroy() noexcept;

  Rep* rep_ = nullptr;
};

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kUInt, kInt, kDouble, kString, kArray, kObject };

  Value() noexcept { std::memset(raw_, 0, sizeof raw_); }
  Value(std::nullptr_t) noexcept : Value() {}  // NOLINT
  Value(bool b) noexcept : Value() {           // NOLINT
    raw_[0] = b ? 1 : 0;
    set_kind(Kind::kBool);
  }
  // Integers: non-negative values are held unsigned, negative ones signed,
  // the same split the JSON reader makes.
  Value(int v) noexcept : Value(static_cast<long long>(v)) {}   // NOLINT
  Value(long v) noexcept : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long long v) noexcept : Value() {                       // NOLINT
    set_word(static_cast<uint64_t>(v));
    set_kind(v < 0 ? Kind::kInt : Kind::kUInt);
  }
  Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}       // NOLINT
  Value(unsigned long v) noexcept : Value(static_cast<unsigned long long>(v)) {}  // NOLINT
  Value(unsigned long long v) noexcept : Value() {                                // NOLINT
    set_word(v);
    set_kind(Kind::kUInt);
  }
  // A double should be finite (the JSON reader never makes any other); the
  // writer writes NaN and the infinities as null.
  Value(double d) noexcept : Value() {  // NOLINT
    std::memcpy(raw_, &d, sizeof d);
    set_kind(Kind::kDouble);
  }
  Value(std::string_view s) : Value() {  // NOLINT
    value_internal::set_text(raw_, s.data(), s.size());
    set_kind(Kind::kString);
  }
  Value(const std::string& s) : Value(std::string_view(s)) {}  // NOLINT
  Value(const char* s) : Value(std::string_view(s)) {}         // NOLINT
  Value(Array a) noexcept : Value() {                          // NOLINT
    new (raw_) Array(std::move(a));
    raw_[value_internal::kTextAux] = value_internal::kOnHeap;
    set_kind(Kind::kArray);
  }
  Value(Map m) noexcept : Value() {  // NOLINT
    new (raw_) Map(std::move(m));
    raw_[value_internal::kTextAux] = value_internal::kOnHeap;
    set_kind(Kind::kObject);
  }

  Value(const Value& other) {
    if (other.owns_block())
      copy_from(other);
    else
      std::memcpy(raw_, other.raw_, sizeof raw_);
  }
  // A moved-from value is left null.
  Value(Value&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
  }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    // Taken out before this value is released: `other` may live inside it.
    unsigned char taken[16];
    std::memcpy(taken, other.raw_, sizeof taken);
    std::memset(other.raw_, 0, sizeof other.raw_);
    if (owns_block()) release();
    std::memcpy(raw_, taken, sizeof raw_);
    return *this;
  }
  ~Value() {
    if (owns_block()) release();
  }

  // A signed integer held as such even when it is not negative.
  static Value signed_int(int64_t v) {
    Value out;
    out.set_word(static_cast<uint64_t>(v));
    out.set_kind(Kind::kInt);
    return out;
  }

  Kind kind() const { return static_cast<Kind>(raw_[15]); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_u64() const { return kind() == Kind::kUInt; }
  bool is_i64() const { return kind() == Kind::kInt; }
  bool is_double() const { return kind() == Kind::kDouble; }
  bool is_number() const { return is_u64() || is_i64() || is_double(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Each accessor throws std::bad_variant_access when the value is of
  // another kind.
  bool as_bool() const { return expect(Kind::kBool).raw_[0] != 0; }
  uint64_t as_u64() const { return expect(Kind::kUInt).word(); }
  int64_t as_i64() const { return static_cast<int64_t>(expect(Kind::kInt).word()); }
  double as_double() const {
    double d;
    std::memcpy(&d, expect(Kind::kDouble).raw_, sizeof d);
    return d;
  }
  // Any number as a double (integers converted).
  double to_double() const;
  // The text lives as long as this value and is not changed in place: a
  // new text is a new Value.
  std::string_view as_string() const { return value_internal::text_view(expect(Kind::kString).raw_); }
  const Array& as_array() const { return *std::launder(reinterpret_cast<const Array*>(expect(Kind::kArray).raw_)); }
  Array& as_array() { return *std::launder(reinterpret_cast<Array*>(expect(Kind::kArray).raw_)); }
  const Map& as_object() const { return *std::launder(reinterpret_cast<const Map*>(expect(Kind::kObject).raw_)); }
  Map& as_object() { return *std::launder(reinterpret_cast<Map*>(expect(Kind::kObject).raw_)); }

  // Object member lookup; nullptr when this is not an object or lacks the key.
  const Value* get(std::string_view key) const {
    return kind() == Kind::kObject ? as_object().find(key) : nullptr;
  }

  // Deep equality. Integers compare by value across the unsigned and signed
  // kinds; an integer never equals a double.
  bool operator==(const Value& other) const;

 private:
  // Bytes 0..7 hold the payload (a number, a bool, or the address of a
  // block), or the first bytes of an inline text; byte 14 is the text's
  // count or kOnHeap; byte 15 the kind. Zero bytes are null.
  uint64_t word() const {
    uint64_t w;
    std::memcpy(&w, raw_, sizeof w);
    return w;
  }
  void set_word(uint64_t w) { std::memcpy(raw_, &w, sizeof w); }
  void set_kind(Kind kind) { raw_[15] = static_cast<unsigned char>(kind); }
  bool owns_block() const { return raw_[value_internal::kTextAux] == value_internal::kOnHeap; }

  const Value& expect(Kind kind) const {
    if (this->kind() != kind) throw std::bad_variant_access();
    return *this;
  }
  Value& expect(Kind kind) {
    if (this->kind() != kind) throw std::bad_variant_access();
    return *this;
  }
  void copy_from(const Value& other);
  void release() noexcept;

  alignas(8) unsigned char raw_[16];
};

struct Map::Entry {
  MapKey first;  // the key
  Value second;
};

struct Map::Member {
  std::string_view key;
  Value value;
};

static_assert(sizeof(Value) == 16, "a Value is a kind byte beside an 8-byte payload");
static_assert(sizeof(Map::Entry) == 24, "a map entry is an 8-byte key and a value");
static_assert(sizeof(Array) == 8 && sizeof(Map) == 8, "a container is one pointer");

inline Value& Array::operator[](size_t i) { return block_items()[i]; }
inline const Value& Array::operator[](size_t i) const { return block_items()[i]; }
inline Value& Array::front() { return block_items()[0]; }
inline Value& Array::back() { return block_items()[size() - 1]; }
inline const Value& Array::back() const { return block_items()[size() - 1]; }
inline Array::iterator Array::end() { return items() + size(); }
inline Array::const_iterator Array::end() const { return items() + size(); }

inline Map::iterator Map::end() { return entries() + size(); }
inline Map::const_iterator Map::end() const { return entries() + size(); }
inline const Map::Entry& Map::at(size_t i) const { return reinterpret_cast<const Entry*>(rep_ + 1)[i]; }

template <typename... Args>
Value& Array::emplace_back(Args&&... args) {
  Value value(std::forward<Args>(args)...);
  if (rep_ == nullptr || rep_->size == rep_->capacity) grow();
  Value* slot = new (items() + rep_->size) Value(std::move(value));
  ++rep_->size;
  return *slot;
}

inline void Array::push_back(const Value& value) { emplace_back(value); }
inline void Array::push_back(Value&& value) { emplace_back(std::move(value)); }

}  // namespace toolkit
