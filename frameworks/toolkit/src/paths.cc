#include "toolkit/paths.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/utf8.h"

namespace toolkit {

namespace {

struct DirVar {
  const char* name;
  const char* variable;
};
constexpr DirVar kDirVars[] = {{"input", "QOV_INPUT"},     {"output", "QOV_OUTPUT"},
                               {"configs", "QOV_CONFIGS"}, {"storage", "QOV_STORAGE"},
                               {"temp", "QOV_TEMP"},       {"session", "QOV_SESSION"}};

void expand_in_place(Value& value, const Dirs& dirs) {
  switch (value.kind()) {
    case Value::Kind::kString:
      if (std::string expanded; expand_dirs_text(value.as_string(), dirs, expanded)) value = Value(expanded);
      break;
    case Value::Kind::kArray:
      for (Value& v : value.as_array()) expand_in_place(v, dirs);
      break;
    case Value::Kind::kObject:
      for (auto& entry : value.as_object()) expand_in_place(entry.second, dirs);
      break;
    default:
      break;
  }
}

void contract_in_place(Value& value, const Dirs& dirs) {
  switch (value.kind()) {
    case Value::Kind::kString:
      if (std::string contracted; contract_dirs_text(value.as_string(), dirs, contracted)) value = Value(contracted);
      break;
    case Value::Kind::kArray:
      for (Value& v : value.as_array()) contract_in_place(v, dirs);
      break;
    case Value::Kind::kObject:
      for (auto& entry : value.as_object()) contract_in_place(entry.second, dirs);
      break;
    default:
      break;
  }
}

// The token for `text` when `path` is a directory prefix of it, else false.
bool contract_with(std::string_view text, const NamedDir& dir, std::string& out) {
  if (text.size() < dir.path.size() || text.compare(0, dir.path.size(), dir.path) != 0) return false;
  // The match must end at a component boundary: with /data/in as input, /data/in/a becomes
  // $input/a, while /data/input2 is refused.
  if (text.size() != dir.path.size() && text[dir.path.size()] != '/') return false;
  out.clear();
  out += '$';
  out += dir.name;
  out.append(text.substr(dir.path.size()));
  return true;
}

}  // namespace

// An unset, empty or non-UTF-8 variable gives nullopt, so its token stays unexpanded. Backslashes
// become slashes because contraction compares slash-separated text.
std::optional<NamedDir> read_dir_var(std::string_view name, const char* variable) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr) return std::nullopt;
  std::string path(raw);
  if (path.empty() || !is_valid_utf8(path)) return std::nullopt;
  std::replace(path.begin(), path.end(), '\\', '/');
  return NamedDir{std::string(name), std::move(path)};
}

Dirs dirs_from_env() {
  Dirs dirs;
  for (const DirVar& var : kDirVars)
    if (auto dir = read_dir_var(var.name, var.variable)) dirs.push_back(std::move(*dir));
  // Longest first lets the innermost of nested directories win: with output at /w and temp at
  // /w/tmp, /w/tmp/a must become $temp/a, not $output/tmp/a. Equal lengths keep the table order.
  std::stable_sort(dirs.begin(), dirs.end(), [](const NamedDir& a, const NamedDir& b) {
    return a.path.size() > b.path.size();
  });
  return dirs;
}

bool expand_dirs_text(std::string_view text, const Dirs& dirs, std::string& out) {
  if (text.empty() || text[0] != '$') return false;
  size_t slash = text.find('/');
  std::string_view name = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  for (const NamedDir& dir : dirs) {
    if (dir.name != name) continue;
    out = dir.path;
    if (slash != std::string::npos) out.append(text.substr(slash));
    return true;
  }
  return false;
}

bool contract_dirs_text(std::string_view text, const Dirs& dirs, std::string& out) {
  if (dirs.empty()) return false;
  if (text.find('\\') == std::string::npos) {
    for (const NamedDir& dir : dirs)
      if (contract_with(text, dir, out)) return true;
    return false;
  }
  std::string norm(text);
  std::replace(norm.begin(), norm.end(), '\\', '/');
  for (const NamedDir& dir : dirs)
    if (contract_with(norm, dir, out)) return true;
  return false;
}

Value expand_dirs(Value value, const Dirs& dirs) {
  if (!dirs.empty()) expand_in_place(value, dirs);
  return value;
}

Value contract_dirs(Value value, const Dirs& dirs) {
  if (!dirs.empty()) contract_in_place(value, dirs);
  return value;
}

}  // namespace toolkit
