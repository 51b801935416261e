// Builds the exact standard output and standard error that one ingest run
// should write, line by line, and runs the real binary to compare against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "subprocess.h"
#include "toolkit/json.h"
#include "toolkit/stable_id.h"

namespace ingest_test {

inline std::string json_quoted(std::string_view text) {
  std::string out;
  toolkit::write_json_string(text, out);
  return out;
}

// One input line: a data envelope holding `v` (JSON text).
inline std::string item(std::string_view v, std::string_view id = "", std::string_view src = "") {
  return "{\"t\":\"d\",\"id\":" + json_quoted(id) + ",\"src\":" + json_quoted(src) + ",\"v\":" + std::string(v) +
         "}\n";
}

class Expected {
 public:
  // The input record of the next item; later records default to its id and src.
  Expected& input(std::string id = "", std::string src = "") {
    id_ = std::move(id);
    src_ = std::move(src);
    err += "{\"type\":\"input\",\"id\":" + json_quoted(id_) + ",\"src\":" + json_quoted(src_) + "}\n";
    return *this;
  }

  // A row of `path` (the path text as the processor got it). `file` is the
  // record's `file` as written (after contraction) when it differs, and
  // `before` the passthrough members that open the record ("k":v,...).
  Expected& row(std::string_view path, uint64_t idx, std::string_view row_json,
                std::string_view file = {}, std::string_view before = {}) {
    const std::string id = toolkit::stable_id(std::string(path) + ":" + std::to_string(idx));
    const std::string src = std::string(path) + ":" + std::to_string(idx + 1);
    err += "{\"type\":\"trace\",\"id\":" + json_quoted(id) + ",\"src\":" + json_quoted(src) +
           ",\"labels\":{},\"channel\":\"data\"}\n";
    out += "{\"t\":\"d\",\"id\":" + json_quoted(id) + ",\"src\":" + json_quoted(src) + ",\"v\":{" +
           std::string(before) + (before.empty() ? "" : ",") +
           "\"file\":" + json_quoted(file.empty() ? path : file) + ",\"row_idx\":" + std::to_string(idx) +
           ",\"row\":" + std::string(row_json) + "}}\n";
    return *this;
  }

  Expected& error(std::string_view message, std::string_view input_json) {
    err += "{\"type\":\"error\",\"error\":" + json_quoted(message) + ",\"input\":" +
           std::string(input_json) + ",\"id\":" + json_quoted(id_) + ",\"src\":" + json_quoted(src_) + "}\n";
    return *this;
  }

  Expected& summary(std::string_view file, std::string_view format, uint64_t rows) {
    err += "{\"type\":\"trace\",\"id\":" + json_quoted(id_) + ",\"src\":" + json_quoted(src_) +
           ",\"labels\":{},\"channel\":\"meta\"}\n";
    out += "{\"t\":\"m\",\"v\":{\"file\":" + json_quoted(file) + ",\"format\":" + json_quoted(format) +
           ",\"rows\":" + std::to_string(rows) + "}}\n";
    return *this;
  }

  std::string out, err;

 private:
  std::string id_, src_;
};

inline const std::vector<std::string>& dir_variables() {
  static const std::vector<std::string> names = {"QOV_INPUT",   "QOV_OUTPUT", "QOV_CONFIGS",
                                                 "QOV_STORAGE", "QOV_TEMP",   "QOV_SESSION"};
  return names;
}

// Runs ingest in `cwd` with the settings argument and standard input; no
// directory variable is set unless `env` sets it.
inline test_support::RunResult run_ingest(const std::string& cwd, const std::string& settings,
                                          const std::string& input,
                                          std::map<std::string, std::string> env = {}) {
  test_support::RunOptions options;
  options.args = {settings};
  for (const std::string& name : dir_variables())
    if (env.count(name) == 0) options.unset_env.push_back(name);
  options.env = std::move(env);
  options.stdin_data = input;
  options.cwd = cwd;
  return test_support::run_program(TOOL_PATH, options);
}

}  // namespace ingest_test
