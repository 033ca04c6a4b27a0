#include "line.h"

#include <chrono>

namespace vktcl {

namespace {

// How often a waiting exchange looks at its cancel flag, which the deletion of
// its transponder sets without knowing the line it waits for.
constexpr std::chrono::milliseconds kCancelLook{5};

} // namespace

Line::Take Line::take(const std::atomic<bool>& cancel) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_ && owner_ == self) return Take::HeldHere;
    Waiter me;
    (last_ != nullptr ? last_->next : first_) = &me;
    last_ = &me;
    while (busy_ || first_ != &me) {
        if (cancel.load(std::memory_order_acquire)) {
            leave(me);
            lock.unlock();
            changed_.notify_all(); // the one behind may be first now
            return Take::Cancelled;
        }
        changed_.wait_for(lock, kCancelLook);
    }
    leave(me);
    busy_ = true;
    owner_ = self;
    return Take::Taken;
}

void Line::leave(Waiter& waiter) {
    Waiter* before = nullptr;
    for (Waiter* w = first_; w != nullptr; before = w, w = w->next) {
        if (w != &waiter) continue;
        (before != nullptr ? before->next : first_) = w->next;
        if (last_ == w) last_ = before;
        return;
    }
}

void Line::give() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        owner_ = std::thread::id();
    }
    // Every waiter looks whether it is first.
    changed_.notify_all();
}

std::shared_ptr<Line> LineBook::line(LineKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lines_.begin(); it != lines_.end();)
        it = it->second.expired() ? lines_.erase(it) : std::next(it);
    std::weak_ptr<Line>& slot = lines_[key];
    std::shared_ptr<Line> line = slot.lock();
    if (line == nullptr) {
        line = std::make_shared<Line>();
        slot = line;
    }
    return line;
}

} // namespace vktcl
