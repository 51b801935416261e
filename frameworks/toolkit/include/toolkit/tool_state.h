// ToolStateCell: a writer tool's process-wide state, created once from the
// first caller's input and afterwards handed out behind one mutex. A caller
// that throws while holding the lock releases it during unwinding, so later
// callers and the closing step carry on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "toolkit/light_mutex.h"

namespace toolkit {

template <typename State>
class ToolStateCell {
 public:
  // Exclusive access to the state for as long as it lives.
  class Locked {
   public:
    State& operator*() const { return *state_; }
    State* operator->() const { return state_; }

   private:
    friend class ToolStateCell;
    Locked(std::unique_lock<LightMutex> lock, State* state) : lock_(std::move(lock)), state_(state) {}
    std::unique_lock<LightMutex> lock_;
    State* state_;
  };

  ToolStateCell() = default;
  ToolStateCell(const ToolStateCell&) = delete;
  ToolStateCell& operator=(const ToolStateCell&) = delete;

  // The state, locked; `make()` builds it on the first call only. Creation
  // runs under the same lock, so concurrent first callers wait for it; if
  // `make` throws, nothing is stored and the next caller tries again.
  template <typename Make>
  Locked get_or_create(Make&& make) {
    std::unique_lock<LightMutex> lock(mutex_);
    // Built in place from the returned value, so State need not be movable.
    if (!state_) state_.reset(new State(std::forward<Make>(make)()));
    return Locked(std::move(lock), state_.get());
  }

  // The state, locked, or nothing when no call has created it.
  std::optional<Locked> lock_if_created() {
    std::unique_lock<LightMutex> lock(mutex_);
    if (!state_) return std::nullopt;
    return Locked(std::move(lock), state_.get());
  }

 private:
  // Taken on every item: a light lock, as the tools run one thread.
  LightMutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace toolkit
