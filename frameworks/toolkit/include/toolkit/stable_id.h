// stable_id: the 16 lowercase hex digits of the unkeyed 8-byte BLAKE2b
// digest of a text; the same in every process, run and machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

std::string stable_id(std::string_view text);

// BLAKE2b (RFC 7693), unkeyed, with a digest of `out_len` bytes (1..64).
void blake2b_digest(std::string_view data, uint8_t* out, size_t out_len);
// blake2b_digest of the four texts data[0..3], their digests one after the
// other in `out`; texts of one block (128 bytes) or less are hashed side by
// side, several times faster than one by one.
void blake2b_digest4(const std::string_view* data, uint8_t* out, size_t out_len);

// Lowercase hex of `n` bytes, high nibble first.
std::string to_hex(const uint8_t* bytes, size_t n);
// The same 2 * n digits written at `out`.
void put_hex(const uint8_t* bytes, size_t n, char* out);

}  // namespace toolkit
