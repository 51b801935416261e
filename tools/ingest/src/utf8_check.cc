#include "utf8_check.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "toolkit/utf8.h"

namespace ingest {

namespace {

// The check of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte"): three table lookups on the nibbles of each byte
// and of the byte before it mark every malformed pair of bytes; a
// continuation byte must be announced by a lead two or three bytes back
// exactly when it is not by the byte before it. Needs SSSE3 for the byte
// shuffle.

constexpr uint8_t kTooShort = 1 << 0;   // a lead not followed by a continuation
constexpr uint8_t kTooLong = 1 << 1;    // ASCII followed by a continuation
constexpr uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF
constexpr uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;      // two continuations in a row
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define TARGET_SSSE3 __attribute__((target("ssse3")))

TARGET_SSSE3 inline __m128i table(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4, uint8_t t5,
                                  uint8_t t6, uint8_t t7, uint8_t t8, uint8_t t9, uint8_t t10, uint8_t t11,
                                  uint8_t t12, uint8_t t13, uint8_t t14, uint8_t t15) {
  return _mm_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2), static_cast<char>(t3),
                       static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                       static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                       static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14), static_cast<char>(t15));
}

TARGET_SSSE3 inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

TARGET_SSSE3 inline bool is_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

TARGET_SSSE3 inline __m128i high_nibbles(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F)); }

// The error bits of the 16 bytes of `input`, `prev` being the 16 before.
TARGET_SSSE3 inline __m128i block_errors(__m128i input, __m128i prev) {
  const __m128i prev1 = _mm_alignr_epi8(input, prev, 15);
  const __m128i byte_1_high = _mm_shuffle_epi8(
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0___
            kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10__
            kTooShort | kOverlong2,                                                          // 1100
            kTooShort,                                                                       // 1101
            kTooShort | kOverlong3 | kSurrogate,                                             // 1110
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),                             // 1111
      high_nibbles(prev1));
  const __m128i byte_1_low = _mm_shuffle_epi8(
      table(kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
            kCarry | kOverlong2,                            // ____0001
            kCarry, kCarry,                                 // ____001_
            kCarry | kTooLarge,                             // ____0100
            kCarry | kTooLarge | kTooLarge1000,             // ____0101
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____011_
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____1___
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000),
      _mm_and_si128(prev1, _mm_set1_epi8(0x0F)));
  const __m128i byte_2_high = _mm_shuffle_epi8(
      table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0___
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,          // 1000
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                           // 1001
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                           // 101_
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooShort, kTooShort, kTooShort, kTooShort),  // 11__
      high_nibbles(input));
  const __m128i special = _mm_and_si128(_mm_and_si128(byte_1_high, byte_1_low), byte_2_high);

  // Third and fourth bytes of a sequence: a lead of E0 or more two bytes
  // back, or of F0 or more three bytes back.
  const __m128i prev2 = _mm_alignr_epi8(input, prev, 14);
  const __m128i prev3 = _mm_alignr_epi8(input, prev, 13);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special);
}

// Nonzero where the block ends inside a sequence: a lead of two bytes in
// its last byte, of three in its last two, of four in its last three.
TARGET_SSSE3 inline __m128i ends_inside(__m128i input) {
  const __m128i max = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(input, max);
}

// The running check over the blocks of one text.
struct Checker {
  TARGET_SSSE3 void step(__m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
      // ASCII: valid, unless the block before ended inside a sequence.
      error = _mm_or_si128(error, prev_incomplete);
      prev_incomplete = _mm_setzero_si128();
    } else {
      error = _mm_or_si128(error, block_errors(input, prev));
      prev_incomplete = ends_inside(input);
    }
    prev = input;
  }

  __m128i error = _mm_setzero_si128(), prev = _mm_setzero_si128(), prev_incomplete = _mm_setzero_si128();
};

// Shuffle controls: loaded from kMoveDown + s, byte j takes byte s + j, and
// zero past the end.
alignas(16) constexpr char kMoveDown[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

TARGET_SSSE3 bool valid_ssse3(const char* p, size_t n) {
  Checker check;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) check.step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (i < n) {
    // The last bytes padded with ASCII zeros, which also close the check:
    // the last 16 bytes moved down, or a copy of a shorter text.
    const size_t rest = n - i;
    __m128i last;
    if (n >= 16) {
      last = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMoveDown + 16 - rest)));
    } else {
      char copy[16] = {};
      std::memcpy(copy, p, n);
      last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy));
    }
    check.step(last);
  }
  return is_zero(_mm_or_si128(check.error, check.prev_incomplete));
}

#undef TARGET_SSSE3

const bool kHasSsse3 = [] {
  __builtin_cpu_init();  // this may run before the runtime's own call
  return __builtin_cpu_supports("ssse3") != 0;
}();

// Whether the n >= 1 bytes at p are ASCII, 64 at a time; the last block
// may take in bytes in front of p.
bool is_ascii(const char* p, size_t n) {
  const auto at = [](const char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  size_t i = 0;
  for (; i + 64 <= n; i += 64)
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at(p + i), at(p + i + 16)),
                                       _mm_or_si128(at(p + i + 32), at(p + i + 48)))) != 0)
      return false;
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(at(p + i)) != 0) return false;
  return i == n || _mm_movemask_epi8(at(p + n - 16)) == 0;
}

}  // namespace

// How many of the bytes before `end` (at most 3, which may lie in the
// history) belong to a sequence whose lead byte asks for more.
size_t Utf8StreamCheck::cut_at(const char* end) {
  for (size_t i = 1; i <= 3; ++i) {
    const unsigned char b = static_cast<unsigned char>(end[-static_cast<ptrdiff_t>(i)]);
    if (b < 0x80) return 0;
    if (b < 0xC0) continue;  // a continuation byte
    // A lead that cannot start a sequence counts as whole: it is checked now.
    const size_t length = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 1;
    return length > i ? i : 0;
  }
  return 0;
}

bool Utf8StreamCheck::clean(const char* chunk, size_t n) {
  if (is_ascii(chunk, n)) {
    // Clean, unless the stream before it ended inside a sequence.
    const bool was_inside = cut_ != 0;
    cut_ = 0;
    return !was_inside;
  }
  // The whole sequences from the one the last chunk cut on: a sequence cut
  // here is checked with the next chunk, from the bytes in front of it.
  const char* const begin = chunk - cut_;
  const size_t cut = cut_at(chunk + n);
  cut_ = cut;
  const char* const end = chunk + n - cut;
  return end <= begin || toolkit::is_valid_utf8(std::string_view(begin, static_cast<size_t>(end - begin)));
}

bool is_valid_utf8_text(std::string_view text) {
  if (kHasSsse3) return valid_ssse3(text.data(), text.size());
  return toolkit::is_valid_utf8(text);
}

}  // namespace ingest
