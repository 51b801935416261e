// Which optional instruction sets the processor runs, for the code paths
// compiled for them. Internal to the toolkit library.
#pragma once

namespace toolkit::cpu {

// Whether AVX2 instructions run here; asked once.
inline bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

}  // namespace toolkit::cpu
