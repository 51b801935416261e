// dirprobe as a pipeline host sees it: the binary in a child process, bytes
// on standard input, bytes compared on standard output and error.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "subprocess.h"
#include "temp_tree.h"
#include "toolkit/json.h"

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

// "<action> <directory><filename>[.<ext>]" for each envelope, after checking
// that every record names the tree through its directory token.
std::multiset<std::string> diff_summary(const std::string& out) {
  std::multiset<std::string> got;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    auto envelope = toolkit::parse_json(out.substr(start, end - start));
    EXPECT_TRUE(envelope.ok());
    if (!envelope.ok()) continue;
    const toolkit::Value& r = *envelope->get("v");
    EXPECT_EQ(r.get("root")->as_string(), "$input/t/");
    std::string name = std::string(r.get("directory")->as_string()) + std::string(r.get("filename")->as_string());
    if (!r.get("ext")->as_string().empty()) name += "." + std::string(r.get("ext")->as_string());
    got.insert(std::string(r.get("action")->as_string()) + " " + name);
  }
  return got;
}

TEST(DirprobeBinary, DiffRoundTrip) {
  TempTree tree;
  tree.dir("t/sub");
  for (const char* f : {"t/a.txt", "t/keep.txt", "t/sub/b.log", "t/sub/c.dat", "t/same"}) {
    tree.file(f, std::string("content of ") + f);
    tree.set_mtime(f, 1700000000, 123456789);
  }
  const std::map<std::string, std::string> env{{"QOV_INPUT", tree.root()}};
  auto full = run(R"({"return":"both"})", R"({"t":"d","id":"scan","v":{"path":"$input/t"}})" "\n", env);
  ASSERT_EQ(std::count(full.out.begin(), full.out.end(), '\n'), 6);

  // Fed back unchanged, the records give no output at all.
  const std::string diff_settings = R"({"mode":"diff","return":"both"})";
  auto quiet = run(diff_settings, full.out, env);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err.find("error"), std::string::npos) << quiet.err;

  tree.set_mtime("t/a.txt", 1700000001, 0);                      // touched
  std::ofstream(tree.path("t/sub/b.log"), std::ios::app) << "+";  // grown
  tree.file("t/sub/c.dat", "CONTENT OF t/sub/c.dat");            // rewritten, same size and time
  tree.set_mtime("t/sub/c.dat", 1700000000, 123456789);
  std::filesystem::remove(tree.path("t/keep.txt"));              // deleted
  tree.file("t/new.txt", "appeared later");                      // never reported
  // The content hash decides first: the touched file's content is the same,
  // the rewritten one's is not.
  auto by_hash = run(diff_settings, full.out, env);
  EXPECT_EQ(diff_summary(by_hash.out),
            (std::multiset<std::string>{"modified sub/b.log", "modified sub/c.dat", "removed keep.txt"}));
  // Without hashing, size and time decide.
  auto by_time = run(R"({"mode":"diff","return":"both","hash":"none"})", full.out, env);
  EXPECT_EQ(diff_summary(by_time.out),
            (std::multiset<std::string>{"modified a.txt", "modified sub/b.log", "removed keep.txt"}));
}

}  // namespace
