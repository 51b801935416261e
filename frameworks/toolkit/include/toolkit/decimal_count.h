// Counting a number on by one in its decimal text, in place: the writers of
// numbered lines (a file's rows) change only the digits that change instead
// of writing the number anew.
#pragma once

namespace toolkit {

// Counts the decimal digits [first, end) on by one. Returns the first digit
// that changed, or nullptr when the number needs one digit more (they are
// all '0' then).
inline char* count_on_decimal(char* first, char* end) {
  char* q = end;
  while (q != first && *(q - 1) == '9') *--q = '0';
  if (q == first) return nullptr;
  ++*--q;
  return q;
}

}  // namespace toolkit
