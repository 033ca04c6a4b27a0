// The waits of deletions for worker threads, across all transponders. A
// deletion joins each worker of its transponder, and a worker's callback may
// itself be deleting a transponder: callbacks that delete each other's
// transponders would wait for each other for good. So a deletion waits for a
// worker only where no cycle closes: not for itself, and not for a worker that
// waits, in a deletion of its own, for the deleting thread (directly or through
// other such waits). Each thread waits for one worker at a time, so the waits
// form chains, and the one whose wait would close a chain into a cycle does not
// wait.
#ifndef VKTCL_WORKER_WAITS_H
#define VKTCL_WORKER_WAITS_H

#include <thread>

namespace vktcl {

// This thread's wait for `worker`, registered while it lasts when allowed.
// Allocates nothing.
class WorkerWait {
  public:
    explicit WorkerWait(std::thread::id worker) noexcept;
    ~WorkerWait();
    WorkerWait(const WorkerWait&) = delete;
    WorkerWait& operator=(const WorkerWait&) = delete;

    // False when the worker is this thread or waits for it: do not wait.
    bool allowed() const { return allowed_; }

  private:
    const std::thread::id waiter_;
    const std::thread::id worker_;
    WorkerWait* next_ = nullptr; // the registered waits, a list through the waiters' stacks
    bool allowed_ = false;

    friend class WorkerWaits;
};

} // namespace vktcl

#endif
