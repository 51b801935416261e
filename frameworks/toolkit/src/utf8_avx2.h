// The AVX2 form of is_valid_utf8. Internal to the toolkit library.
#pragma once

#include <cstddef>

namespace toolkit::utf8_internal {

// is_valid_utf8 of the n >= 32 bytes at p; only where cpu::has_avx2().
bool is_valid_utf8_avx2(const char* p, size_t n);

}  // namespace toolkit::utf8_internal
