#include "toolkit/stable_id.h"

#include <blake2.h>
#include <emmintrin.h>

#include <cstring>

#include "blake2b_params.h"

namespace toolkit {

namespace {

// The constants of the one-block hash.
using namespace blake2b_internal;

inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 63);
}

// The whole hash of a message of at most one block: the parameter block of
// an unkeyed digest of `out_len` bytes (fanout and depth 1, the rest zero)
// and one compression of the zero-padded block as the last one. It gives
// what blake2b_init, _update and _final give, without their buffering.
void blake2b_one_block(const uint8_t* data, size_t len, uint8_t* out, size_t out_len) {
  uint64_t m[16] = {};
  std::memcpy(m, data, len);  // the words are little-endian, as on this machine
  uint64_t h[8];
  std::memcpy(h, kIv, sizeof h);
  h[0] ^= parameter_word(out_len);
  uint64_t v[16];
  std::memcpy(v, h, sizeof h);
  std::memcpy(v + 8, kIv, sizeof kIv);
  v[12] ^= static_cast<uint64_t>(len);  // the byte count; its high word stays 0
  v[14] = ~v[14];                       // the last block
#pragma GCC unroll 12
  for (int r = 0; r < 12; ++r) {
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
      const uint8_t* w = kMixWords[g];
      mix(v, w[0], w[1], w[2], w[3], m[kSigma[r][2 * g]], m[kSigma[r][2 * g + 1]]);
    }
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
  std::memcpy(out, h, out_len);
}

// The state blake2b_init leaves for an 8-byte digest, made once: copying it
// is cheaper than building it for every longer text.
const blake2b_state& initial_state_8() {
  static const blake2b_state state = [] {
    blake2b_state s;
    blake2b_init(&s, 8);
    return s;
  }();
  return state;
}

}  // namespace

void blake2b_digest(std::string_view data, uint8_t* out, size_t out_len) {
  if (data.size() <= kBlockBytes) {
    blake2b_one_block(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out, out_len);
    return;
  }
  blake2b_state state;
  if (out_len == 8)
    state = initial_state_8();
  else
    blake2b_init(&state, out_len);
  blake2b_update(&state, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  blake2b_final(&state, out, out_len);
}

void put_hex(const uint8_t* bytes, size_t n, char* out) {
  // Eight bytes at a time: their nibbles spread to one byte each, high
  // nibble first, and 0..15 turned into '0'..'9', 'a'..'f' by adding '0'
  // and, past 9, the distance from ':' to 'a'.
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  for (; n >= 8; n -= 8, bytes += 8, out += 16) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), low_nibbles);
    const __m128i nibbles = _mm_unpacklo_epi8(high, _mm_and_si128(b, low_nibbles));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi8(nibbles, _mm_add_epi8(letters, _mm_set1_epi8('0'))));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
}

std::string to_hex(const uint8_t* bytes, size_t n) {
  std::string out(n * 2, '0');
  put_hex(bytes, n, out.data());
  return out;
}

std::string stable_id(std::string_view text) {
  uint8_t digest[8];
  blake2b_digest(text, digest, sizeof digest);
  return to_hex(digest, sizeof digest);
}

}  // namespace toolkit
