// The directory list (Dirs) read from the QOV_* variables, and directory
// tokens: "$output/a.csv" in input values is expanded to a path, and paths in
// emitted values are contracted back into tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/value.h"

namespace toolkit {

struct NamedDir {
  std::string name;  // input, output, configs, storage, temp, session
  std::string path;  // backslashes already turned into "/"
};

// Longest path first; equal lengths keep the order of the names above.
using Dirs = std::vector<NamedDir>;

std::optional<NamedDir> read_dir_var(std::string_view name, const char* variable);
Dirs dirs_from_env();

Value expand_dirs(Value value, const Dirs& dirs);
Value contract_dirs(Value value, const Dirs& dirs);
// The same on one text: true, with the new text in `out`, when it changes.
bool expand_dirs_text(std::string_view text, const Dirs& dirs, std::string& out);
bool contract_dirs_text(std::string_view text, const Dirs& dirs, std::string& out);

}  // namespace toolkit
