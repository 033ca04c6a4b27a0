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
    while (busy_) {
        if (cancel.load(std::memory_order_acquire)) return Take::Cancelled;
        freed_.wait_for(lock, kCancelLook);
    }
    busy_ = true;
    owner_ = self;
    return Take::Taken;
}

void Line::give() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        owner_ = std::thread::id();
    }
    freed_.notify_one();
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
