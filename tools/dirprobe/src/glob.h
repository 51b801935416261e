// dirprobe's glob dialect: "*", "?", "[...]" classes, "{a,b}" groups, "**"
// as a whole path component and backslash escapes, case-sensitive, with "/"
// not special. A pattern is compiled once and then matched against whole
// relative path texts without allocating.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/status.h"

namespace dirprobe {

// Why a pattern does not compile; message() is the text users see.
struct GlobError {
  std::string pattern;
  std::string reason;  // e.g. "dangling '\'"
  // "error parsing glob '<pattern>': <reason>"
  std::string message() const;
};

class Glob {
 public:
  static toolkit::Result<Glob, GlobError> compile(std::string_view pattern);

  // True when the whole of `text` (UTF-8) matches. Uses scratch space held
  // by the Glob, so one Glob must not be matched from two threads at once.
  bool matches(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

  // One step of the compiled program; public for the compiler in glob.cc.
  struct Inst {
    enum Op : uint8_t { kChar, kAny, kClass, kSplit, kJump, kMatch };
    Op op;
    uint32_t arg = 0;  // kChar: code point; kClass: class index; kSplit/kJump: target
    uint32_t alt = 0;  // kSplit: second target
  };
  struct Range {
    uint32_t first, last;
  };
  struct CharClass {
    bool negated = false;
    std::vector<Range> ranges;
    bool contains(uint32_t cp) const;
  };

 private:
  // Patterns without wildcards (a plain text, possibly behind one "*")
  // are compared directly instead of running the program.
  enum class Shape : uint8_t { kLiteral, kStarSuffix, kProgram };

  bool run_program(std::string_view text) const;
  void add_thread(std::vector<uint32_t>& list, uint32_t pc) const;

  std::string pattern_;
  Shape shape_ = Shape::kProgram;
  std::string literal_;  // kLiteral: the whole text; kStarSuffix: the suffix
  std::vector<Inst> program_;
  std::vector<CharClass> classes_;

  // Scratch for run_program, sized at compile time.
  mutable std::vector<uint32_t> current_, next_, stack_;
  mutable std::vector<uint32_t> mark_;
  mutable uint32_t generation_ = 0;
};

// Matches when any of its patterns matches.
class GlobSet {
 public:
  void add(Glob glob) { globs_.push_back(std::move(glob)); }
  bool empty() const { return globs_.empty(); }
  size_t size() const { return globs_.size(); }
  bool matches(std::string_view text) const;

 private:
  std::vector<Glob> globs_;
};

}  // namespace dirprobe
