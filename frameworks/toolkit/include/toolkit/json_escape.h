// How a JSON string escapes a byte: the JSON writer and the writers that
// escape text while they copy it (ingest's CSV scan) share this one table,
// so that every writer gives the same bytes.
#pragma once

#include <array>
#include <cstddef>

namespace toolkit {

// The letter after the backslash for each byte that must be escaped ('u'
// for the \u00XX form), or 0 for a byte written as it is.
inline constexpr auto kJsonEscapeLetter = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

inline constexpr size_t kLongestJsonEscape = 6;  // \u00XX

// Writes the escape of `c`, a byte that must be escaped, at w (which has
// room for kLongestJsonEscape bytes); returns its end.
inline char* put_json_escape(char* w, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  const char letter = kJsonEscapeLetter[c];
  w[0] = '\\';
  w[1] = letter;
  if (letter != 'u') return w + 2;
  w[2] = '0';
  w[3] = '0';
  w[4] = kHex[c >> 4];
  w[5] = kHex[c & 0xF];
  return w + kLongestJsonEscape;
}

}  // namespace toolkit
