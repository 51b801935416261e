// Whether a text is valid UTF-8, checked in one pass that skips ASCII
// sixteen bytes at a time: the test the CSV reader runs once per record,
// before it looks for the failing field.
#pragma once

#include <cstddef>
#include <string_view>

namespace ingest {

bool is_valid_utf8_text(std::string_view text);

}  // namespace ingest
