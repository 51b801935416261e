// A test-only tool on the framework. The second command-line argument picks
// its processor's behaviour (and whether it has a text processor), and a
// third, when given, is an allocation budget in bytes for the whole run; the
// framework itself never reads them.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "alloc_budget.h"
#include "toolkit/envelope.h"
#include "toolkit/run.h"

namespace {

std::string g_mode;

void queue_emitter(toolkit::Value item, const toolkit::Value&, toolkit::Context& ctx) {
  toolkit::emit(ctx, std::move(item));
}

// Emits its item; when the item holds "then", queues that value for "q" too.
void queue_chainer(toolkit::Value item, const toolkit::Value&, toolkit::Context& ctx) {
  if (const toolkit::Value* then = item.get("then")) ctx.enqueue("q", "chained", *then, "");
  toolkit::emit(ctx, std::move(item));
}

void queue_thrower(toolkit::Value, const toolkit::Value&, toolkit::Context&) {
  throw std::runtime_error("queue failure");
}

// For "text": emits what it got as the string "text:" + the item's compact
// text, so that the path an item took shows; declines an item that holds
// "decline", throws for one that holds "throw", reports the allocations so
// far for "report_allocations", writes nothing for "quiet" and only sets a
// label for "label_only". For "oom_text": declines
// every item, which then goes the "oom" way.
bool text_process(std::string_view item_json, const toolkit::Value&, toolkit::Context& ctx) {
  if (g_mode == "oom_text" || item_json.find("decline") != std::string_view::npos) return false;
  if (item_json.find("report_held") != std::string_view::npos) {
    toolkit::emit(ctx, toolkit::Value(test_support::allocated_bytes()));
    return true;
  }
  if (item_json.find("report_allocations") != std::string_view::npos) {
    toolkit::emit(ctx, toolkit::Value(test_support::allocation_count()));
    return true;
  }
  // Handled, with nothing written.
  if (item_json.find("quiet") != std::string_view::npos) return true;
  // A label that no emit of this item takes.
  if (item_json.find("label_only") != std::string_view::npos) {
    ctx.set_label("left", toolkit::Value(true));
    return true;
  }
  if (item_json.find("throw") != std::string_view::npos) {
    toolkit::emit(ctx, toolkit::Value("before the throw"));
    throw std::runtime_error("text boom");
  }
  toolkit::emit(ctx, toolkit::Value("text:" + std::string(item_json)));
  return true;
}

void process(toolkit::Value item, const toolkit::Value& settings, toolkit::Context& ctx) {
  if (item.get("report_held") != nullptr) {
    // The bytes the run holds through operator new, this item included.
    toolkit::emit(ctx, toolkit::Value(test_support::allocated_bytes()));
  } else if (g_mode == "echo" || g_mode == "text") {
    toolkit::emit(ctx, std::move(item));
  } else if (g_mode == "settings") {
    toolkit::emit(ctx, settings);
  } else if (g_mode == "throw") {
    if (const toolkit::Value* t = item.get("throw"); t && t->is_bool() && t->as_bool()) {
      toolkit::emit(ctx, toolkit::Value("before the throw"));
      throw std::runtime_error("boom");
    }
    if (item.get("throw_int")) throw 7;
    toolkit::emit(ctx, std::move(item));
  } else if (g_mode == "meta") {
    ctx.set_label("kept", toolkit::Value(true));
    toolkit::emit_meta(ctx, item);
    toolkit::emit(ctx, std::move(item));
  } else if (g_mode == "labels") {
    ctx.set_label("a", toolkit::Value(1));
    toolkit::emit(ctx, item);
    toolkit::emit(ctx, std::move(item));
  } else if (g_mode == "override") {
    toolkit::emit(ctx, item, std::string_view("row-id"), std::string_view(""));
    toolkit::report_error(ctx, item, "an error");
  } else if (g_mode == "oom" || g_mode == "oom_text") {
    // {"throw_bad_alloc":true} fails as if out of memory; {"tighten":n}
    // first leaves only n more bytes to the rest of the run.
    if (item.get("throw_bad_alloc")) throw std::bad_alloc();
    if (const toolkit::Value* n = item.get("tighten")) {
      test_support::set_allocation_budget(test_support::allocated_bytes() + n->as_u64());
      throw std::bad_alloc();
    }
    toolkit::emit(ctx, std::move(item));
  } else if (g_mode == "queue") {
    // {"batches": [[name, count], ...], "then": value?} queues `count` items
    // for each named queue, in order; each item carries "then" along.
    uint64_t serial = 0;
    for (const toolkit::Value& batch : item.get("batches")->as_array()) {
      const std::string name(batch.as_array()[0].as_string());
      uint64_t count = batch.as_array()[1].as_u64();
      for (uint64_t i = 0; i < count; ++i, ++serial) {
        toolkit::Map m;
        m.insert("i", toolkit::Value(serial));
        if (const toolkit::Value* then = item.get("then")) m.insert("then", *then);
        ctx.enqueue(name, "q" + std::to_string(serial), toolkit::Value(std::move(m)), "qsrc");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc >= 3 ? argv[2] : "echo";
  if (argc >= 4) test_support::set_allocation_budget(std::strtoull(argv[3], nullptr, 10));
  toolkit::RunConfig config;
  config.processor = &process;
  if (g_mode == "text" || g_mode == "oom_text") config.text_processor = &text_process;
  if (g_mode == "queue") {
    config.queue_processors["q"] = &queue_chainer;
    config.queue_processors["quiet"] = &queue_emitter;
    config.queue_processors["bad"] = &queue_thrower;
  }
  toolkit::run(std::move(config), argc, argv);
  return 0;
}
