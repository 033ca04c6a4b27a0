// The bridge's own thread, the one way of every callback into Java. A port
// library's callback only queues its event and returns: it runs under the
// serial library's port lock, or on the USB library's watch thread, and
// neither may wait for Java (a thread that Java stops at exit would hold them
// for good, and the libraries' exit-time clean-up waits for both). A task or
// APDU callback of the reader or APDU library hands its work over as a job and
// waits until it has run, or until the wait is released (its module ends or
// disconnects, or the JVM ends): so no library thread is ever inside Java.
// The delivery thread takes events and jobs in order, hands each event to a
// sink, which calls Java, and runs each job.
#ifndef NUBOKRN4J_PORT_EVENTS_H
#define NUBOKRN4J_PORT_EVENTS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace nubokrn4j {

struct PortEvent {
    bool usb = false;
    int event = 0;
    int portNumber = 0;         // serial: the port number the library reports
    int value = 0;              // serial: the line's state; USB: the device handle
    std::uint32_t deviceId = 0; // USB
    std::uint64_t stamp = 0;    // its place among the changes of the listeners
    bool folded = false;        // serial: earlier changes of the line were folded into it
};

class PortEvents {
  public:
    // What the delivery thread runs: begin once when it starts (false: it ends
    // at once), deliver for each event in the order posted, end before it ends.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual bool begin() = 0;
        virtual void deliver(const PortEvent& event) = 0;
        virtual void end() = 0;
    };

    // Work of a library's callback, run on the delivery thread. It owns what
    // it needs (copies of the callback's arguments): the thread that posted it
    // may be released before it has run or ended.
    class Job {
      public:
        explicit Job(const void* owner) : owner_(owner) {}
        virtual ~Job() = default;
        virtual void run() = 0;
        const void* owner() const { return owner_; }

      private:
        friend class PortEvents;
        const void* owner_;
        bool done_ = false;     // it has run
        bool released_ = false; // its thread no longer waits for it
    };

    // Serial-line events waiting beyond this are folded: a listener that never
    // returns must not make a port library's thread wait, nor the queue grow.
    // A later change of a line whose change waits in a fold replaces that
    // fold's state. USB events are never folded or dropped.
    static constexpr std::size_t kCapacity = 1024;

    explicit PortEvents(Sink& sink, std::size_t capacity = kCapacity);
    // Stops the thread (see stop).
    ~PortEvents();
    PortEvents(const PortEvents&) = delete;
    PortEvents& operator=(const PortEvents&) = delete;

    // Starts the delivery thread unless it runs; false when it cannot be started.
    bool start();
    // Queues the event (a serial one past the capacity folded); false when it
    // is dropped (no thread runs). Never waits for the delivery thread.
    bool post(const PortEvent& event);
    // Runs the job on the delivery thread and waits until it has run; on the
    // delivery thread, or when no thread can be started, it runs at once.
    // Returns early (false, the job maybe still running) when its owner is
    // released or the JVM ends, and at once then.
    bool runAndWait(const std::shared_ptr<Job>& job);
    // The threads that wait for jobs of `owner` go on (the owner ends, or waits
    // for such a thread); the jobs still run in their turn.
    void release(const void* owner);
    // The JVM ends: no job runs from now on and no one waits for one.
    void ending();
    // Drops what waits, lets the event in delivery end, and joins the thread.
    // Not on the delivery thread (nothing happens there).
    void stop();
    bool onDeliveryThread() const;

  private:
    void run();
    // An item's turn: a job marked running, or the event to deliver (a fold
    // with the line's latest state).
    struct Item {
        PortEvent event;
        std::shared_ptr<Job> job;
    };
    Item takeLocked();
    using Line = std::pair<int, int>; // port number, event

    enum class Begun { Waiting, Yes, No };

    Sink& sink_;
    const std::size_t capacity_;
    // Leaf: guards the queue, the folds, the jobs' states and the thread's
    // state below; never held while the sink or a job runs.
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the delivery thread's: an item, or stop
    std::condition_variable started_; // start's: the thread has begun or failed
    std::condition_variable jobs_;    // runAndWait's: a job ran, or was released
    std::deque<Item> queue_;
    std::size_t serialQueued_ = 0;     // serial events in the queue, folds not counted
    std::map<Line, PortEvent> folded_; // a fold's latest state, by line
    std::shared_ptr<Job> runningJob_;
    bool ending_ = false;
    bool running_ = false;
    bool stopping_ = false;
    bool starting_ = false;
    Begun begun_ = Begun::Waiting;
    std::atomic<std::thread::id> deliveryThread_{};
    // The delivery thread. Its owner joins it in stop(); the bridge's own
    // instance is stopped when the JVM unloads the library, and at process exit
    // no one waits for it: the JVM stops it inside Java, and it holds no lock
    // and no thread of another library then.
    std::thread thread_;
};

} // namespace nubokrn4j

#endif
