// The two line-based readers, plain lines and NDJSON, over the line loop
// they share: line ends, unit index, skip, limit, read failures and lines
// that are not valid UTF-8, then the file summary.
#pragma once

#include "row_output.h"
#include "settings.h"
#include "toolkit/sys.h"

namespace ingest {

// Each line of text becomes a row holding the text as a JSON string.
void read_lines(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows);

// Each non-empty line is parsed as one JSON text and becomes a row; a line
// that does not parse is reported with its text.
void read_ndjson(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows);

}  // namespace ingest
