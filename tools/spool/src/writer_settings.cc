/*
 * Turns a JSON settings value into plain structs whose members already hold their defaults. A
 * reader replaces its field only when the key is there with the expected kind, so an absent or
 * mistyped setting leaves the default and raises no error. An unknown write_mode word is reported
 * but does not stop the reading, while an unknown format name is stored as given.
 */
#include "writer_settings.h"

#include "toolkit/envelope.h"
#include "toolkit/sys.h"

namespace spool {

using toolkit::Value;

namespace {

void read_text(const Value& settings, std::string_view key, std::string& field) {
  const Value* v = settings.get(key);
  if (v != nullptr && v->is_string()) field = v->as_string();
}

// Counts take only an integer written without sign, fraction or exponent.
template <typename Number>
void read_count(const Value& settings, std::string_view key, Number& field) {
  const Value* v = settings.get(key);
  // With flush_every at its default of 1000, "5" or -5 leaves 1000, while 0 is taken as given; the
  // 128-bit fields widen the value without loss.
  if (v != nullptr && v->is_u64()) field = v->as_u64();
}

void read_flag(const Value& settings, std::string_view key, bool& field) {
  const Value* v = settings.get(key);
  if (v != nullptr && v->is_bool()) field = v->as_bool();
}

void read_write_mode(const Value& settings, WriteMode& field) {
  const Value* v = settings.get("write_mode");
  // A missing or non-string mode keeps the field silently; only a string matching neither word
  // warns.
  if (v == nullptr || !v->is_string()) return;
  const std::string_view word = v->as_string();
  if (word == "append") {
    field = WriteMode::kAppend;
  } else if (word == "truncate") {
    field = WriteMode::kTruncate;
  } else {
    // Straight to fd 2, whole: the run loop has flushed its own lines.
    (void)toolkit::sys::write_all(2, toolkit::log_line(write_mode_warning(word), "warn"));
    field = WriteMode::kAppend;
  }
}

}  // namespace

std::string write_mode_warning(std::string_view given) {
  std::string msg = "unknown write_mode '";
  msg += given;
  msg += "': must be 'append' or 'truncate'; defaulting to 'append'";
  return msg;
}

std::vector<std::string> parse_csv_columns(const toolkit::Array& items) {
  std::vector<std::string> columns;
  for (const Value& item : items)
    if (item.is_string()) columns.emplace_back(item.as_string());
  return columns;
}

WriterSettings read_writer_settings(const Value& settings) {
  WriterSettings s;
  if (!settings.is_object()) return s;
  read_text(settings, "default_file", s.default_file);
  read_text(settings, "format", s.format);
  read_count(settings, "max_open", s.max_open);
  read_count(settings, "idle_close_ms", s.idle_close_ms);
  read_count(settings, "flush_every", s.flush_every);
  read_count(settings, "flush_interval_ms", s.flush_interval_ms);
  read_flag(settings, "mkdir", s.mkdir);
  read_write_mode(settings, s.write_mode);
  // An array without strings, such as [1,2], leaves the list as empty as a missing key does.
  if (const Value* columns = settings.get("csv_columns"); columns != nullptr && columns->is_array())
    s.csv_columns = parse_csv_columns(columns->as_array());
  return s;
}

Settings read_settings(const Value& settings) {
  Settings s;
  // Assigns only the base part, so pass_through keeps its default unless the next line finds a
  // boolean for it.
  static_cast<WriterSettings&>(s) = read_writer_settings(settings);
  if (settings.is_object()) read_flag(settings, "pass_through", s.pass_through);
  return s;
}

}  // namespace spool
