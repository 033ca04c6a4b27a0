/*
 * Counts the calls inside a gate: enter waits while the gate is closed, and close waits for the
 * users to drain. open lets callers in again.
 */
#include "board_slot.h"

namespace vkstress::board {

void HandleGate::enter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closed_; });
    ++users_;
}

void HandleGate::leave() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0) changed_.notify_all();
}

void HandleGate::close() {
    std::unique_lock lock(mutex_);
    // A second close waits here until the first caller opens the gate.
    changed_.wait(lock, [this] { return !closed_; });
    closed_ = true;
    changed_.wait(lock, [this] { return users_ == 0; });
}

void HandleGate::open() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    changed_.notify_all();
}

} // namespace vkstress::board
