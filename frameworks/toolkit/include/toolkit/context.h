// What a processor plugs into the run loop and what each call receives: the
// Processor type, the RunConfig, the per-call Context, the run's work queue
// of QueueItems and its StateStore.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "toolkit/paths.h"
#include "toolkit/value.h"
#include "toolkit/writer.h"

namespace toolkit {

class Context;

// A plain function: the item (its own copy), the run's settings, the call's
// context. It answers only through the context and may throw.
using Processor = void (*)(Value item, const Value& settings, Context& ctx);

// A processor of the item as its compact JSON text, the text write_json
// makes of it. It handles the item and returns true, or returns false having
// answered nothing through the context; the item then goes to the
// processor as a Value. It may throw, as a processor may.
using TextProcessor = bool (*)(std::string_view item_json, const Value& settings, Context& ctx);

struct RunConfig {
  Processor processor = nullptr;
  // Optional: offered each item whose envelope the run loop reads as text.
  TextProcessor text_processor = nullptr;
  std::unordered_map<std::string, Processor> queue_processors;
};

struct QueueItem {
  std::string queue;
  std::string id;
  Value value;
  std::string src;
};

using WorkQueue = std::deque<QueueItem>;

// A user-defined kind of state entry, released through its own destructor.
class CustomState {
 public:
  virtual ~CustomState() = default;
};

struct ValueRing {
  uint64_t first = 0;
  uint64_t second = 0;
  std::deque<Value> values;
};

// The nine kinds of state entry, in their fixed order.
using StateEntry = std::variant<bool,                                       // plain value
                                int64_t,                                    // plain value
                                uint64_t,                                   // plain value
                                std::unordered_set<std::string>,            // text set
                                std::unordered_map<std::string, Value>,     // value map
                                ValueRing,                                  // value ring
                                double,                                     // plain value
                                std::unordered_map<std::string, uint64_t>,  // number map
                                std::shared_ptr<CustomState>>;              // custom object

class StateStore {
 public:
  StateEntry* get(const std::string& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  void insert(std::string key, StateEntry entry) { entries_.insert_or_assign(std::move(key), std::move(entry)); }
  bool remove(const std::string& key) { return entries_.erase(key) > 0; }
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, StateEntry> entries_;
};

class Context {
 public:
  // Refers to `dirs`, which outlives the context: the run's list, read by
  // every item's context without a copy.
  Context(std::string id, std::string src, const Dirs& dirs, StateStore& state, WorkQueue& queue, Writer& out,
          Writer& err)
      : id(std::move(id)), src(std::move(src)), dirs(dirs), state(state), queue(queue), out(out), err(err) {}
  // Holds a list of its own, for a caller that builds one for this context.
  Context(std::string id, std::string src, Dirs&& dirs, StateStore& state, WorkQueue& queue, Writer& out,
          Writer& err)
      : id(std::move(id)), src(std::move(src)), own_dirs_(std::move(dirs)), dirs(own_dirs_), state(state),
        queue(queue), out(out), err(err) {}
  // `dirs` may refer into the context itself.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Queues an item for the named queue processor; it is handled by the next drain.
  void enqueue(std::string queue_name, std::string item_id, Value value, std::string item_src) {
    queue.push_back(QueueItem{std::move(queue_name), std::move(item_id), std::move(value),
                              std::move(item_src)});
  }
  // Sets a label that the next emit's trace record carries.
  void set_label(std::string key, Value value) { labels.insert(std::move(key), std::move(value)); }

  std::string id;
  std::string src;

 private:
  Dirs own_dirs_;  // empty unless the context was given a list to hold

 public:
  const Dirs& dirs;
  Map labels;
  StateStore& state;
  WorkQueue& queue;
  Writer& out;
  Writer& err;
};

// Hands queued items to their queue processors, first in first out, at most
// 100000 per call.
void drain_queue(WorkQueue& queue, const std::unordered_map<std::string, Processor>& processors,
                 const Value& settings, StateStore& state, Writer& out, Writer& err, const Dirs& dirs);

}  // namespace toolkit
