#include "toolkit/envelope.h"

#include "toolkit/json.h"

namespace toolkit {

namespace {

// Each line is built in one reused buffer and handed to the writer whole,
// so one line costs one write call; failures are ignored by design.
std::string& line_buffer() {
  static std::string buffer;
  buffer.clear();
  return buffer;
}

void send(Writer& w, const std::string& line) {
  (void)w.write(line);
  (void)w.flush();
}

void write_map(const Map& map, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    write_json_string(key, out);
    out += ':';
    write_json(value, out);
  }
  out += '}';
}

}  // namespace

void write_data(const Value& value, std::string_view id, std::string_view src, Writer& out) {
  std::string& line = line_buffer();
  line += "{\"t\":\"d\",\"id\":";
  write_json_string(id, line);
  line += ",\"src\":";
  write_json_string(src, line);
  line += ",\"v\":";
  write_json(value, line);
  line += "}\n";
  send(out, line);
}

void write_meta(const Value& value, Writer& out) {
  std::string& line = line_buffer();
  line += "{\"t\":\"m\",\"v\":";
  write_json(value, line);
  line += "}\n";
  send(out, line);
}

void write_input(std::string_view id, std::string_view src, Writer& err) {
  std::string& line = line_buffer();
  line += "{\"type\":\"input\",\"id\":";
  write_json_string(id, line);
  line += ",\"src\":";
  write_json_string(src, line);
  line += "}\n";
  send(err, line);
}

void write_trace(std::string_view id, std::string_view src, const Map& labels,
                 std::optional<std::string_view> channel, Writer& err) {
  std::string& line = line_buffer();
  line += "{\"type\":\"trace\",\"id\":";
  write_json_string(id, line);
  line += ",\"src\":";
  write_json_string(src, line);
  line += ",\"labels\":";
  write_map(labels, line);
  if (channel) {
    line += ",\"channel\":";
    write_json_string(*channel, line);
  }
  line += "}\n";
  send(err, line);
}

std::string log_line(std::string_view msg, std::string_view level) {
  std::string line = "{\"type\":\"log\",\"level\":";
  write_json_string(level, line);
  line += ",\"msg\":";
  write_json_string(msg, line);
  line += "}\n";
  return line;
}

void write_log(std::string_view msg, std::string_view level, Writer& err) {
  send(err, log_line(msg, level));
}

void write_error(const Value& input, std::string_view msg, std::string_view id,
                 std::string_view src, Writer& err) {
  std::string& line = line_buffer();
  line += "{\"type\":\"error\",\"error\":";
  write_json_string(msg, line);
  line += ",\"input\":";
  write_json(input, line);
  line += ",\"id\":";
  write_json_string(id, line);
  line += ",\"src\":";
  write_json_string(src, line);
  line += "}\n";
  send(err, line);
}

void emit(Context& ctx, Value value, std::optional<std::string_view> id,
          std::optional<std::string_view> src) {
  std::string_view the_id = id ? *id : std::string_view(ctx.id);
  std::string_view the_src = src ? *src : std::string_view(ctx.src);
  Map labels = std::move(ctx.labels);
  ctx.labels = Map();
  write_trace(the_id, the_src, labels, "data", ctx.err);
  if (!ctx.dirs.empty()) value = contract_dirs(std::move(value), ctx.dirs);
  write_data(value, the_id, the_src, ctx.out);
}

void emit_meta(Context& ctx, Value value) {
  write_trace(ctx.id, ctx.src, Map(), "meta", ctx.err);
  if (!ctx.dirs.empty()) value = contract_dirs(std::move(value), ctx.dirs);
  write_meta(value, ctx.out);
}

void report_error(Context& ctx, const Value& input, std::string_view msg) {
  write_error(input, msg, ctx.id, ctx.src, ctx.err);
}

}  // namespace toolkit
