// The pattern is parsed into tokens, the tokens are compiled into a small
// Thompson program, and a match runs the program over the text's code
// points with one state set per step, so no pattern takes more than
// O(text length x pattern length) time.
#include "glob.h"

#include <algorithm>
#include <utility>

#include "toolkit/utf8.h"

namespace dirprobe {

namespace {

using toolkit::append_utf8;

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i] and advances i; a byte that does not start
// a valid sequence reads as U+FFFD on its own.
uint32_t next_code_point(std::string_view s, size_t& i) {
  // Reads s[i] unchecked, so callers must ensure i < s.size().
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len;
  uint32_t cp;
  // Bounds for the second byte only. The lead bytes E0 and F0 raise the lower one to refuse
  // overlong forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stay within
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text gives up one byte at a time: a lone E2 82 reads as
  // two U+FFFD.
  if (s.size() - i < len) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded again and
      // may start a code point itself.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// A parsed pattern element. The alternatives are filled for kGroup alone, and since groups cannot
// nest, their tokens contain no further group.
struct Token {
  enum Kind : uint8_t {
    kLiteral,  // one code point
    kAny,      // "?": one code point
    kClass,    // "[...]": one code point in (or not in) a class
    kStar,     // "*", or a "**" that ends its pattern or group alternative
    kAnyDirs,  // "**/": nothing, or any text that ends in "/"
    kGroup,    // "{a,b}": one of the alternatives
  };
  explicit Token(Kind k, uint32_t v = 0) : kind(k), value(v) {}
  Kind kind;
  uint32_t value;  // kLiteral: the code point; kClass: the class index
  std::vector<std::vector<Token>> alternatives;
};

using Tokens = std::vector<Token>;

// Parses the pattern in one pass with one code point of lookahead. Finished tokens collect in
// top_, those of an open group's alternative in current_. Character classes go to the caller's
// vector and tokens refer to them by index, so that vector must stay with the compiled program.
class Parser {
 public:
  Parser(std::string_view pattern, std::vector<Glob::CharClass>& classes)
      : text_(pattern), classes_(classes) {}

  // Empty on success, else the reason.
  std::string parse(Tokens& out) {
    while (!at_end()) {
      // Saved before bump() overwrites prev_, because parse_star needs the code point in front of
      // the "*".
      uint32_t before = prev_;
      uint32_t c = bump();
      std::string reason;
      switch (c) {
        case '?': push(Token(Token::kAny)); break;
        case '*': reason = parse_star(before == '/'); break;
        case '[': reason = parse_class(); break;
        case '{':
          if (in_group_) return "nested alternate groups are not allowed";
          in_group_ = true;
          alternatives_.clear();
          current_.clear();
          break;
        case '}':
          if (!in_group_) return "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
          close_group();
          break;
        case ',':
          if (in_group_) {
            // The explicit clear after the move gives the next alternative a list known to be
            // empty.
            alternatives_.push_back(std::move(current_));
            current_.clear();
          } else {
            push_literal(c);
          }
          break;
        case '\\':
          if (at_end()) return "dangling '\\'";
          push_literal(bump());
          break;
        default: push_literal(c); break;
      }
      if (!reason.empty()) return reason;
    }
    if (in_group_) return "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
    out = std::move(top_);
    return {};
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  uint32_t bump() {
    prev_ = next_code_point(text_, pos_);
    return prev_;
  }
  uint32_t peek() const {
    size_t i = pos_;
    return next_code_point(text_, i);
  }
  // Inside a group this is the current alternative, so a "**" at the start of an alternative
  // counts as being at the start of a sequence.
  Tokens& sequence() { return in_group_ ? current_ : top_; }
  void push(Token token) { sequence().push_back(std::move(token)); }
  void push_literal(uint32_t c) { push(Token(Token::kLiteral, c)); }

  void close_group() {
    alternatives_.push_back(std::move(current_));
    current_.clear();
    in_group_ = false;
    // An empty alternative never lets the group match the empty text.
    Token group(Token::kGroup);
    for (Tokens& alt : alternatives_) {
      if (!alt.empty()) group.alternatives.push_back(std::move(alt));
    }
    alternatives_.clear();
    push(std::move(group));
  }

  // Called after one "*" was taken; `after_separator` tells whether a "/"
  // came right before it.
  std::string parse_star(bool after_separator) {
    if (at_end() || peek() != '*') {
      push(Token(Token::kStar));
      return {};
    }
    bump();
    static const char* kInvalid = "invalid use of **; must be one path component";
    if (!sequence().empty() && !after_separator) return kInvalid;
    // A closing "**" needs no token of its own: "*" already crosses "/".
    if (at_end() || (in_group_ && (peek() == ',' || peek() == '}'))) {
      push(Token(Token::kStar));
      return {};
    }
    if (peek() != '/') return kInvalid;
    bump();
    push(Token(Token::kAnyDirs));
    return {};
  }

  // Called after the "[" was taken. Inside a class "]" is a member when it
  // comes first, "-" when it comes first, last or right after a range, and
  // a backslash is always a member.
  std::string parse_class() {
    Glob::CharClass cls;
    if (!at_end() && (peek() == '!' || peek() == '^')) {
      bump();
      cls.negated = true;
    }
    bool first = true, in_range = false, after_range = false;
    for (;;) {
      if (at_end()) return "unclosed character class; missing ']'";
      uint32_t c = bump();
      // Tested before the range branch, so the "]" in "[a-]" closes the class instead of becoming
      // the end of a range. In "[]a]" the first "]" is a member.
      if (c == ']' && !first) break;
      if (in_range) {
        Glob::Range& r = cls.ranges.back();
        if (c < r.first) {
          std::string reason = "invalid range; '";
          append_utf8(r.first, reason);
          reason += "' > '";
          append_utf8(c, reason);
          reason += "'";
          return reason;
        }
        // The start was stored as a one-element range, which is widened in place: "a-c" goes from
        // {a,a} to {a,c}.
        r.last = c;
        in_range = false;
        after_range = true;
      } else if (c == '-' && !first && !after_range) {
        // Right after a range the "-" is an ordinary member, so "[a-c-e]" holds a to c, "-" and
        // "e".
        in_range = true;
      } else {
        cls.ranges.push_back({c, c});
        after_range = false;
      }
      first = false;
    }
    // The class ended while a range was waiting for its end, so the "-" was a plain member.
    if (in_range) cls.ranges.push_back({'-', '-'});
    // The index is the size before the push below, so the token must be made first.
    push(Token(Token::kClass, static_cast<uint32_t>(classes_.size())));
    classes_.push_back(std::move(cls));
    return {};
  }

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t prev_ = 0;
  std::vector<Glob::CharClass>& classes_;
  Tokens top_;
  bool in_group_ = false;
  std::vector<Tokens> alternatives_;
  Tokens current_;
};

// Appends instructions for the tokens in order. Forward targets are unknown when a split or jump
// is added, so they are patched afterwards through the returned index; a reference would not
// survive growth of the vector.
class Compiler {
 public:
  explicit Compiler(std::vector<Glob::Inst>& program) : program_(program) {}

  void sequence(const Tokens& tokens) {
    for (const Token& token : tokens) one(token);
  }
  void finish() { add({Glob::Inst::kMatch}); }

 private:
  uint32_t here() const { return static_cast<uint32_t>(program_.size()); }
  uint32_t add(Glob::Inst inst) {
    program_.push_back(inst);
    return here() - 1;
  }

  void star() {
    // At index 0 this gives: 0 split to 1 or 3, 1 any, 2 jump to 0, with 3 being whatever follows.
    uint32_t loop = add({Glob::Inst::kSplit});
    add({Glob::Inst::kAny});
    add({Glob::Inst::kJump, loop});
    program_[loop].arg = loop + 1;
    program_[loop].alt = here();
  }

  void one(const Token& token) {
    switch (token.kind) {
      case Token::kLiteral: add({Glob::Inst::kChar, token.value}); break;
      case Token::kAny: add({Glob::Inst::kAny}); break;
      case Token::kClass: add({Glob::Inst::kClass, token.value}); break;
      case Token::kStar: star(); break;
      case Token::kAnyDirs: {
        uint32_t split = add({Glob::Inst::kSplit});
        star();
        add({Glob::Inst::kChar, '/'});
        program_[split].arg = split + 1;
        program_[split].alt = here();
        break;
      }
      case Token::kGroup: {
        std::vector<uint32_t> exits;
        const size_t n = token.alternatives.size();
        for (size_t k = 0; k < n; ++k) {
          uint32_t split = 0;
          // Each alternative but the last gets a split before it and a jump after it. At index 0,
          // "{a,b}" gives 0 split to 1 or 3, 1 char a, 2 jump to 4, 3 char b.
          if (k + 1 < n) split = add({Glob::Inst::kSplit});
          sequence(token.alternatives[k]);
          if (k + 1 < n) {
            exits.push_back(add({Glob::Inst::kJump}));
            program_[split].arg = split + 1;
            program_[split].alt = here();
          }
        }
        // The common end is known only once the last alternative has been emitted.
        for (uint32_t jump : exits) program_[jump].arg = here();
        break;
      }
    }
  }

  std::vector<Glob::Inst>& program_;
};

// True for an empty range, which compile relies on for the patterns "" and "*".
bool all_literal(Tokens::const_iterator begin, Tokens::const_iterator end) {
  return std::all_of(begin, end, [](const Token& t) { return t.kind == Token::kLiteral; });
}

std::string literal_text(Tokens::const_iterator begin, Tokens::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) append_utf8(it->value, out);
  return out;
}

}  // namespace

std::string GlobError::message() const {
  return "error parsing glob '" + pattern + "': " + reason;
}

bool Glob::CharClass::contains(uint32_t cp) const {
  bool in = false;
  for (const Range& r : ranges) {
    if (cp >= r.first && cp <= r.last) {
      in = true;
      break;
    }
  }
  // With negation the result flips, so "[!a]" accepts every code point but "a", "/" included.
  return in != negated;
}

toolkit::Result<Glob, GlobError> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  Tokens tokens;
  std::string reason = Parser(pattern, glob.classes_).parse(tokens);
  if (!reason.empty()) return GlobError{std::string(pattern), std::move(reason)};

  // An empty pattern has no tokens and is taken here, so front() below is never called on an empty
  // list. A lone "*" becomes kStarSuffix with an empty suffix, which every text ends with.
  if (all_literal(tokens.begin(), tokens.end())) {
    glob.shape_ = Shape::kLiteral;
    glob.literal_ = literal_text(tokens.begin(), tokens.end());
  } else if (tokens.front().kind == Token::kStar && all_literal(tokens.begin() + 1, tokens.end())) {
    glob.shape_ = Shape::kStarSuffix;
    glob.literal_ = literal_text(tokens.begin() + 1, tokens.end());
  }
  if (glob.shape_ != Shape::kProgram) return glob;

  Compiler compiler(glob.program_);
  compiler.sequence(tokens);
  compiler.finish();
  const size_t n = glob.program_.size();
  // Marks let an instruction enter a list once per step, so n entries suffice. Each expanded
  // instruction pushes at most two more, which with the start bounds the stack at 2n + 1.
  glob.current_.reserve(n);
  glob.next_.reserve(n);
  glob.stack_.reserve(2 * n + 1);
  glob.mark_.assign(n, 0);
  return glob;
}

bool Glob::matches(std::string_view text) const {
  switch (shape_) {
    case Shape::kLiteral: return text == literal_;
    case Shape::kStarSuffix: return text.ends_with(literal_);
    case Shape::kProgram: break;
  }
  return run_program(text);
}

// Adds to the list the instructions reachable from start without consuming text, following splits
// and jumps. The caller must begin a new generation before filling a fresh list, and keep it for
// all additions to that list.
void Glob::add_thread(std::vector<uint32_t>& list, uint32_t start) const {
  stack_.clear();
  stack_.push_back(start);
  while (!stack_.empty()) {
    uint32_t pc = stack_.back();
    stack_.pop_back();
    // Drops duplicates and also ends the loops that a star's backward jump creates.
    if (mark_[pc] == generation_) continue;
    mark_[pc] = generation_;
    const Inst& inst = program_[pc];
    if (inst.op == Inst::kSplit) {
      stack_.push_back(inst.alt);
      stack_.push_back(inst.arg);
    } else if (inst.op == Inst::kJump) {
      stack_.push_back(inst.arg);
    } else {
      list.push_back(pc);
    }
  }
}

bool Glob::run_program(std::string_view text) const {
  auto next_generation = [this] {
    // A new number invalidates all marks without touching them. When the counter wraps to 0, old
    // marks could equal new numbers, so they are cleared and counting restarts at 1, as 0 means
    // unmarked.
    if (++generation_ == 0) {
      std::fill(mark_.begin(), mark_.end(), 0);
      generation_ = 1;
    }
  };
  next_generation();
  current_.clear();
  add_thread(current_, 0);
  size_t i = 0;
  // For "a?" and the text "ab", the states go from {0} over {1} to {2}, the match instruction. A
  // further "c" would empty the set, because kMatch consumes nothing; this is what makes the match
  // cover the whole text.
  while (i < text.size()) {
    uint32_t cp = next_code_point(text, i);
    next_generation();
    next_.clear();
    for (uint32_t pc : current_) {
      const Inst& inst = program_[pc];
      bool step = (inst.op == Inst::kChar && inst.arg == cp) || inst.op == Inst::kAny ||
                  (inst.op == Inst::kClass && classes_[inst.arg].contains(cp));
      if (step) add_thread(next_, pc + 1);
    }
    current_.swap(next_);
    // With no state left, no later code point can revive the match.
    if (current_.empty()) return false;
  }
  return std::any_of(current_.begin(), current_.end(),
                     [this](uint32_t pc) { return program_[pc].op == Inst::kMatch; });
}

// An empty set matches nothing.
bool GlobSet::matches(std::string_view text) const {
  return std::any_of(globs_.begin(), globs_.end(), [text](const Glob& g) { return g.matches(text); });
}

}  // namespace dirprobe
