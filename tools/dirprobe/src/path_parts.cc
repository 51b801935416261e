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

PathRoot::PathRoot(std::string_view root) : root_(root) {
  ComponentCursor cursor(root);
  PathComponent c;
  while (cursor.next(c)) components_.push_back(c);
}

std::optional<std::string_view> PathRoot::strip(std::string_view path) const {
  // A path that starts with the root's own text followed by a separator
  // holds the root's components followed by its own, which is how every
  // path of a walk looks; others are compared component by component.
  std::string_view rest;
  const size_t n = root_.size();
  if (n > 0 && path.starts_with(root_) && (root_.back() == '/' || path.size() == n || path[n] == '/')) {
    rest = path.substr(n);
  } else {
    ComponentCursor p(path);
    PathComponent b;
    for (const PathComponent& a : components_) {
      if (!p.next(b) || !(a == b)) return std::nullopt;
    }
    size_t consumed = components_.empty() ? 0 : p.end_of(b);
    rest = path.substr(consumed);
    if (components_.empty()) {
      // Nothing taken off: keep a leading "/" or "." as components.
      ComponentCursor whole(rest);
      size_t first = std::string_view::npos, last_end = 0;
      while (whole.next(b)) {
        if (first == std::string_view::npos) first = whole.begin_of(b);
        last_end = whole.end_of(b);
      }
      return first == std::string_view::npos ? std::string_view() : rest.substr(first, last_end - first);
    }
  }
  // The rest after a separator: its "/" and "." pieces at either end go.
  size_t first = std::string_view::npos, last_end = 0;
  for (size_t i = 0; i < rest.size();) {
    size_t end = rest.find('/', i);
    if (end == std::string_view::npos) end = rest.size();
    if (end > i && !(end - i == 1 && rest[i] == '.')) {
      if (first == std::string_view::npos) first = i;
      last_end = end;
    }
    i = end + 1;
  }
  if (first == std::string_view::npos) return std::string_view();
  return rest.substr(first, last_end - first);
}

std::optional<std::string_view> strip_root(std::string_view root, std::string_view path) {
  return PathRoot(root).strip(path);
}

}  // namespace dirprobe
