// dirprobe as a pipeline host sees it: the binary in a child process, bytes
// on standard input, bytes compared on standard output and error.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <regex>
#include <string>

#include "subprocess.h"
#include "temp_tree.h"

namespace {

using dirprobe::testing::TempTree;

std::string hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Birth times cannot be set, so they are blanked before comparing.
std::string blank_created(const std::string& text) {
  return std::regex_replace(text, std::regex(R"("created":[0-9.e+-]+)"), R"("created":C)");
}

test_support::RunResult run(const std::string& settings, const std::string& input,
                            const std::map<std::string, std::string>& env = {}) {
  test_support::RunOptions options;
  if (!settings.empty()) options.args = {settings};
  options.stdin_data = input;
  options.env = env;
  for (const char* v : {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS", "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"}) {
    if (!env.count(v)) options.unset_env.push_back(v);
  }
  return test_support::run_program(TOOL_PATH, options);
}

TEST(DirprobeBinary, RecordsAndErrorsByteForByte) {
  TempTree tree;
  tree.dir("t/d");
  tree.file("t/d/f.txt", "abc");
  tree.set_mtime("t/d/f.txt", 1, 500000000);
  const std::string input =
      R"({"t":"d","id":"i1","src":"s1","v":{"path":"$input/t","job":7}})" "\n"
      R"({"t":"d","id":"i2","src":"s2","v":{"path":"$input/nope"}})" "\n";
  auto result = run(R"({"passthrough_input":true})", input, {{"QOV_INPUT", tree.root()}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(blank_created(result.out),
            R"({"t":"d","id":"i1","src":"s1","v":{"job":7,"kind":"file","root":"$input/t/",)"
            R"("directory":"d/","filename":"f","ext":"txt","size":3,"created":C,"changed":1.5,)"
            R"("hash":")" + hex16(XXH3_64bits("abc", 3)) + "\"}}\n");
  // The error record's input keeps the expanded path.
  EXPECT_EQ(result.err,
            R"({"type":"input","id":"i1","src":"s1"})" "\n"
            R"({"type":"trace","id":"i1","src":"s1","labels":{},"channel":"data"})" "\n"
            R"({"type":"input","id":"i2","src":"s2"})" "\n"
            R"({"type":"error","error":"scan: not a directory: )" + tree.root() +
                R"(/nope","input":{"path":")" + tree.root() + R"(/nope"},"id":"i2","src":"s2"})" "\n");
}

TEST(DirprobeBinary, MissingOrInvalidSettingsMeanDefaults) {
  TempTree tree;
  tree.file("f", "x");
  tree.file(".hidden", "x");
  const std::string input = R"({"t":"d","v":{"path":")" + tree.root() + "\"}}\n";
  for (const char* settings : {"", "{not json", "[]"}) {
    auto result = run(settings, input);
    EXPECT_NE(result.out.find(R"("filename":"f")"), std::string::npos) << settings;
    EXPECT_EQ(result.out.find("hidden"), std::string::npos) << settings;
  }
}

TEST(DirprobeBinary, RunLoopKeyIsRefusedOnEveryItem) {
  // accept_meta still lets the run loop take the meta envelope, but dirprobe
  // refuses the settings that hold it.
  auto result = run(R"({"accept_meta":true})",
                    "{\"t\":\"m\",\"v\":{\"path\":\"/\"}}\n{\"t\":\"d\",\"v\":{}}\n");
  const std::string error =
      R"("error":"bad settings: unknown field `accept_meta`, expected one of `mode`, `return`, )"
      R"(`include`, `exclude`, `depth`, `hidden`, `follow_symlinks`, `hash`, `min_size`, )"
      R"(`max_size`, `passthrough_input`")";
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            R"({"type":"input","id":"","src":""})" "\n"
            R"({"type":"error",)" + error + R"(,"input":{"path":"/"},"id":"","src":""})" "\n"
            R"({"type":"input","id":"","src":""})" "\n"
            R"({"type":"error",)" + error + R"(,"input":{},"id":"","src":""})" "\n");
}

}  // namespace
