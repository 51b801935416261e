// Fuzzes the NDJSON line path: any file gives rows, error records and one
// summary, never a crash or a hang, and the summary counts the rows sent.
//   byte 0: skip (0..3); byte 1: limit (none, or 0..6); the rest: the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line_readers.h"
#include "memory_file.h"
#include "row_output.h"
#include "settings.h"
#include "string_writer.h"
#include "toolkit/context.h"

namespace {

using test_support::StringWriter;

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ingest::Settings settings;
  settings.skip = data[0] % 4;
  if (data[1] % 8 != 7) settings.limit = data[1] % 8;

  toolkit::StateStore state;
  toolkit::WorkQueue queue;
  StringWriter out, err;
  toolkit::Context ctx("", "", {}, state, queue, out, err);
  ingest::RowEmitter rows("f", nullptr, ctx);
  ingest::read_ndjson(toolkit::sys::Fd(memory_file(data + 2, size - 2)), settings, rows);

  const std::string summary = "{\"t\":\"m\",\"v\":{\"file\":\"f\",\"format\":\"ndjson\",\"rows\":" +
                              std::to_string(rows.emitted()) + "}}\n";
  if (out.text.size() < summary.size() || out.text.compare(out.text.size() - summary.size(), summary.size(), summary) != 0)
    std::abort();
  if (count(out.text, "\n{\"t\":\"d\"") + (out.text.rfind("{\"t\":\"d\"", 0) == 0) != rows.emitted()) std::abort();
  if (settings.limit && rows.emitted() > std::max<uint64_t>(*settings.limit, 1)) std::abort();
  return 0;
}
