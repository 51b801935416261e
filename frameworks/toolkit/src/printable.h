// Whether a code point may stand raw in a quoted text of a message, or must
// be written as \u{...}: decided by its Unicode general category, from the
// table generated out of the Unicode character data (unprintable_ranges.inc).
#pragma once

namespace toolkit {

// False for general categories Cc, Cf, Cs, Co, Cn (unassigned code points and
// noncharacters), Zl and Zp, and above U+10FFFF; true for letters, marks,
// numbers, punctuation, symbols and spaces.
bool is_printable(char32_t cp);

}  // namespace toolkit
