#include "toolkit/stable_id.h"

#include <blake2.h>

#include <cstring>

namespace toolkit {

namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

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
  h[0] ^= 0x01010000 ^ static_cast<uint64_t>(out_len);
  uint64_t v[16];
  std::memcpy(v, h, sizeof h);
  std::memcpy(v + 8, kIv, sizeof kIv);
  v[12] ^= static_cast<uint64_t>(len);  // the byte count; its high word stays 0
  v[14] = ~v[14];                       // the last block
#pragma GCC unroll 12
  for (int r = 0; r < 12; ++r) {
    const uint8_t* s = kSigma[r];
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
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
  if (data.size() <= BLAKE2B_BLOCKBYTES) {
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

std::string to_hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string stable_id(std::string_view text) {
  uint8_t digest[8];
  blake2b_digest(text, digest, sizeof digest);
  return to_hex(digest, sizeof digest);
}

}  // namespace toolkit
