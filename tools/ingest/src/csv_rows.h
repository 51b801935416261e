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
// key replaces the value where the key first stood. `keys_unique` (from
// header_keys_unique) lets every key be appended without a lookup.
toolkit::Value csv_record_object(const CsvRecord& record, const std::vector<std::string>& names,
                                 bool keys_unique);
// True when no two keys of any record can meet: the names are distinct and
// none has the "col_" form of the keys past them.
bool header_keys_unique(const std::vector<std::string>& names);

}  // namespace ingest
