#include "toolkit/run.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/line_reader.h"
#include "toolkit/paths.h"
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
  const bool accept_meta = accepts_meta(settings);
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
    if (!is_valid_utf8(raw)) break;

    std::string_view text = trim_unicode_whitespace(strip_line_end(raw));
    if (text.empty()) continue;

    // A parsed line takes many times its size: one huge line may not fit,
    // and then costs only its own item. Where the envelope was read, the
    // record carries its id and src.
    try {
      auto parsed = parse_json(text);
      if (!parsed.ok() || !parsed->is_object()) continue;
      Map& envelope = parsed->as_object();

      const Value* t = envelope.find("t");
      if (t == nullptr || !t->is_string()) continue;
      const std::string_view kind = t->as_string();
      if (!(kind == "d" || (kind == "m" && accept_meta))) continue;

      std::string id = text_or_empty(envelope, "id");
      std::string src = text_or_empty(envelope, "src");
      Value v;
      try {
        take_item(envelope, dirs, v);
        write_input(id, src, err);
      } catch (const std::bad_alloc&) {
        report_line_failure(kOutOfMemory, line_number, length_without_lf(raw), id, src, err);
        continue;
      }

      Context ctx(std::move(id), std::move(src), dirs, state, queue, out, err);
      try {
        config.processor(std::move(v), settings, ctx);
      } catch (...) {
        report_panic(ctx, text, dirs, line_number, length_without_lf(raw));
      }
    } catch (const std::bad_alloc&) {
      report_line_failure(kOutOfMemory, line_number, length_without_lf(raw), "", "", err);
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
