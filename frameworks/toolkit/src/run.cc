#include "toolkit/run.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "toolkit/compact_json.h"
#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/line_reader.h"
#include "toolkit/paths.h"
#include "toolkit/reused_buffer.h"
#include "toolkit/sys.h"
#include "toolkit/utf8.h"
#include "toolkit/writer.h"

namespace toolkit {

namespace {

constexpr size_t kStdinBufferSize = 64 * 1024;

// The Ctrl-C facility: one SIGINT handler per process. It only stores true
// into the flag of the run that installed it; SA_RESTART keeps a read that
// waits on standard input going.
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_handler_installed{false};

void on_sigint(int) { g_interrupted.store(true, std::memory_order_relaxed); }

// Returns the flag the handler sets, or nullptr when installation failed
// (also on a second installation in one process).
std::atomic<bool>* install_ctrl_c_handler() {
  if (g_handler_installed.exchange(true)) return nullptr;
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) return nullptr;
  return &g_interrupted;
}

// A host may start the tool with standard input, output or error closed.
// The first file the tool opened would then take that descriptor, and the
// records meant for the stream would land in the file. Each closed one is
// opened on /dev/null instead; what goes to it is lost, as the host asked.
void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::env().fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    // The descriptors below `fd` are open, so the lowest free one is `fd`.
    (void)sys::open_path("/dev/null", O_RDWR);
  }
}

bool accepts_meta(const Value& settings) {
  const Value* flag = settings.get("accept_meta");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

std::string text_or_empty(const Map& envelope, std::string_view key) {
  const Value* v = envelope.find(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The item of an accepted envelope: its "v" (an empty object when absent),
// with directory tokens expanded.
void take_item(Map& envelope, const Dirs& dirs, Value& v) {
  if (Value* given = envelope.find("v"))
    v = std::move(*given);
  else
    v = Value(Map());
  if (!dirs.empty()) v = expand_dirs(std::move(v), dirs);
}

constexpr std::string_view kOutOfMemory = "out of memory";

size_t length_without_lf(std::string_view raw) {
  return !raw.empty() && raw.back() == '\n' ? raw.size() - 1 : raw.size();
}

// The error record of a line that ran out of memory, whose item cannot be
// shown: the line's place on standard input stands in for it. If memory is
// still too short for this small record, it is dropped.
void report_line_failure(std::string_view msg, uint64_t line_number, size_t bytes, std::string_view id,
                         std::string_view src, Writer& err) noexcept {
  try {
    Map where;
    where.insert_new("line", Value(line_number));
    where.insert_new("bytes", Value(bytes));
    write_error(Value(std::move(where)), msg, id, src, err);
  } catch (const std::bad_alloc&) {
  }
}

// The processor owned the item and may have changed it; the line it came
// from gives it back as it stood before the call. The processor may have
// failed for lack of memory, and rebuilding the item can fail the same way:
// then the line's place stands in for it.
void report_panic(Context& ctx, std::string_view text, const Dirs& dirs, uint64_t line_number,
                  size_t bytes) {
  try {
    auto again = parse_json(text);
    Value original;
    if (again.ok()) take_item(again->as_object(), dirs, original);
    report_error(ctx, original, "processor panicked");
    return;
  } catch (const std::bad_alloc&) {
  }
  report_line_failure("processor panicked", line_number, bytes, ctx.id, ctx.src, ctx.err);
}

// The members of an accepted envelope, as their compact texts.
struct EnvelopeText {
  std::string_view id;   // empty when absent
  std::string_view src;  // empty when absent
  std::string_view v;    // "{}" when absent
};

// Reads the canonical compact text of an envelope as the Value path does,
// from the index of its members: false for what the loop skips (not an
// object, `t` not accepted). Keys stand once in such a text, so the member
// found is the one that counts.
bool read_envelope_text(std::string_view compact, const CompactObjectIndex& members, bool accept_meta,
                        EnvelopeText& envelope) {
  if (!members.known) return false;
  std::string_view t;
  envelope = EnvelopeText{};
  bool has_v = false;
  int found = 0;
  // Once all four are found, no member after them counts.
  for (size_t i = 0; found < 4 && i < members.count; ++i) {
    const CompactObjectIndex::Member& member = members.members[i];
    const char* key = compact.data() + member.key;
    const std::string_view value(compact.data() + member.value, member.value_size);
    switch (member.key_size) {
      case 1:
        if (key[0] == 't') {
          t = value;
        } else if (key[0] == 'v') {
          envelope.v = value;
          has_v = true;
        } else {
          continue;
        }
        break;
      case 2:
        if (key[0] != 'i' || key[1] != 'd') continue;
        envelope.id = value;
        break;
      case 3:
        if (std::memcmp(key, "src", 3) != 0) continue;
        envelope.src = value;
        break;
      default:
        continue;
    }
    ++found;
  }
  if (!(t == "\"d\"" || (t == "\"m\"" && accept_meta))) return false;
  if (!has_v) envelope.v = "{}";
  return true;
}

// The text of an `id` or `src` given as its compact text, set into `out`:
// a string's text, else empty.
void set_envelope_text(std::string_view compact, std::string& out, std::string& scratch) {
  if (compact_is_string(compact))
    out.assign(compact_string_text(compact, scratch));
  else
    out.clear();
}

// An `id` or `src` given as its compact text, as the input record writes it.
std::string_view envelope_json(std::string_view compact) { return compact_is_string(compact) ? compact : "\"\""; }

// A string in the text that may start with a directory token. Canonical
// text writes "$" as it is, so no token hides behind an escape.
bool may_hold_token(std::string_view compact) { return compact.find("\"$") != std::string_view::npos; }

// Hands each line of standard input to the tool: reads the envelope (as
// compact text for a tool with a text processor, where it can, else as a
// Value), writes the input record and calls the processor.
class LineHandler {
 public:
  LineHandler(const RunConfig& config, const Value& settings, const Dirs& dirs, StateStore& state,
              WorkQueue& queue, Writer& out, Writer& err, LineReader& input)
      : config_(config), settings_(settings), accept_meta_(accepts_meta(settings)), dirs_(dirs),
        state_(state), queue_(queue), out_(out), err_(err), input_(input),
        text_ctx_("", "", dirs, state, queue, out, err) {}

  enum class Outcome {
    kSkipped,  // no item: nothing to drain after it
    kDone,     // the queue is drained after it
    kEndsRun,  // the line is not valid UTF-8
  };

  Outcome handle(std::string_view raw, uint64_t line_number) {
    const size_t bytes = length_without_lf(raw);
    const std::string_view body = strip_line_end(raw);
    // A line that begins and ends as an object has nothing to trim, and
    // one that transcodes is valid UTF-8: the reader refuses any other.
    const bool object_line = !body.empty() && body.front() == '{' && body.back() == '}';
    std::string_view text = body;
    if (!object_line) {
      if (!is_valid_utf8(raw)) return Outcome::kEndsRun;
      text = trim_unicode_whitespace(body);
      if (text.empty()) return Outcome::kSkipped;
    }
    if (config_.text_processor != nullptr && worth_transcoding()) {
      std::optional<Outcome> done;
      bool line_released = false;
      try {
        envelope_json_.clear();
        // A huge line's compact text takes about its size: room for that at
        // once (and for the writer's reach past a token's end), not a
        // doubling past it.
        if (text.size() > kKeptBufferBytes) envelope_json_.reserve(text.size() + 4096);
        const bool transcoded = transcode_json_indexed(text, envelope_json_, "v", envelope_members_, item_members_);
        note_transcoding(transcoded);
        if (transcoded) {
          // The compact text stands for the line from here on: a huge line
          // is not held beside it.
          if (raw.size() > kKeptBufferBytes) {
            input_.release_long_line();
            line_released = true;
          }
          done = handle_text(line_number, bytes);
        }
      } catch (const std::bad_alloc&) {
        std::string().swap(envelope_json_);
        if (!line_released && object_line && !is_valid_utf8(raw)) return Outcome::kEndsRun;
        report_line_failure(kOutOfMemory, line_number, bytes, "", "", err_);
        done = Outcome::kDone;
      }
      release_if_large(envelope_json_);
      release_if_large(scratch_);
      if (done) return *done;
    }
    if (object_line && !is_valid_utf8(raw)) return Outcome::kEndsRun;
    return handle_value(text, line_number, bytes);
  }

 private:
  // The envelope in envelope_json_, read as text; the item as a Value, for
  // the processor or an error record, is parsed from that text too. A
  // failing allocation before the input record leaves for the caller.
  Outcome handle_text(uint64_t line_number, size_t bytes) {
    const std::string_view text = envelope_json_;
    EnvelopeText envelope;
    if (!read_envelope_text(envelope_json_, envelope_members_, accept_meta_, envelope)) return Outcome::kSkipped;
    // The context of every item read as text, as a fresh one would be: its
    // id and src, no labels. The strings keep their blocks from item to item.
    Context& ctx = text_ctx_;
    const ReleaseIfLarge release_id(ctx.id), release_src(ctx.src);
    set_envelope_text(envelope.id, ctx.id, scratch_);
    set_envelope_text(envelope.src, ctx.src, scratch_);
    if (!ctx.labels.empty()) ctx.labels = Map();
    if (!dirs_.empty() && may_hold_token(envelope.v)) {
      // Directory tokens are expanded on the Value, for the processor.
      return call_with_value(
          ctx.id, ctx.src, [&](Value& v) { v = item_from_line(text); }, text, line_number, bytes);
    }
    try {
      // Canonical text escapes a string as the record writer does.
      write_input_json(envelope_json(envelope.id), envelope_json(envelope.src), err_);
    } catch (const std::bad_alloc&) {
      report_line_failure(kOutOfMemory, line_number, bytes, ctx.id, ctx.src, err_);
      return Outcome::kSkipped;
    }
    try {
      // The processor's reads of the item's members take them from the
      // transcoder's notes.
      const KnownCompactMembers item_members(envelope.v, item_members_);
      if (config_.text_processor(envelope.v, settings_, ctx)) return Outcome::kDone;
    } catch (...) {
      report_panic(ctx, text, dirs_, line_number, bytes);
      return Outcome::kDone;
    }
    // Declined: the processor gets the item as a Value.
    Value v;
    try {
      v = item_from_line(text);
    } catch (const std::bad_alloc&) {
      report_line_failure(kOutOfMemory, line_number, bytes, ctx.id, ctx.src, err_);
      return Outcome::kDone;
    }
    call_processor(ctx, std::move(v), text, line_number, bytes);
    return Outcome::kDone;
  }

  // The item as a Value, as the Value path takes it from the line (or from
  // the line's compact text, which parses to the same envelope).
  Value item_from_line(std::string_view text) {
    Value v;
    if (auto parsed = parse_json(text); parsed.ok()) take_item(parsed->as_object(), dirs_, v);
    return v;
  }

  // The line parsed into a Value. A parsed line takes many times its size:
  // one huge line may not fit, and then costs only its own item. Where the
  // envelope was read, the record carries its id and src.
  Outcome handle_value(std::string_view text, uint64_t line_number, size_t bytes) {
    try {
      auto parsed = parse_json(text);
      if (!parsed.ok() || !parsed->is_object()) return Outcome::kSkipped;
      Map& envelope = parsed->as_object();

      const Value* t = envelope.find("t");
      if (t == nullptr || !t->is_string()) return Outcome::kSkipped;
      const std::string_view kind = t->as_string();
      if (!(kind == "d" || (kind == "m" && accept_meta_))) return Outcome::kSkipped;

      return call_with_value(
          text_or_empty(envelope, "id"), text_or_empty(envelope, "src"),
          [&](Value& v) { take_item(envelope, dirs_, v); }, text, line_number, bytes);
    } catch (const std::bad_alloc&) {
      report_line_failure(kOutOfMemory, line_number, bytes, "", "", err_);
      return Outcome::kDone;
    }
  }

  // The item that `take` makes, its input record and the processor call.
  // Memory that runs out before the record is out costs the line its item,
  // reported with its id and src.
  template <typename Take>
  Outcome call_with_value(std::string id, std::string src, Take&& take, std::string_view text,
                          uint64_t line_number, size_t bytes) {
    Value v;
    try {
      take(v);
      write_input(id, src, err_);
    } catch (const std::bad_alloc&) {
      report_line_failure(kOutOfMemory, line_number, bytes, id, src, err_);
      return Outcome::kSkipped;
    }
    Context ctx(std::move(id), std::move(src), dirs_, state_, queue_, out_, err_);
    call_processor(ctx, std::move(v), text, line_number, bytes);
    return Outcome::kDone;
  }

  void call_processor(Context& ctx, Value v, std::string_view text, uint64_t line_number, size_t bytes) {
    try {
      config_.processor(std::move(v), settings_, ctx);
    } catch (...) {
      report_panic(ctx, text, dirs_, line_number, bytes);
    }
  }

  // A line the transcoder declines costs its try on top of the parse. After
  // kDeclinesInARow declines in a row (input whose strings it leaves to the
  // reader, say), only every kProbeEvery-th line is offered to it, until
  // one transcodes again.
  static constexpr int kDeclinesInARow = 16;
  static constexpr int kProbeEvery = 256;
  bool worth_transcoding() {
    if (lines_to_skip_ == 0) return true;
    --lines_to_skip_;
    return false;
  }
  void note_transcoding(bool transcoded) {
    declines_in_a_row_ = transcoded ? 0 : declines_in_a_row_ + 1;
    if (declines_in_a_row_ >= kDeclinesInARow) lines_to_skip_ = kProbeEvery - 1;
  }

  const RunConfig& config_;
  const Value& settings_;
  const bool accept_meta_;
  const Dirs& dirs_;
  StateStore& state_;
  WorkQueue& queue_;
  Writer& out_;
  Writer& err_;
  LineReader& input_;
  std::string envelope_json_;  // the line's envelope as compact text
  // Where the members of the envelope and of its item stand in it.
  CompactObjectIndex envelope_members_;
  CompactObjectIndex item_members_;
  std::string scratch_;        // a decoded id or src
  Context text_ctx_;           // see handle_text
  int declines_in_a_row_ = 0;
  int lines_to_skip_ = 0;
};

}  // namespace

Value load_settings(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return Value(Map());
  std::string_view text(argv[1]);
  // A settings argument that is not UTF-8 text is treated as missing.
  if (!is_valid_utf8(text)) return Value(Map());
  auto parsed = parse_json(text);
  if (!parsed.ok()) return Value(Map());
  return std::move(parsed).value();
}

void run(RunConfig config, int argc, char** argv) {
  open_closed_standard_streams();
  Value settings = load_settings(argc, argv);
  Dirs dirs = dirs_from_env();
  StateStore state;
  WorkQueue queue;
  std::atomic<bool> own_flag{false};
  std::atomic<bool>* stop = install_ctrl_c_handler();
  if (stop == nullptr) stop = &own_flag;  // no Ctrl-C stop for this run
  ::signal(SIGPIPE, SIG_IGN);

  // A line too long for the memory left is skipped, not the end of the run.
  auto input = std::make_unique<LineReader>(0, kStdinBufferSize, LineReader::LinesThatDoNotFit::kDrop);
  FdWriter out(1);
  FdWriter err(2);
  LineHandler lines(config, settings, dirs, state, queue, out, err, *input);

  std::string_view raw;
  Error read_error;
  uint64_t line_number = 0;  // 1-based, every line read counts
  for (;;) {
    LineReader::Outcome outcome = input->next(raw, read_error);
    if (outcome == LineReader::Outcome::kEof) break;
    if (stop->load(std::memory_order_relaxed)) break;
    if (outcome == LineReader::Outcome::kError) break;
    ++line_number;
    if (outcome == LineReader::Outcome::kDropped) {
      report_line_failure(kOutOfMemory, line_number, input->dropped_length(), "", "", err);
      continue;
    }
    const LineHandler::Outcome handled = lines.handle(raw, line_number);
    input->release_long_line();
    if (handled == LineHandler::Outcome::kEndsRun) break;
    if (handled == LineHandler::Outcome::kDone && !queue.empty())
      drain_queue(queue, config.queue_processors, settings, state, out, err, dirs);
  }
  input.reset();

  if (!queue.empty())
    drain_queue(queue, config.queue_processors, settings, state, out, err, dirs);
  (void)err.flush();
  (void)out.flush();
}

}  // namespace toolkit
