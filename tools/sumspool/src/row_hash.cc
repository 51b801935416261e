#include "row_hash.h"

// Inline: a row hash is a short input, where the call costs what the hash does.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "toolkit/json.h"
#include "toolkit/stable_id.h"

namespace sumspool {

uint64_t hash64(IndexAlgo algo, std::string_view bytes) {
  if (algo == IndexAlgo::kXxh3) return XXH3_64bits(bytes.data(), bytes.size());
  uint8_t digest[8];
  toolkit::blake2b_digest(bytes, digest, sizeof digest);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[i];
  return value;
}

std::string_view field_hash_input(const toolkit::Value& field, std::string& scratch) {
  if (field.is_string()) return field.as_string();
  scratch.clear();
  toolkit::write_json(field, scratch);
  return scratch;
}

}  // namespace sumspool
