#include "toolkit/envelope.h"

#include <cstdint>
#include <cstring>

#include "json_out.h"
#include "toolkit/json.h"
#include "toolkit/reused_buffer.h"

namespace toolkit {

namespace {

using json_internal::JsonOut;
using json_internal::put_string;
using json_internal::put_value;

// Each line is built in one reused buffer and handed to the writer whole,
// so one line costs one write call; failures are ignored by design.
std::string& line_buffer() {
  // Area mode never shrinks this string, so its size is working room left from earlier records;
  // only the sink's text() marks where the current record ends.
  static std::string area;
  return area;
}

void send(Writer& w, std::string_view line) { (void)w.write_flushed(line); }

// Sends the line a JsonOut built in line_buffer(); the JsonOut is done with.
void send_built(Writer& w, const JsonOut& sink) {
  send(w, sink.text());
  release_if_large(line_buffer());
}

void put_id_src(JsonOut& out, std::string_view id, std::string_view src) {
  // The leading comma means a member must already stand in the object, as the "t" or "type" tag
  // does in the callers.
  out.put_literal(",\"id\":");
  put_string(out, id);
  out.put_literal(",\"src\":");
  put_string(out, src);
}

// The texts of an emit that depend on its id and src alone, kept for the
// last pair: the emits of one item mostly share the item's id and src.
struct EmitTexts {
  std::string id, src;
  std::string data_head;  // {"t":"d","id":...,"src":...,"v":
  std::string trace;      // the trace record of channel "data" without labels
};

const EmitTexts& emit_texts(std::string_view id, std::string_view src) {
  static EmitTexts texts;
  static bool set = false;
  if (set && texts.id == id && texts.src == src) return texts;
  texts.id.assign(id);
  texts.src.assign(src);
  texts.data_head.clear();
  {
    JsonOut sink(texts.data_head);
    sink.put_literal("{\"t\":\"d\"");
    put_id_src(sink, id, src);
    sink.put_literal(",\"v\":");
  }
  texts.trace.clear();
  {
    JsonOut sink(texts.trace);
    sink.put_literal("{\"type\":\"trace\"");
    put_id_src(sink, id, src);
    sink.put_literal(",\"labels\":{},\"channel\":\"data\"}\n");
  }
  set = true;
  return texts;
}

// The data envelope of `value` after its head.
void write_data_after(const std::string& head, const Value& value, Writer& out) {
  JsonOut sink(line_buffer(), JsonOut::Area{});
  sink.put(head.data(), head.size());
  put_value(sink, value);
  sink.put_literal("}\n");
  send_built(out, sink);
}

}  // namespace

void write_data(const Value& value, std::string_view id, std::string_view src, Writer& out) {
  write_data_after(emit_texts(id, src).data_head, value, out);
}

void write_meta(const Value& value, Writer& out) {
  JsonOut sink(line_buffer(), JsonOut::Area{});
  sink.put_literal("{\"t\":\"m\",\"v\":");
  put_value(sink, value);
  sink.put_literal("}\n");
  send_built(out, sink);
}

void write_input(std::string_view id, std::string_view src, Writer& err) {
  JsonOut sink(line_buffer(), JsonOut::Area{});
  sink.put_literal("{\"type\":\"input\"");
  put_id_src(sink, id, src);
  sink.put_literal("}\n");
  send_built(err, sink);
}

// Copies a piece of a record: one of up to 16 bytes, as an id or src
// mostly is, in two overlapping moves of a word or two.
inline char* put_piece(char* p, std::string_view piece) {
  const size_t n = piece.size();
  if (n >= 8 && n <= 16) {
    uint64_t first, last;
    std::memcpy(&first, piece.data(), 8);
    std::memcpy(&last, piece.data() + n - 8, 8);
    std::memcpy(p, &first, 8);
    std::memcpy(p + n - 8, &last, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t first, last;
    std::memcpy(&first, piece.data(), 4);
    std::memcpy(&last, piece.data() + n - 4, 4);
    std::memcpy(p, &first, 4);
    std::memcpy(p + n - 4, &last, 4);
  } else {
    std::memcpy(p, piece.data(), n);
  }
  return p + n;
}

void write_input_json(std::string_view id_json, std::string_view src_json, Writer& err) {
  static constexpr std::string_view kHead = "{\"type\":\"input\",\"id\":";
  static constexpr std::string_view kSrc = ",\"src\":";
  static constexpr std::string_view kEnd = "}\n";
  // The head stays in place from record to record; only what follows it
  // is written anew.
  static std::string line(kHead);
  const size_t size = kHead.size() + id_json.size() + kSrc.size() + src_json.size() + kEnd.size();
  if (line.size() < size) line.resize(size);
  char* p = put_piece(line.data() + kHead.size(), id_json);
  std::memcpy(p, kSrc.data(), kSrc.size());
  p = put_piece(p + kSrc.size(), src_json);
  std::memcpy(p, kEnd.data(), kEnd.size());
  send(err, std::string_view(line.data(), size));
  if (line.capacity() > kKeptBufferBytes) std::string(kHead).swap(line);
}

void write_trace(std::string_view id, std::string_view src, const Map& labels,
                 std::optional<std::string_view> channel, Writer& err) {
  JsonOut sink(line_buffer(), JsonOut::Area{});
  sink.put_literal("{\"type\":\"trace\"");
  put_id_src(sink, id, src);
  sink.put_literal(",\"labels\":");
  json_internal::put_map(sink, labels);
  if (channel) {
    sink.put_literal(",\"channel\":");
    put_string(sink, *channel);
  }
  sink.put_literal("}\n");
  send_built(err, sink);
}

std::string log_line(std::string_view msg, std::string_view level) {
  std::string line;
  {
    // This sink appends to `line` and trims it to the written text only in its destructor, so the
    // inner scope must close before the return.
    JsonOut sink(line);
    sink.put_literal("{\"type\":\"log\",\"level\":");
    put_string(sink, level);
    sink.put_literal(",\"msg\":");
    put_string(sink, msg);
    sink.put_literal("}\n");
  }
  return line;
}

void write_log(std::string_view msg, std::string_view level, Writer& err) {
  send(err, log_line(msg, level));
}

void write_error(const Value& input, std::string_view msg, std::string_view id,
                 std::string_view src, Writer& err) {
  JsonOut sink(line_buffer(), JsonOut::Area{});
  sink.put_literal("{\"type\":\"error\",\"error\":");
  put_string(sink, msg);
  sink.put_literal(",\"input\":");
  put_value(sink, input);
  put_id_src(sink, id, src);
  sink.put_literal("}\n");
  send_built(err, sink);
}

namespace {

// The trace record of an emit; the context's labels go with it and leave
// the context empty for the next emit.
void write_emit_trace(Context& ctx, const EmitTexts& texts) {
  if (ctx.labels.empty()) {
    send(ctx.err, texts.trace);
    return;
  }
  Map labels = std::move(ctx.labels);
  ctx.labels = Map();
  write_trace(texts.id, texts.src, labels, "data", ctx.err);
}

}  // namespace

void emit(Context& ctx, Value value, std::optional<std::string_view> id,
          std::optional<std::string_view> src) {
  const EmitTexts& texts = emit_texts(id ? *id : std::string_view(ctx.id), src ? *src : std::string_view(ctx.src));
  write_emit_trace(ctx, texts);
  if (!ctx.dirs.empty()) value = contract_dirs(std::move(value), ctx.dirs);
  write_data_after(texts.data_head, value, ctx.out);
}

void emit_kept(Context& ctx, const Value& value, std::optional<std::string_view> id,
               std::optional<std::string_view> src) {
  if (!ctx.dirs.empty()) {
    emit(ctx, value, id, src);
    return;
  }
  const EmitTexts& texts = emit_texts(id ? *id : std::string_view(ctx.id), src ? *src : std::string_view(ctx.src));
  write_emit_trace(ctx, texts);
  write_data_after(texts.data_head, value, ctx.out);
}

Status emit_json(Context& ctx, std::string_view value_json, std::optional<std::string_view> id,
                 std::optional<std::string_view> src) {
  if (!ctx.dirs.empty()) {
    auto value = parse_json(value_json);
    if (!value.ok()) return Error("invalid JSON: " + value.error().to_string());
    emit(ctx, std::move(value).value(), id, src);
    return Status::Ok();
  }
  std::string_view the_id = id ? *id : std::string_view(ctx.id);
  std::string_view the_src = src ? *src : std::string_view(ctx.src);
  // The trace record goes through the shared line buffer first.
  static std::string line;
  start_data_line(line, the_id, the_src);
  line.append(value_json);
  send_data_line(ctx, line, the_id, the_src);
  release_if_large(line);
  return Status::Ok();
}

void start_data_line(std::string& line, std::string_view id, std::string_view src) {
  line.assign(emit_texts(id, src).data_head);
}

void send_data_line(Context& ctx, std::string& line, std::string_view id, std::string_view src) {
  write_emit_trace(ctx, emit_texts(id, src));
  line.append("}\n");
  send(ctx.out, line);
}

void emit_meta(Context& ctx, Value value) {
  // Passes an empty Map, so labels pending in the context stay there for the next emit.
  write_trace(ctx.id, ctx.src, Map(), "meta", ctx.err);
  if (!ctx.dirs.empty()) value = contract_dirs(std::move(value), ctx.dirs);
  write_meta(value, ctx.out);
}

void report_error(Context& ctx, const Value& input, std::string_view msg) {
  write_error(input, msg, ctx.id, ctx.src, ctx.err);
}

}  // namespace toolkit
