// What the end of a library's objects at process exit (a reader of the reader
// library, the APDU library's transponders) must know about threads that may
// never come back. A Java virtual machine that exits stops its threads for
// good, also a library's thread inside a Java handler; a program that exits
// while a callback waits for a lock the exiting thread holds leaves that
// callback waiting. So at exit nothing may wait for a thread inside a call of
// the application, nor for one that waits for a lock such a thread holds.
//
// A gate counts the threads inside a call of the application (an event
// handler, a task or listener callback; any thread) and follows its owner's
// worker threads. At exit it closes: no call of the application begins and no
// worker starts any more; the workers are asked to stop, and the end waits
// until each of them has ended or has settled where it may stay for good:
// inside a call of the application, waiting for a lock of the owner while a
// thread is inside such a call, or detaching from a Java virtual machine at its
// end. When a worker is still there, the owner is abandoned: a settled worker
// that comes back parks for good (it calls no port library and no application
// any more), and the owner is never freed.
#ifndef VKCOMMON_EXIT_GATE_H
#define VKCOMMON_EXIT_GATE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vk {

class ExitGate {
  public:
    // How the owner ends at exit. By default no call of the application begins
    // once the gate is closed, and the owner is abandoned as soon as every
    // worker that is still there has settled. An owner that promises a call
    // (the APDU library calls back once for every APDU, also when it ends)
    // keeps the calls, and gives settled workers `grace` to come back from
    // where they settled (a callback that returns is then waited for) before
    // it is abandoned.
    struct AtExit {
        bool callsGoOn = false;
        std::chrono::milliseconds grace{0};
    };
    ExitGate() = default;
    explicit ExitGate(AtExit atExit) : atExit_(atExit) {}
    ExitGate(const ExitGate&) = delete;
    ExitGate& operator=(const ExitGate&) = delete;

    // A worker of this gate's owner is about to start: false once closed.
    bool workerStarting();
    // Runs a started worker's work on its own thread; the thread is known as
    // this gate's worker meanwhile. `end` runs last, the worker settled
    // (detaching from a Java virtual machine).
    void runWorker(const std::function<void()>& work, const std::function<void()>& end);
    // The worker's thread could not be made after workerStarting.
    void workerNotStarted();

    // A call of the application begins on the calling thread: false once
    // closed (the call is skipped), unless calls go on. Each true is followed
    // by leaveCall.
    bool enterCall();
    // The call has returned; a worker of an abandoned owner parks here.
    void leaveCall();

    // Process exit: closes the gate, runs `askWorkersToStop` (without the
    // gate's lock) and waits until every worker has ended or settled (and for
    // the grace). True when a worker has not ended: the owner is abandoned from
    // then on.
    bool closeAtExit(const std::function<void()>& askWorkersToStop);

    // Where a worker stays while it is settled. settle and unsettle act only on
    // this gate's worker (nested settles count once); a worker of an abandoned
    // owner parks when it comes back from its outermost settle.
    enum class Settle { Call, LockWait, Detach };
    void settle(Settle kind);
    void unsettle();

  private:
    // Parks the calling worker for good (the owner was abandoned).
    [[noreturn]] void park(std::unique_lock<std::mutex>& lock);
    bool allSettledLocked() const;

    // Guards every count and flag below. A leaf: taken while the caller may
    // hold its owner's locks (a reader's command and event-list locks), never held while another
    // lock is taken.
    const AtExit atExit_{};
    mutable std::mutex mutex_;
    std::condition_variable changed_; // a worker settled or ended
    std::condition_variable never_;   // what a parked worker waits for
    bool closed_ = false;
    bool abandoned_ = false;
    int inside_ = 0;    // threads inside a call of the application
    int running_ = 0;   // workers started and not ended
    int inCall_ = 0;    // workers inside a call of the application
    int lockWaits_ = 0; // workers waiting for a lock of the owner
    int detaching_ = 0; // workers detaching from a Java virtual machine
    int parked_ = 0;    // workers parked for good
};

// Brackets a call of the application: `entered()` false means skip it.
class ApplicationCall {
  public:
    explicit ApplicationCall(ExitGate& gate) : gate_(gate), entered_(gate.enterCall()) {}
    ~ApplicationCall() {
        if (entered_) gate_.leaveCall();
    }
    ApplicationCall(const ApplicationCall&) = delete;
    ApplicationCall& operator=(const ApplicationCall&) = delete;
    bool entered() const { return entered_; }

  private:
    ExitGate& gate_;
    bool entered_;
};

// Takes a lock of the owner. A worker thread that has to wait for it is settled
// meanwhile (its holder may be inside a call of the application for good) and,
// once it has the lock, parks for good when its owner was abandoned meanwhile.
std::unique_lock<std::mutex> lockSettling(std::mutex& mutex);
void lockSettling(std::unique_lock<std::mutex>& lock);

} // namespace vk

#endif
