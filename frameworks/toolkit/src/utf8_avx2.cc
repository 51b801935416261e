// is_valid_utf8 32 bytes at a time with AVX2, by the lookup method of
// Keiser and Lemire: three table lookups classify each pair of adjacent
// bytes, and the continuation bytes that the lead bytes two and three
// places back demand are checked against them. Mixed text (accents, CJK)
// costs the same per byte as ASCII, where the byte-wise check takes a step
// per character.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "utf8_avx2.h"

namespace toolkit::utf8_internal {

namespace {

#define TOOLKIT_AVX2 __attribute__((target("avx2"), always_inline)) inline

// What a pair of bytes (first, second) can be wrong by; a pair is wrong when
// the classes of the first byte's high nibble, its low nibble and the
// second byte's high nibble share a bit.
constexpr uint8_t kTooShort = 1 << 0;    // 11______ 0_______ / 11______ 11______
constexpr uint8_t kTooLong = 1 << 1;     // 0_______ 10______
constexpr uint8_t kOverlong3 = 1 << 2;   // 11100000 100_____
constexpr uint8_t kTooLarge = 1 << 3;    // 11110100 1001____ and above
constexpr uint8_t kSurrogate = 1 << 4;   // 11101101 101_____
constexpr uint8_t kOverlong2 = 1 << 5;   // 1100000_ 10______
constexpr uint8_t kTooLarge1000 = 1 << 6;  // 11110101 1000____ and above
constexpr uint8_t kOverlong4 = 1 << 6;   // 11110000 1000____
constexpr uint8_t kTwoConts = 1 << 7;    // 10______ 10______
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

TOOLKIT_AVX2 __m256i table(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4, uint8_t t5, uint8_t t6,
                           uint8_t t7, uint8_t t8, uint8_t t9, uint8_t t10, uint8_t t11, uint8_t t12, uint8_t t13,
                           uint8_t t14, uint8_t t15) {
  const __m128i half = _mm_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
                                     static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5),
                                     static_cast<char>(t6), static_cast<char>(t7), static_cast<char>(t8),
                                     static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                                     static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
                                     static_cast<char>(t15));
  return _mm256_broadcastsi128_si256(half);
}

TOOLKIT_AVX2 __m256i high_nibbles(__m256i v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F)); }

// The bytes of `input` moved up by n places, the last n of `prev` below.
template <int n>
TOOLKIT_AVX2 __m256i previous(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - n);
}

// The state between blocks; set to zero by start().
struct Checker {
  __m256i error;
  __m256i prev_input;
  __m256i prev_incomplete;

  TOOLKIT_AVX2 void start() { error = prev_input = prev_incomplete = _mm256_setzero_si256(); }

  TOOLKIT_AVX2 void check(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // ASCII: only a sequence the last block left open can be wrong.
      error = _mm256_or_si256(error, prev_incomplete);
      prev_incomplete = _mm256_setzero_si256();
      prev_input = input;
      return;
    }
    const __m256i prev1 = previous<1>(input, prev_input);
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
              kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        high_nibbles(prev1));
    constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
              kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    constexpr uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kCont | kOverlong3 | kTooLarge1000 | kOverlong4, kCont | kOverlong3 | kTooLarge,
              kCont | kSurrogate | kTooLarge, kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
              kTooShort),
        high_nibbles(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
    // A byte two places after a three- or four-byte lead, or three after a
    // four-byte lead, must be a continuation: exactly there a pair of
    // continuations is no error.
    const __m256i prev2 = previous<2>(input, prev_input);
    const __m256i prev3 = previous<3>(input, prev_input);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
    // A lead byte among the last three that its sequence runs past the block.
    const __m256i max_complete = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                                  static_cast<char>(0xC0 - 1));
    prev_incomplete = _mm256_subs_epu8(input, max_complete);
    prev_input = input;
  }
};

TOOLKIT_AVX2 __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

#undef TOOLKIT_AVX2

}  // namespace

__attribute__((target("avx2"))) bool is_valid_utf8_avx2(const char* p, size_t n) {
  // Most lines are ASCII: blocks without a high bit need no more than that
  // test, and the rest (the last 32 bytes, overlapping) neither.
  size_t i = 0;
  while (i + 32 <= n && _mm256_movemask_epi8(load32(p + i)) == 0) i += 32;
  if (i + 32 > n && _mm256_movemask_epi8(load32(p + n - 32)) == 0) return true;
  Checker checker;
  checker.start();
  // Checking the ASCII blocks before would only have left the last one as
  // the previous input.
  if (i >= 32) checker.prev_input = load32(p + i - 32);
  for (; i + 32 <= n; i += 32) checker.check(load32(p + i));
  if (i < n) {
    // The rest, padded with NULs, which are ASCII and end no sequence.
    char last[32] = {};
    std::memcpy(last, p + i, n - i);
    checker.check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
  }
  const __m256i error = _mm256_or_si256(checker.error, checker.prev_incomplete);
  return _mm256_testz_si256(error, error) != 0;
}

}  // namespace toolkit::utf8_internal
