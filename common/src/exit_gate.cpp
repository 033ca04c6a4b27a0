#include <vkcommon/exit_gate.h>

namespace vk {

namespace {

// The gate whose worker the calling thread is (null on other threads), how
// deep it is settled, and where it settled first.
thread_local ExitGate* tlGate = nullptr;
thread_local int tlDepth = 0;
thread_local ExitGate::Settle tlKind = ExitGate::Settle::Call;

} // namespace

bool ExitGate::workerStarting() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    ++running_;
    return true;
}

void ExitGate::workerNotStarted() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
}

void ExitGate::runWorker(const std::function<void()>& work, const std::function<void()>& end) {
    tlGate = this;
    work();
    settle(Settle::Detach);
    end();
    unsettle();
    tlGate = nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
}

bool ExitGate::enterCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_ && !atExit_.callsGoOn) return false;
    ++inside_;
    lock.unlock();
    settle(Settle::Call);
    return true;
}

void ExitGate::leaveCall() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --inside_;
    }
    unsettle();
}

void ExitGate::settle(Settle kind) {
    if (tlGate != this || tlDepth++ > 0) return;
    tlKind = kind;
    const std::lock_guard<std::mutex> lock(mutex_);
    ++(kind == Settle::Call ? inCall_ : kind == Settle::LockWait ? lockWaits_ : detaching_);
    changed_.notify_all();
}

void ExitGate::unsettle() {
    if (tlGate != this || --tlDepth > 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    --(tlKind == Settle::Call ? inCall_ : tlKind == Settle::LockWait ? lockWaits_ : detaching_);
    if (abandoned_) {
        ++parked_;
        changed_.notify_all();
        park(lock);
    }
}

void ExitGate::park(std::unique_lock<std::mutex>& lock) {
    // Deliberately for good: the process is ending, and what this thread would
    // do next (a port library's call, the application's callback, its owner's
    // teardown) may reach what has already ended.
    for (;;)
        never_.wait(lock);
}

bool ExitGate::allSettledLocked() const {
    // A worker waiting for a lock of the owner stays there only while a thread that
    // may hold it is inside a call of the application.
    return running_ == inCall_ + detaching_ + parked_ + (inside_ > 0 ? lockWaits_ : 0);
}

bool ExitGate::closeAtExit(const std::function<void()>& askWorkersToStop) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    askWorkersToStop();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return allSettledLocked(); });
    if (running_ > 0 && atExit_.grace.count() > 0) {
        // Workers that come back within the grace end, or settle again.
        const auto until = std::chrono::steady_clock::now() + atExit_.grace;
        changed_.wait_until(lock, until, [this] { return running_ == 0; });
        changed_.wait(lock, [this] { return allSettledLocked(); });
    }
    abandoned_ = running_ > 0;
    return abandoned_;
}

std::unique_lock<std::mutex> lockSettling(std::mutex& mutex) {
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    lockSettling(lock);
    return lock;
}

void lockSettling(std::unique_lock<std::mutex>& lock) {
    if (lock.try_lock()) return;
    ExitGate* gate = tlGate;
    if (gate != nullptr) gate->settle(ExitGate::Settle::LockWait);
    lock.lock();
    if (gate != nullptr) gate->unsettle();
}

} // namespace vk
