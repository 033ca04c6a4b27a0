// A point where a test holds a thread: after arm(), the next thread that
// passes waits there until release(); waitHeld() waits until one does.
#ifndef VKTESTING_HOLD_H
#define VKTESTING_HOLD_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vktesting {

class Hold {
  public:
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        held_ = false;
    }
    // Returns at once unless armed.
    void pass() {
        std::unique_lock lock(mutex_);
        if (!std::exchange(armed_, false)) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
    }
    bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_; });
    }
    // Lets the held thread go (and disarms).
    void release() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        held_ = false;
        changed_.notify_all();
    }

  private:
    // Guards armed_ and held_; taken alone, never with another lock held.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
};

} // namespace vktesting

#endif
