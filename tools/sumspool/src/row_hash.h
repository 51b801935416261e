// The 64-bit row hash that decides whether a row is a duplicate: XXH3-64 or
// an 8-byte BLAKE2b digest read little-endian. IndexAlgo's numeric value is
// the algorithm byte stored in the hash index file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace sumspool {

enum class IndexAlgo : uint8_t { kXxh3 = 0, kBlake2b64 = 1 };

uint64_t hash64(IndexAlgo algo, std::string_view bytes);

// The bytes a row's `hash_field` value contributes: a string's own bytes,
// the compact JSON text of any other value (built in `scratch`).
std::string_view field_hash_input(const toolkit::Value& field, std::string& scratch);

}  // namespace sumspool
