#include "path_parts.h"

namespace dirprobe {

void split_components(std::string_view path, std::vector<PathComponent>& out) {
  out.clear();
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({PathComponent::kRoot, path.substr(0, 1)});
    i = 1;
  }
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      // Only a leading "." of a relative path counts.
      if (i == 0) out.push_back({PathComponent::kCurrent, part});
    } else if (part == "..") {
      out.push_back({PathComponent::kParent, part});
    } else {
      out.push_back({PathComponent::kName, part});
    }
    i = end;
  }
}

std::string join_components(const PathComponent* begin, const PathComponent* end) {
  std::string out;
  for (const PathComponent* c = begin; c != end; ++c) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += c->text;
  }
  return out;
}

std::optional<std::string> strip_root(std::string_view root, std::string_view path) {
  std::vector<PathComponent> r, p;
  split_components(root, r);
  split_components(path, p);
  if (r.size() > p.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i) {
    if (!(r[i] == p[i])) return std::nullopt;
  }
  return join_components(p.data() + r.size(), p.data() + p.size());
}

}  // namespace dirprobe
