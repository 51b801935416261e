// Paths seen as components, the way the scan compares and splits them:
// "/" at the start is a component of its own, empty components and "."
// after the first are ignored, ".." is never a name. Components are
// slices of the path, so nothing here allocates.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace dirprobe {

struct PathComponent {
  enum Kind : unsigned char { kRoot, kCurrent, kParent, kName };
  Kind kind = kName;
  std::string_view text;  // "/", ".", ".." or the name, inside the path
  bool operator==(const PathComponent& o) const { return kind == o.kind && text == o.text; }
};

class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view path) : path_(path) {}
  bool next(PathComponent& out);
  // Where a component returned by next() starts and ends in the path.
  size_t begin_of(const PathComponent& c) const { return static_cast<size_t>(c.text.data() - path_.data()); }
  size_t end_of(const PathComponent& c) const { return begin_of(c) + c.text.size(); }

 private:
  std::string_view path_;
  size_t pos_ = 0;
};

// A root prepared once for the many paths that are compared with it.
class PathRoot {
 public:
  // `root` must outlive the PathRoot.
  explicit PathRoot(std::string_view root);

  // What is left of `path` once the components of the root are taken off
  // its front: the slice from the next component to the end of the last
  // one (empty when nothing is left); none when `path` does not begin with
  // every component of the root. An empty root takes nothing off.
  std::optional<std::string_view> strip(std::string_view path) const;

  std::string_view text() const { return root_; }

 private:
  std::string_view root_;
  std::vector<PathComponent> components_;
};

// PathRoot(root).strip(path).
std::optional<std::string_view> strip_root(std::string_view root, std::string_view path);

}  // namespace dirprobe
