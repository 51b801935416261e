// Runs dirprobe's processor in the test process on one item, with standard
// output and standard error captured in one string (so their interleaving
// shows), and reads the lines back in a short form.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor.h"
#include "temp_tree.h"
#include "toolkit/context.h"
#include "toolkit/json.h"
#include "toolkit/paths.h"
#include "toolkit/writer.h"

namespace dirprobe::testing {

class StringWriter : public toolkit::Writer {
 public:
  explicit StringWriter(std::string& sink) : sink_(sink) {}
  toolkit::Status write(std::string_view data) override {
    sink_.append(data);
    return toolkit::Status::Ok();
  }
  toolkit::Status flush() override { return toolkit::Status::Ok(); }

 private:
  std::string& sink_;
};

inline toolkit::Value json(const std::string& text) {
  auto v = toolkit::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : toolkit::Value();
}

// The lines the processor writes for one item, stdout and stderr together.
inline std::vector<std::string> run_item(const toolkit::Value& item, const std::string& settings,
                                         toolkit::Dirs dirs = {}) {
  std::string sink;
  StringWriter writer(sink);
  toolkit::StateStore state;
  toolkit::WorkQueue queue;
  toolkit::Context ctx("id", "src", std::move(dirs), state, queue, writer, writer);
  process(item, json(settings), ctx);
  std::vector<std::string> lines;
  for (size_t start = 0; start < sink.size();) {
    size_t end = sink.find('\n', start);
    lines.push_back(sink.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Short forms: a data envelope as "<kind> <directory><filename>[.<ext>]",
// an error record as "error <text> @ <input>", with `root` written R; trace
// records are left out.
inline std::vector<std::string> summarize(const std::vector<std::string>& lines,
                                          const std::string& root) {
  auto shorten = [&root](const std::string& text) { return replace_root(text, root); };
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    toolkit::Value v = json(line);
    if (const toolkit::Value* t = v.get("t")) {
      EXPECT_EQ(t->as_string(), "d");
      const toolkit::Value& r = *v.get("v");
      std::string name = std::string(r.get("directory")->as_string()) + std::string(r.get("filename")->as_string());
      if (!r.get("ext")->as_string().empty()) name += "." + std::string(r.get("ext")->as_string());
      out.push_back(std::string(r.get("kind")->as_string()) + " " + shorten(name));
    } else if (v.get("type")->as_string() == "error") {
      const toolkit::Value& input = *v.get("input");
      std::string where = input.get("path") && input.as_object().size() == 1 && input.get("path")->is_string()
                              ? std::string(input.get("path")->as_string())
                              : toolkit::to_json(input);
      out.push_back("error " + shorten(std::string(v.get("error")->as_string())) + " @ " + shorten(where));
    }
  }
  return out;
}

}  // namespace dirprobe::testing
