// UTF-8 helpers: validation, encoding, lossy conversion (invalid sequences
// become U+FFFD), Unicode White_Space trimming, and the debug-quoted form of a
// text that several user-visible messages embed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace toolkit {

bool is_valid_utf8(std::string_view bytes);
// Whether every byte is below 0x80 (which makes the text valid UTF-8).
bool is_ascii(std::string_view bytes);
// Length of the longest valid UTF-8 prefix of `bytes`.
size_t valid_utf8_prefix(std::string_view bytes);
// Each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 encoding of a code point up to U+10FFFF.
void append_utf8(char32_t cp, std::string& out);

// Strips characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// The text between double quotes with \" \\ \n \r \t \0 escapes and
// \u{hex} for other characters that are not printable: controls, format
// characters, private use, unassigned code points and noncharacters, line and
// paragraph separators (by Unicode general category). Invalid UTF-8 is read
// lossily first.
std::string debug_quote(std::string_view text);

}  // namespace toolkit
