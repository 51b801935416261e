#include "toolkit/stable_id.h"

#include <blake2.h>

namespace toolkit {

namespace {

// The state blake2b_init leaves for the 8-byte digest of stable ids, made
// once: copying it is cheaper than building it for every id.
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
