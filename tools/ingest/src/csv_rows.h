// The CSV format: turns the records of a CsvReader into rows (objects keyed
// by the header names, or arrays when there is no header), its failures
// into error records, and sends the file summary.
#pragma once

#include <string>
#include <vector>

#include "csv_reader.h"
#include "row_output.h"
#include "settings.h"
#include "toolkit/sys.h"
#include "toolkit/value.h"

namespace ingest {

void read_csv(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows);

std::vector<std::string> header_names(const CsvRecord& header);
toolkit::Value csv_record_array(const CsvRecord& record);
// Field k keyed by header name k, or "col_k" past the names; a repeated
// key replaces the value where the key first stood.
toolkit::Value csv_record_object(const CsvRecord& record, const std::vector<std::string>& names);

}  // namespace ingest
