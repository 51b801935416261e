// Paths seen as components, the way the scan compares and splits them:
// "/" at the start is a component of its own, empty components and "."
// after the first are ignored, ".." is never a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirprobe {

struct PathComponent {
  enum Kind : unsigned char { kRoot, kCurrent, kParent, kName };
  Kind kind;
  std::string_view text;  // "/", ".", ".." or the name
  bool operator==(const PathComponent& o) const { return kind == o.kind && text == o.text; }
};

// Appends the components of `path` to `out` (which is cleared first).
void split_components(std::string_view path, std::vector<PathComponent>& out);

// The components joined with "/" ("/" itself written once, at the front).
std::string join_components(const PathComponent* begin, const PathComponent* end);

// What is left of `path` once the components of `root` are taken off its
// front, joined with "/"; none when `path` does not begin with every
// component of `root`. An empty root takes nothing off, so the text then
// keeps the leading "/" of an absolute path.
std::optional<std::string> strip_root(std::string_view root, std::string_view path);

}  // namespace dirprobe
