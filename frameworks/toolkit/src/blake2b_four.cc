// blake2b_digest4: four BLAKE2b digests at once. Where every text fits one
// block and the processor has AVX2, the four compressions run side by side,
// one text per 64-bit lane: a single compression is a chain of dependent
// steps, and four of them cost little more than one.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "blake2b_params.h"
#include "cpu_features.h"
#include "toolkit/stable_id.h"

namespace toolkit {

namespace {

// The constants of the one-block hash.
using namespace blake2b_internal;

#define TOOLKIT_AVX2 __attribute__((target("avx2"), always_inline)) inline

TOOLKIT_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
TOOLKIT_AVX2 __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
TOOLKIT_AVX2 __m256i rotr24(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2,
                                         11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, bytes);
}
TOOLKIT_AVX2 __m256i rotr16(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1,
                                         10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, bytes);
}
TOOLKIT_AVX2 __m256i rotr63(__m256i x) { return _mm256_or_si256(_mm256_srli_epi64(x, 63), add(x, x)); }

TOOLKIT_AVX2 void mix(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rotr32(_mm256_xor_si256(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr24(_mm256_xor_si256(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rotr16(_mm256_xor_si256(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr63(_mm256_xor_si256(v[b], v[c]));
}

// The one-block hash of blake2b_digest (stable_id.cc) for four texts of at
// most kWords message words, lane j holding text j's words. The words past
// them are zero, and the compiler leaves out their additions: a short text
// costs fewer steps.
template <int kWords>
__attribute__((target("avx2"))) void four_blocks_avx2(const std::string_view* data, uint8_t* out,
                                                       size_t out_len) {
  uint64_t blocks[4][kWords] = {};
  for (int j = 0; j < 4; ++j) std::memcpy(blocks[j], data[j].data(), data[j].size());
  __m256i m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = i < kWords ? _mm256_setr_epi64x(static_cast<int64_t>(blocks[0][i]), static_cast<int64_t>(blocks[1][i]),
                                           static_cast<int64_t>(blocks[2][i]), static_cast<int64_t>(blocks[3][i]))
                      : _mm256_setzero_si256();
  uint64_t h[8];
  std::memcpy(h, kIv, sizeof h);
  h[0] ^= parameter_word(out_len);
  __m256i v[16];
  for (int i = 0; i < 8; ++i) v[i] = _mm256_set1_epi64x(static_cast<int64_t>(h[i]));
  for (int i = 0; i < 8; ++i) v[8 + i] = _mm256_set1_epi64x(static_cast<int64_t>(kIv[i]));
  // The byte counts, and the flag of the last block.
  v[12] = _mm256_xor_si256(v[12], _mm256_setr_epi64x(static_cast<int64_t>(data[0].size()),
                                                     static_cast<int64_t>(data[1].size()),
                                                     static_cast<int64_t>(data[2].size()),
                                                     static_cast<int64_t>(data[3].size())));
  v[14] = _mm256_xor_si256(v[14], _mm256_set1_epi64x(-1));
#pragma GCC unroll 12
  for (int r = 0; r < 12; ++r) {
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
      const uint8_t* w = kMixWords[g];
      mix(v, w[0], w[1], w[2], w[3], m[kSigma[r][2 * g]], m[kSigma[r][2 * g + 1]]);
    }
  }
  if (out_len == 8) {
    // The four digests are word 0 of the four lanes, in lane order.
    const __m256i word = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<int64_t>(h[0])),
                                          _mm256_xor_si256(v[0], v[8]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), word);
    return;
  }
  // Word i of every lane, then each text's first out_len bytes.
  uint64_t words[8][4];
  const size_t word_count = (out_len + 7) / 8;
  for (size_t i = 0; i < word_count; ++i) {
    const __m256i word = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<int64_t>(h[i])),
                                          _mm256_xor_si256(v[i], v[i + 8]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words[i]), word);
  }
  for (int j = 0; j < 4; ++j) {
    uint64_t digest[8];
    for (size_t i = 0; i < word_count; ++i) digest[i] = words[i][j];
    std::memcpy(out + static_cast<size_t>(j) * out_len, digest, out_len);
  }
}

#undef TOOLKIT_AVX2

}  // namespace

void blake2b_digest4(const std::string_view* data, uint8_t* out, size_t out_len) {
  size_t longest = 0;
  for (int j = 0; j < 4; ++j) longest = std::max(longest, data[j].size());
  if (longest <= kBlockBytes && cpu::has_avx2()) {
    if (longest <= kBlockBytes / 2)
      four_blocks_avx2<8>(data, out, out_len);
    else
      four_blocks_avx2<16>(data, out, out_len);
    return;
  }
  for (int j = 0; j < 4; ++j) blake2b_digest(data[j], out + static_cast<size_t>(j) * out_len, out_len);
}

}  // namespace toolkit
