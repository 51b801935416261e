#include "path_parts.h"

namespace dirprobe {

bool ComponentCursor::next(PathComponent& out) {
  if (pos_ == 0 && !path_.empty() && path_[0] == '/') {
    pos_ = 1;
    out = {PathComponent::kRoot, path_.substr(0, 1)};
    return true;
  }
  while (pos_ < path_.size()) {
    if (path_[pos_] == '/') {
      ++pos_;
      continue;
    }
    const size_t start = pos_;
    size_t end = path_.find('/', start);
    if (end == std::string_view::npos) end = path_.size();
    pos_ = end;
    std::string_view part = path_.substr(start, end - start);
    if (part == ".") {
      // Only a leading "." of a relative path counts.
      if (start != 0) continue;
      out = {PathComponent::kCurrent, part};
    } else if (part == "..") {
      out = {PathComponent::kParent, part};
    } else {
      out = {PathComponent::kName, part};
    }
    return true;
  }
  return false;
}

std::optional<std::string_view> strip_root(std::string_view root, std::string_view path) {
  ComponentCursor r(root), p(path);
  PathComponent a, b;
  while (r.next(a)) {
    if (!p.next(b) || !(a == b)) return std::nullopt;
  }
  size_t first = std::string_view::npos, last_end = 0;
  while (p.next(b)) {
    if (first == std::string_view::npos) first = p.begin_of(b);
    last_end = p.end_of(b);
  }
  if (first == std::string_view::npos) return std::string_view();
  return path.substr(first, last_end - first);
}

}  // namespace dirprobe
