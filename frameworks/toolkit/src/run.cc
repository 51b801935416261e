#include "toolkit/run.h"

#include <signal.h>

#include <atomic>
#include <memory>
#include <string>

#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/line_reader.h"
#include "toolkit/paths.h"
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
Value take_item(Map& envelope, const Dirs& dirs) {
  Value v;
  if (Value* given = envelope.find("v"))
    v = std::move(*given);
  else
    v = Value(Map());
  if (!dirs.empty()) v = expand_dirs(std::move(v), dirs);
  return v;
}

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
  Value settings = load_settings(argc, argv);
  const bool accept_meta = accepts_meta(settings);
  Dirs dirs = dirs_from_env();
  StateStore state;
  WorkQueue queue;
  std::atomic<bool> own_flag{false};
  std::atomic<bool>* stop = install_ctrl_c_handler();
  if (stop == nullptr) stop = &own_flag;  // no Ctrl-C stop for this run
  ::signal(SIGPIPE, SIG_IGN);

  auto input = std::make_unique<LineReader>(0, kStdinBufferSize);
  FdWriter out(1);
  FdWriter err(2);

  std::string_view raw;
  Error read_error;
  for (;;) {
    LineReader::Outcome outcome = input->next(raw, read_error);
    if (outcome == LineReader::Outcome::kEof) break;
    if (stop->load(std::memory_order_relaxed)) break;
    if (outcome == LineReader::Outcome::kError) break;
    if (!is_valid_utf8(raw)) break;

    std::string_view text = trim_unicode_whitespace(strip_line_end(raw));
    if (text.empty()) continue;
    auto parsed = parse_json(text);
    if (!parsed.ok() || !parsed->is_object()) continue;
    Map& envelope = parsed->as_object();

    const Value* t = envelope.find("t");
    if (t == nullptr || !t->is_string()) continue;
    const std::string_view kind = t->as_string();
    if (!(kind == "d" || (kind == "m" && accept_meta))) continue;

    std::string id = text_or_empty(envelope, "id");
    std::string src = text_or_empty(envelope, "src");
    Value v = take_item(envelope, dirs);

    write_input(id, src, err);
    Context ctx(std::move(id), std::move(src), dirs, state, queue, out, err);
    try {
      config.processor(std::move(v), settings, ctx);
    } catch (...) {
      // The processor owned the item and may have changed it; the line it
      // came from gives it back as it stood before the call.
      auto again = parse_json(text);
      Value original = again.ok() ? take_item(again->as_object(), dirs) : Value();
      report_error(ctx, original, "processor panicked");
    }
    if (!queue.empty())
      drain_queue(queue, config.queue_processors, settings, state, out, err, dirs);
  }
  input.reset();

  if (!queue.empty())
    drain_queue(queue, config.queue_processors, settings, state, out, err, std::move(dirs));
  (void)err.flush();
  (void)out.flush();
}

}  // namespace toolkit
