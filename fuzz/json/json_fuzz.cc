// Fuzzes the JSON reader and writer together: whatever parses must write as
// valid UTF-8 that parses back to an equal value and writes the same text
// again, and the transcoder must write that text or refuse (told or not that
// the text is valid UTF-8); the reader of compact text must find in it every
// member and string of the value, and the transcoder's index of members
// must match what that reader finds; errors must point inside the text. The
// writer alone is also fed the
// input's valid UTF-8 prefix as a string and its first eight bytes as a double
// (null when they are not a finite one).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/compact_json.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The transcoder's contract: the bytes of a parse and a write, or a refusal
// that leaves the output as it was; also when told the text is valid UTF-8.
void check_transcode(std::string_view text, const toolkit::Result<toolkit::Value, toolkit::JsonError>& parsed,
                     toolkit::Utf8Text utf8) {
  std::string transcoded = "x";
  const bool did_transcode = toolkit::transcode_json(text, transcoded, utf8);
  if (!did_transcode && transcoded != "x") fail("a refused transcode changed its output", transcoded);
  if (did_transcode && !parsed.ok()) fail("transcoded a text that does not parse", transcoded);
  if (did_transcode && transcoded != "x" + toolkit::to_json(*parsed)) fail("transcode differs from the writer", transcoded);
}

// The compact text of `value`, read with the compact reader, gives back the
// value's sizes, members and strings.
void check_compact(std::string_view text, const toolkit::Value& value) {
  if (toolkit::compact_value_size(text) != text.size()) fail("compact value size", text);
  std::string scratch;
  switch (value.kind()) {
    case toolkit::Value::Kind::kString:
      if (toolkit::compact_string_text(text, scratch) != value.as_string()) fail("compact string text", text);
      break;
    case toolkit::Value::Kind::kArray: {
      size_t at = 1;
      for (const toolkit::Value& item : value.as_array()) {
        const size_t size = toolkit::compact_value_size(text.substr(at));
        check_compact(text.substr(at, size), item);
        at += size + 1;
      }
      break;
    }
    case toolkit::Value::Kind::kObject: {
      toolkit::CompactMembers members(text);
      std::string_view key, member;
      for (const auto& [name, item] : value.as_object()) {
        if (!members.next(key, member) || key != toolkit::compact_key_body(name)) fail("compact member", text);
        check_compact(member, item);
      }
      if (members.next(key, member)) fail("compact member after the last", text);
      break;
    }
    default:
      break;
  }
}

// The members an index notes, against a scan of the object's text.
void check_index(std::string_view object, const toolkit::CompactObjectIndex& index) {
  toolkit::CompactMembers members(object);
  std::string_view key, value;
  size_t i = 0;
  for (; members.next(key, value); ++i)
    if (i >= index.count || index.key(object, i) != key || index.value(object, i) != value) fail("index member", object);
  if (i != index.count) fail("index members after the last", object);
}

// The indexed transcode writes what the plain one writes, and indexes the
// document and its member "v" where they are objects.
void check_indexed_transcode(std::string_view text) {
  std::string plain, indexed;
  toolkit::CompactObjectIndex top, nested;
  const bool done = toolkit::transcode_json_indexed(text, indexed, "v", top, nested);
  if (done != toolkit::transcode_json(text, plain) || indexed != plain) fail("indexed transcode differs", indexed);
  if (!done || !toolkit::compact_is_object(indexed)) {
    if (top.known || nested.known) fail("index of what is no object", indexed);
    return;
  }
  if (!top.known) fail("object not indexed", indexed);
  check_index(indexed, top);
  const auto v = toolkit::compact_member(indexed, "v");
  if (nested.known != (v && toolkit::compact_is_object(*v))) fail("member v indexed or not", indexed);
  if (nested.known) check_index(*v, nested);
}

void check_document(std::string_view text) {
  auto first = toolkit::parse_json(text);
  check_transcode(text, first, toolkit::Utf8Text::kUnchecked);
  check_indexed_transcode(text);
  if (toolkit::is_valid_utf8(text)) check_transcode(text, first, toolkit::Utf8Text::kValid);
  if (!first.ok()) {
    const toolkit::JsonError& e = first.error();
    if (e.description.empty() || e.line < 1 || e.column > text.size()) fail("bad error position", e.to_string());
    if (text.empty() != (e.column == 0)) fail("column 0 for a non-empty text", e.to_string());
    return;
  }
  const std::string written = toolkit::to_json(*first);
  if (!toolkit::is_valid_utf8(written)) fail("writer output is not UTF-8", written);
  auto second = toolkit::parse_json(written);
  if (!second.ok()) fail("writer output does not parse", written + " -> " + second.error().to_string());
  if (!(*second == *first)) fail("round trip changed the value", written);
  if (toolkit::to_json(*second) != written) fail("second write differs", written);
  check_compact(written, *first);
}

void check_string(std::string_view text) {
  std::string_view valid = text.substr(0, toolkit::valid_utf8_prefix(text));
  std::string written;
  toolkit::write_json_string(valid, written);
  auto back = toolkit::parse_json(written);
  if (!back.ok() || !back->is_string() || back->as_string() != valid) fail("string round trip", written);
}

void check_double(std::string_view text) {
  if (text.size() < sizeof(double)) return;
  double d;
  std::memcpy(&d, text.data(), sizeof d);
  std::string written;
  toolkit::write_json_double(d, written);
  if (!std::isfinite(d)) {
    if (written != "null") fail("non-finite double not written as null", written);
    return;
  }
  auto back = toolkit::parse_json(written);
  if (!back.ok() || !back->is_double() || !(*back == toolkit::Value(d))) fail("double round trip", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_document(text);
  check_string(text);
  check_double(text);
  return 0;
}
