// The way of the port libraries' events to Java. A library's callback only
// queues its event and returns: it runs under the serial library's port lock,
// or on the USB library's watch thread, and neither may wait for Java (a
// thread that Java stops at exit would hold them for good, and the libraries'
// exit-time clean-up waits for both). The bridge's own delivery thread takes
// the events in order and hands them to a sink, which calls Java.
#ifndef NUBOKRN4J_PORT_EVENTS_H
#define NUBOKRN4J_PORT_EVENTS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nubokrn4j {

struct PortEvent {
    bool usb = false;
    int event = 0;
    int portNumber = 0;         // serial: the port number the library reports
    int value = 0;              // serial: the line's state; USB: the device handle
    std::uint32_t deviceId = 0; // USB
    std::uint64_t stamp = 0;    // its place among the changes of the listeners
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

    // Events waiting beyond this are dropped: a listener that never returns
    // must not make a port library's thread wait.
    static constexpr std::size_t kCapacity = 1024;

    explicit PortEvents(Sink& sink, std::size_t capacity = kCapacity);
    // Stops the thread (see stop).
    ~PortEvents();
    PortEvents(const PortEvents&) = delete;
    PortEvents& operator=(const PortEvents&) = delete;

    // Starts the delivery thread unless it runs; false when it cannot be started.
    bool start();
    // Queues the event; false when it is dropped (the queue is full, or no
    // thread runs). Never waits for the delivery thread.
    bool post(const PortEvent& event);
    // Drops what waits, lets the event in delivery end, and joins the thread.
    // Not on the delivery thread (nothing happens there).
    void stop();
    bool onDeliveryThread() const;

  private:
    void run();

    enum class Begun { Waiting, Yes, No };

    Sink& sink_;
    // Leaf: guards the ring and the thread's state below; never held while the
    // sink runs.
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the delivery thread's: an event, or stop
    std::condition_variable started_; // start's: the thread has begun or failed
    std::vector<PortEvent> ring_;     // fixed size: posting allocates nothing
    std::size_t first_ = 0;
    std::size_t count_ = 0;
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
