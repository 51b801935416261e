#include "toolkit/utf8.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "printable.h"
#include "utf8_avx2.h"

namespace toolkit {

namespace {

// Length of the valid UTF-8 sequence starting at p (at most `avail` bytes
// available), or 0 when the bytes there do not start one. For an invalid
// sequence, *bad_len receives the length of its maximal valid prefix
// (at least 1), which is how many bytes one U+FFFD replaces.
size_t sequence_length(const unsigned char* p, size_t avail, size_t* bad_len) {
  unsigned char c = p[0];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  size_t i = 1;
  for (; i < need; ++i) {
    if (i >= avail) break;
    unsigned char b = p[i];
    unsigned char l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (i == need) return need;
  *bad_len = i;
  return 0;
}

// Length of the run of ASCII bytes that starts `p`, sixteen bytes at a time.
size_t ascii_run(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (high != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_ascii(std::string_view bytes) { return ascii_run(bytes.data(), bytes.size()) == bytes.size(); }

size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = ascii_run(bytes.data(), n);
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // The common two- and three-byte sequences, checked in place: a lead
    // byte that needs no narrower range for its second byte and
    // continuation bytes after it.
    if (i + 3 <= n) {
      const unsigned char c = p[i];
      if (c >= 0xC2 && c <= 0xDF && (p[i + 1] & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      if (c >= 0xE1 && c <= 0xEF && c != 0xED && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
    }
    size_t bad = 0;
    size_t len = sequence_length(p + i, n - i, &bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) {
  // Lines of text are checked a block at a time where the processor can;
  // short texts are done before the blocks would be set up.
  if (bytes.size() >= 32 && cpu::has_avx2()) return utf8_internal::is_valid_utf8_avx2(bytes.data(), bytes.size());
  return valid_utf8_prefix(bytes) == bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    size_t bad = 0;
    size_t len = sequence_length(p + i, n - i, &bad);
    if (len > 0) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

namespace {

// Decodes one code point of valid UTF-8 at `s[i]`, advancing i.
uint32_t decode(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Start of the code point that ends just before position `end`.
size_t previous_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(decode(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previous_start(text, end);
    size_t tmp = start;
    if (!is_white_space(decode(text, tmp))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  size_t i = 0;
  while (i < valid.size()) {
    size_t start = i;
    uint32_t cp = decode(valid, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_printable(cp)) {
      out.append(valid, start, i - start);
    } else {
      static const char* hex = "0123456789abcdef";
      char buf[12];
      int n = 0;
      for (int shift = 20; shift >= 0; shift -= 4) {
        unsigned d = (cp >> shift) & 0xF;
        if (n == 0 && d == 0 && shift > 0) continue;
        buf[n++] = hex[d];
      }
      out += "\\u{";
      out.append(buf, static_cast<size_t>(n));
      out += "}";
    }
  }
  out += "\"";
  return out;
}

}  // namespace toolkit
