#include "worker_waits.h"

#include <mutex>

namespace vktcl {

class WorkerWaits {
  public:
    // Registers `wait` unless its worker reaches its waiter through the waits
    // registered: true when registered.
    static bool enter(WorkerWait& wait) {
        std::lock_guard<std::mutex> lock(mutex_);
        int registered = 0;
        for (const WorkerWait* w = head_; w != nullptr; w = w->next_)
            ++registered;
        std::thread::id at = wait.worker_;
        // Each step follows one registered wait; without a cycle there are at
        // most as many steps as waits.
        for (int step = 0; step <= registered; ++step) {
            if (at == wait.waiter_) return false;
            const WorkerWait* next = waitOf(at);
            if (next == nullptr) break;
            at = next->worker_;
        }
        wait.next_ = head_;
        head_ = &wait;
        return true;
    }

    static void leave(WorkerWait& wait) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (WorkerWait** link = &head_; *link != nullptr; link = &(*link)->next_) {
            if (*link == &wait) {
                *link = wait.next_;
                return;
            }
        }
    }

  private:
    static const WorkerWait* waitOf(std::thread::id waiter) {
        for (const WorkerWait* w = head_; w != nullptr; w = w->next_)
            if (w->waiter_ == waiter) return w;
        return nullptr;
    }

    static std::mutex mutex_; // guards head_ and the waits' links; a leaf
    static WorkerWait* head_;
};

std::mutex WorkerWaits::mutex_;
WorkerWait* WorkerWaits::head_ = nullptr;

WorkerWait::WorkerWait(std::thread::id worker) noexcept
    : waiter_(std::this_thread::get_id()), worker_(worker) {
    allowed_ = WorkerWaits::enter(*this);
}

WorkerWait::~WorkerWait() {
    if (allowed_) WorkerWaits::leave(*this);
}

} // namespace vktcl
