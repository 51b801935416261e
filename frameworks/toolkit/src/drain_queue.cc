/*
 * Runs queued items front to back through the processor named by their queue, stopping at a limit
 * because processors get the same queue and may refill it.
 */
#include "toolkit/context.h"
#include "toolkit/envelope.h"

namespace toolkit {

namespace {
constexpr size_t kDrainLimit = 100000;
}

void drain_queue(WorkQueue& queue, const std::unordered_map<std::string, Processor>& processors,
                 const Value& settings, StateStore& state, Writer& out, Writer& err, const Dirs& dirs) {
  size_t handled = 0;
  while (!queue.empty() && handled < kDrainLimit) {
    // Taken out before the processor runs, so changes to the queue cannot touch it.
    QueueItem item = std::move(queue.front());
    queue.pop_front();
    auto it = processors.find(item.queue);
    if (it == processors.end()) {
      write_log("No processor for queue '" + item.queue + "', dropping item", "warn", err);
      // Not counted as handled; the pop alone guarantees progress.
      continue;
    }
    Context ctx(item.id, item.src, dirs, state, queue, out, err);
    try {
      it->second(item.value, settings, ctx);
    } catch (...) {
      // A throw costs only this item, which still counts towards the limit.
      report_error(ctx, item.value, "queue processor panicked");
    }
    ++handled;
  }
  if (handled >= kDrainLimit) write_log("Queue drain hit safety limit", "error", err);
}

}  // namespace toolkit
