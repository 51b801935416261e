/*
 * Pins down the glob dialect through two tables, one pairing patterns with texts and one pairing
 * faulty patterns with the reason for refusal. Both go through Glob::compile, which gives either a
 * glob to match with or an error, so each test checks the result before using it. The remaining
 * tests cover the full error message, sets of globs and repeated use of one glob. A new dialect
 * rule needs a new table row, not new code.
 */
#include "glob.h"

#include <gtest/gtest.h>

#include <string>

namespace dirprobe {
namespace {

// Patterns are C++ literals, so a backslash is doubled: "\\*" is the two-character pattern \*. As
// plain C strings, neither pattern nor text can contain a NUL.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool expected;
};

class GlobMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, MatchesWholeText) {
  const MatchCase& c = GetParam();
  auto glob = Glob::compile(c.pattern);
  // Has to be an ASSERT: the next line dereferences the result, which holds no glob after a failed
  // compile.
  ASSERT_TRUE(glob.ok()) << glob.error().message();
  EXPECT_EQ(glob->matches(c.text), c.expected) << "pattern " << c.pattern << " text " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, GlobMatch,
    ::testing::Values(
        // "*" spans directory levels; the match is anchored at both ends.
        MatchCase{"*.txt", "a/b/c.txt", true}, MatchCase{"*.txt", "c.txt.bak", false},
        MatchCase{"a*", "ba", false}, MatchCase{"*", "", true}, MatchCase{"*", "a\nb", true},
        // Letter case is significant.
        MatchCase{"*.TXT", "c.txt", false}, MatchCase{"README", "readme", false},
        // "?" is one character, "/" and multi-byte ones included.
        MatchCase{"a?c", "a/c", true}, MatchCase{"?", "\xC3\xA9", true}, MatchCase{"?", "ab", false},
        MatchCase{"?", "", false},
        // Classes: ranges, negation with "!" or "^", "]" and "-" as members.
        MatchCase{"[a-c]x", "bx", true}, MatchCase{"[a-c]x", "dx", false},
        MatchCase{"[!a-c]", "d", true}, MatchCase{"[!a-c]", "b", false},
        MatchCase{"[^a]", "a", false}, MatchCase{"[!a]", "/", true}, MatchCase{"[]]", "]", true},
        MatchCase{"[!]]", "]", false}, MatchCase{"[!]]", "a", true}, MatchCase{"[-a]", "-", true},
        MatchCase{"[a-]", "-", true}, MatchCase{"[a-c-e]", "-", true},
        MatchCase{"[a-c-e]", "d", false}, MatchCase{"[\\]", "\\", true},
        MatchCase{"[\xC3\xA9-\xC3\xAB]", "\xC3\xAA", true}, MatchCase{"x[/]y", "x/y", true},
        // Groups; an empty alternative does not match the empty text.
        MatchCase{"*.{jpg,png}", "a/b.png", true}, MatchCase{"*.{jpg,png}", "a/b.gif", false},
        MatchCase{"x{,y}", "x", false}, MatchCase{"x{,y}", "xy", true},
        MatchCase{"{a,b}c", "bc", true}, MatchCase{"a,b", "a,b", true},
        MatchCase{"{a/**,b}", "a/c/d", true},
        // "**" as a whole component.
        MatchCase{"**", "any/thing/at/all", true}, MatchCase{"**", "", true},
        MatchCase{"**/x", "x", true}, MatchCase{"**/x", "a/b/x", true},
        MatchCase{"**/x", "ax", false}, MatchCase{"x/**", "x/a/b", true},
        MatchCase{"x/**", "x", false}, MatchCase{"x/**/y", "x/y", true},
        MatchCase{"x/**/y", "x/a/b/y", true}, MatchCase{"x/**/y", "x/ay", false},
        MatchCase{"build", "build/x.o", false}, MatchCase{"build/**", "build/x.o", true},
        // Backslash escapes the next character.
        MatchCase{"\\*", "*", true}, MatchCase{"\\*", "a", false}, MatchCase{"a\\{b", "a{b", true},
        MatchCase{"\\[x]", "[x]", true},
        // Many stars against a long text that almost matches: no exponential search.
        MatchCase{"*a*a*a*a*a*a*a*a*a*a*a*a*b",
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                  false}));

// The reason is compared word for word and excludes the pattern, so rewording a message in the
// compiler means changing it here too.
struct ErrorCase {
  const char* pattern;
  const char* reason;
};

class GlobCompileError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GlobCompileError, GivesReason) {
  const ErrorCase& c = GetParam();
  auto glob = Glob::compile(c.pattern);
  ASSERT_FALSE(glob.ok()) << c.pattern;
  EXPECT_EQ(glob.error().reason, c.reason) << c.pattern;
}

constexpr const char* kRecursive = "invalid use of **; must be one path component";

// "[]" is unclosed because a "]" right after the opening bracket is a member. In "{[}" the class
// takes in the "}", so the class is reported and not the group. "[z-a]{" has two faults, and the
// bad range comes first.
INSTANTIATE_TEST_SUITE_P(
    Dialect, GlobCompileError,
    ::testing::Values(ErrorCase{"a**", kRecursive}, ErrorCase{"**a", kRecursive},
                      ErrorCase{"a/**b", kRecursive}, ErrorCase{"***", kRecursive},
                      ErrorCase{"{a**,b}", kRecursive},
                      ErrorCase{"[abc", "unclosed character class; missing ']'"},
                      ErrorCase{"[]", "unclosed character class; missing ']'"},
                      ErrorCase{"[z-a]", "invalid range; 'z' > 'a'"},
                      ErrorCase{"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
                      ErrorCase{"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
                      ErrorCase{"{a,{b}}", "nested alternate groups are not allowed"},
                      ErrorCase{"ab\\", "dangling '\\'"},
                      // The leftmost fault is the one reported.
                      ErrorCase{"[z-a]{", "invalid range; 'z' > 'a'"},
                      ErrorCase{"{[}", "unclosed character class; missing ']'"}));

TEST(GlobErrorMessage, NamesPatternAndReason) {
  auto glob = Glob::compile("a**");
  ASSERT_FALSE(glob.ok());
  EXPECT_EQ(glob.error().message(),
            "error parsing glob 'a**': invalid use of **; must be one path component");
}

// An empty set matches nothing, so a caller for whom no patterns should mean everything has to
// handle that case itself. The results of compile are dereferenced unchecked because both patterns
// are valid constants.
TEST(GlobSetTest, MatchesWhenAnyPatternDoes) {
  GlobSet set;
  EXPECT_FALSE(set.matches("a"));
  set.add(*Glob::compile("*.c"));
  set.add(*Glob::compile("src/**"));
  EXPECT_TRUE(set.matches("x/y.c"));
  EXPECT_TRUE(set.matches("src/a.h"));
  EXPECT_FALSE(set.matches("lib/a.h"));
}

// Hits and misses alternate over several rounds, so state left behind by one match would spoil a
// later one. "x/7q.log" matches with "**" covering no level, "7" in the class and "q" for the "?".
TEST(GlobReuse, OneGlobMatchesManyTextsInTurn) {
  auto glob = Glob::compile("x/**/[0-9]?.log");
  ASSERT_TRUE(glob.ok());
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(glob->matches("x/a/b/1z.log"));
    EXPECT_FALSE(glob->matches("x/a/b/zz.log"));
    EXPECT_TRUE(glob->matches("x/7q.log"));
  }
}

}  // namespace
}  // namespace dirprobe
