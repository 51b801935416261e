#include "printable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace toolkit {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kUnprintable[] = {
#include "unprintable_ranges.inc"
};

constexpr bool sorted_and_apart() {
  for (size_t i = 0; i < std::size(kUnprintable); ++i) {
    if (kUnprintable[i].first > kUnprintable[i].last) return false;
    if (i > 0 && kUnprintable[i].first <= kUnprintable[i - 1].last + 1) return false;
  }
  return true;
}
static_assert(sorted_and_apart(), "the binary search needs sorted, disjoint ranges");

}  // namespace

bool is_printable(char32_t cp) {
  if (cp < 0x7F) return cp >= 0x20;  // the common case, without a search
  if (cp > 0x10FFFF) return false;
  // The first range that does not end before cp holds it, if any does.
  const auto* it = std::partition_point(std::begin(kUnprintable), std::end(kUnprintable),
                                        [cp](const CodePointRange& r) { return r.last < cp; });
  return it == std::end(kUnprintable) || cp < it->first;
}

}  // namespace toolkit
