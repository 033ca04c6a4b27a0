// The listener table of the port libraries' events against a fake library
// whose calls can be held: adds and removals of one event at once, from other
// modules, from the same module and once the process ends; and the delivery of
// the events posted, against a sink whose deliveries can be held.
#include "fake_references.h"
#include "module_4j.h"
#include "port_listeners.h"

#include <vktesting/hold.h>
#include <vktesting/wait_until.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nubokrn4j::ListenerKind;
using nubokrn4j::PortEvent;
using nubokrn4j::PortEvents;
using nubokrn4j::PortListeners;
using nubokrn4j::Slot;
using nubokrn4j::testing::fakeObject;
using nubokrn4j::testing::FakeReferences;

constexpr int kNone = -138;
constexpr int kInsideHandler = -1107;

// A library that keeps one handler per (port, event), as the port libraries
// keep one per callback. Its next add or removal can be held until released.
class FakeLibrary {
  public:
    static FakeLibrary& instance() {
        static FakeLibrary library;
        return library;
    }
    static int add(int port, int event) { return instance().call(true, port, event); }
    static int remove(int port, int event) { return instance().call(false, port, event); }

    void reset() {
        hold_.release();
        std::lock_guard lock(mutex_);
        handlers_.clear();
        adds_ = removals_ = 0;
        holdAdd_ = holdRemoval_ = false;
        refuseAdd_ = refuseRemoval_ = 0;
    }
    void holdNext(bool add) {
        std::lock_guard lock(mutex_);
        (add ? holdAdd_ : holdRemoval_) = true;
        hold_.arm();
    }
    void refuseNext(bool add, int code) {
        std::lock_guard lock(mutex_);
        (add ? refuseAdd_ : refuseRemoval_) = code;
    }
    bool waitHolding() { return hold_.waitHeld(); }
    void release() { hold_.release(); }
    bool holds(int port, int event) const {
        std::lock_guard lock(mutex_);
        return handlers_.count({port, event}) != 0;
    }
    std::pair<int, int> calls() const {
        std::lock_guard lock(mutex_);
        return {adds_, removals_};
    }

  private:
    int call(bool add, int port, int event) {
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            ++(add ? adds_ : removals_);
            held = std::exchange(add ? holdAdd_ : holdRemoval_, false);
        }
        if (held) hold_.pass();
        std::lock_guard lock(mutex_);
        if (const int refused = std::exchange(add ? refuseAdd_ : refuseRemoval_, 0); refused != 0)
            return refused;
        if (add) {
            handlers_.insert({port, event});
            return 0;
        }
        return handlers_.erase({port, event}) != 0 ? 0 : -1150;
    }

    mutable std::mutex mutex_;
    vktesting::Hold hold_;
    std::set<std::pair<int, int>> handlers_;
    int adds_ = 0;
    int removals_ = 0;
    bool holdAdd_ = false;
    bool holdRemoval_ = false;
    int refuseAdd_ = 0;
    int refuseRemoval_ = 0;
};

constexpr PortListeners::Calls kCalls{&FakeLibrary::add, &FakeLibrary::remove};
constexpr PortListeners::Key kKey{true, 1, 0};

VKDM_KRNReaderModule_4J* module(int n) {
    return reinterpret_cast<VKDM_KRNReaderModule_4J*>(static_cast<std::uintptr_t>(0x1000 * n));
}

// A call on a thread of its own; whether it has returned, and what.
class Call {
  public:
    template <typename Body>
    explicit Call(Body body)
        : thread_([this, body] {
              result_ = body();
              done_ = true;
          }) {}
    ~Call() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_.load(); }
    int result() {
        thread_.join();
        return result_.load();
    }

  private:
    std::atomic<bool> done_{false};
    std::atomic<int> result_{1};
    std::thread thread_;
};

// Records each event delivered with the listeners it reached and the thread
// it came on; its next delivery can be held (inside it, after the table has
// named the listeners) until released, and `during` runs inside each delivery.
class RecordingSink final : public PortEvents::Sink {
  public:
    struct Delivery {
        PortEvent event;
        std::vector<jweak> listeners;
        std::thread::id thread;
    };

    PortListeners* table = nullptr;
    std::function<void()> during;
    // The thread's start: how often it began, where it can be held, and
    // whether the next one fails (as an attach to the JVM may).
    std::atomic<int> begins{0};
    vktesting::Hold beginHold;
    std::atomic<bool> refuseBegin{false};

    bool begin() override {
        ++begins;
        beginHold.pass();
        return !refuseBegin.exchange(false);
    }
    void deliver(const PortEvent& event) override {
        std::vector<jweak> listeners;
        const auto targets = table->beginDelivery(event);
        if (during) during();
        for (const auto& target : targets) {
            if (jweak weak = table->reach(target)) listeners.push_back(weak);
        }
        {
            std::lock_guard lock(mutex_);
            delivered_.push_back({event, listeners, std::this_thread::get_id()});
            changed_.notify_all();
        }
        hold_.pass();
        table->endDelivery();
    }
    void end() override {}

    void holdNext() { hold_.arm(); }
    bool waitHolding() { return hold_.waitHeld(); }
    void release() { hold_.release(); }
    // The deliveries once there are `n` (or after 10 s).
    std::vector<Delivery> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return delivered_.size() >= n; });
        return delivered_;
    }
    std::vector<Delivery> delivered() {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> delivered_;
    vktesting::Hold hold_;
};

class PortListenersThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        library.reset();
        sink.table = &table;
    }

    FakeLibrary& library = FakeLibrary::instance();
    RecordingSink sink;
    PortListeners table{sink};
};

// However the two overlap, the add returns with the callback registered.
TEST_F(PortListenersThreads, AnAddWaitsForTheRemovalOfTheLastListenerInFlight) {
    ASSERT_EQ(table.add(module(1), kKey, 0, kCalls), 0);
    library.holdNext(false);
    Call removal([&] { return table.remove(module(1), kKey, kNone); });
    ASSERT_TRUE(library.waitHolding());
    Call addition([&] {
        const int r = table.add(module(2), kKey, 0, kCalls);
        return r == 0 && !library.holds(kKey.port, kKey.event) ? -1 : r;
    });
    EXPECT_FALSE(vktesting::waitUntil([&] { return addition.done(); }, 50ms));
    library.release();
    EXPECT_EQ(removal.result(), 0);
    EXPECT_EQ(addition.result(), 0);
    EXPECT_TRUE(library.holds(kKey.port, kKey.event));
    EXPECT_EQ(library.calls(), std::make_pair(2, 1));
}

// Two adds of one module at once: the callback is registered once, and only
// the last of the two removals takes it away.
TEST_F(PortListenersThreads, TwoAddsAtOnceRegisterTheCallbackOnce) {
    library.holdNext(true);
    Call first([&] { return table.add(module(1), kKey, 0, kCalls); });
    ASSERT_TRUE(library.waitHolding());
    Call second([&] {
        const int r = table.add(module(1), kKey, 0, kCalls);
        return r == 0 && !library.holds(kKey.port, kKey.event) ? -1 : r;
    });
    EXPECT_FALSE(vktesting::waitUntil([&] { return second.done(); }, 50ms));
    library.release();
    EXPECT_EQ(first.result(), 0);
    EXPECT_EQ(second.result(), 0);
    EXPECT_EQ(library.calls(), std::make_pair(1, 0));
    EXPECT_EQ(table.remove(module(1), kKey, kNone), 0);
    EXPECT_TRUE(library.holds(kKey.port, kKey.event));
    EXPECT_EQ(table.remove(module(1), kKey, kNone), 0);
    EXPECT_FALSE(library.holds(kKey.port, kKey.event));
    EXPECT_EQ(table.remove(module(1), kKey, kNone), kNone);
}

// Once the process ends nothing waits for a library call in flight (its
// thread may be one that Java has stopped); the thread making it settles
// afterwards when it comes back.
TEST_F(PortListenersThreads, OnceTheProcessEndsNothingWaitsAndTheCallInFlightSettles) {
    struct Case {
        const char* name;
        bool held;      // the call in flight: an add (true) or a removal
        bool listening; // module 2 listens once the ending thread is done
    } cases[] = {
        {"an add during the last removal", false, true},
        {"the module dropped during the first add", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.reset();
        RecordingSink freshSink;
        PortListeners fresh(freshSink);
        freshSink.table = &fresh;
        if (!c.held) {
            ASSERT_EQ(fresh.add(module(1), kKey, 0, kCalls), 0);
        }
        library.holdNext(c.held);
        Call inFlight([&] {
            return c.held ? fresh.add(module(2), kKey, 0, kCalls) : fresh.remove(module(1), kKey, kNone);
        });
        ASSERT_TRUE(library.waitHolding());
        fresh.ending();
        if (c.listening) {
            EXPECT_EQ(fresh.add(module(2), kKey, 0, kCalls), 0);
        } else {
            EXPECT_EQ(fresh.drop(module(2), true, kKey.event), 1);
        }
        library.release();
        EXPECT_EQ(inFlight.result(), 0);
        EXPECT_EQ(library.holds(kKey.port, kKey.event), c.listening);
        EXPECT_EQ(fresh.remove(module(2), kKey, kNone), c.listening ? 0 : kNone);
        EXPECT_FALSE(library.holds(kKey.port, kKey.event));
    }
}

// What the library refuses changes nothing in the table, and the next change
// asks again.
TEST_F(PortListenersThreads, RefusalsChangeNothingAndTheNextChangeAsksAgain) {
    library.refuseNext(true, kInsideHandler);
    EXPECT_EQ(table.add(module(1), kKey, 0, kCalls), kInsideHandler);
    EXPECT_EQ(table.remove(module(1), kKey, kNone), kNone);
    EXPECT_EQ(table.add(module(1), kKey, 0, kCalls), 0);
    EXPECT_TRUE(library.holds(kKey.port, kKey.event));
    library.refuseNext(false, kInsideHandler);
    EXPECT_EQ(table.remove(module(1), kKey, kNone), kInsideHandler);
    EXPECT_TRUE(library.holds(kKey.port, kKey.event));
    EXPECT_EQ(table.remove(module(1), kKey, kNone), 0);
    EXPECT_FALSE(library.holds(kKey.port, kKey.event));
    EXPECT_EQ(library.calls(), std::make_pair(2, 2));
    EXPECT_EQ(table.add(module(1), kKey, 0, kCalls), 0);
    // Another port of the serial library is a registration of its own.
    constexpr PortListeners::Key kSerial{false, 4, 7};
    EXPECT_EQ(table.add(module(1), kSerial, 3, kCalls), 0);
    EXPECT_TRUE(library.holds(7, 4));
    EXPECT_EQ(table.drop(module(1), false, 4), 1);
    EXPECT_FALSE(library.holds(7, 4));
    EXPECT_TRUE(library.holds(kKey.port, kKey.event));
}

// ---- delivery ---------------------------------------------------------------------

// Modules with a reader slot held for their listeners (fake references).
class PortDeliveryThreads : public PortListenersThreads {
  protected:
    VKDM_KRNReaderModule_4J* listening(int n) {
        modules_.push_back(std::make_unique<VKDM_KRNReaderModule_4J>(refs_));
        VKDM_KRNReaderModule_4J* m = modules_.back().get();
        EXPECT_NE(m->Listeners().addRegistration(ListenerKind::Usb, kKey.event, fakeObject(n)), nullptr);
        return m;
    }
    static jweak weakOf(VKDM_KRNReaderModule_4J* m) { return m->Listeners().slot(Slot::Reader).weak; }
    void TearDown() override {
        for (auto& m : modules_)
            while (m->Listeners().removeRegistration(ListenerKind::Usb, kKey.event)) {
            }
    }
    static PortEvent usbEvent(std::uint32_t id) {
        PortEvent event;
        event.usb = true;
        event.event = kKey.event;
        event.deviceId = id;
        return event;
    }

  private:
    FakeReferences refs_;
    std::vector<std::unique_ptr<VKDM_KRNReaderModule_4J>> modules_;
};

// An event reaches the modules that listened when it was posted and still
// listen when it is delivered; deliveries come in order, on one thread that
// is none of the posting threads.
TEST_F(PortDeliveryThreads, EventsReachTheListenersOfTheirTimeInOrder) {
    using ::testing::ElementsAre;
    using ::testing::IsEmpty;
    VKDM_KRNReaderModule_4J* a = listening(1);
    VKDM_KRNReaderModule_4J* b = listening(2);
    ASSERT_EQ(table.add(a, kKey, 0, kCalls), 0);
    table.post(usbEvent(1));
    ASSERT_EQ(sink.waitFor(1).size(), 1u);
    ASSERT_EQ(table.add(b, kKey, 0, kCalls), 0);
    table.post(usbEvent(2));
    ASSERT_EQ(sink.waitFor(2).size(), 2u);
    // Held inside the third delivery: a fourth event waits, and an add made
    // after it was posted does not reach it.
    sink.holdNext();
    table.post(usbEvent(3));
    ASSERT_TRUE(sink.waitHolding());
    table.post(usbEvent(4));
    VKDM_KRNReaderModule_4J* c = listening(3);
    ASSERT_EQ(table.add(c, kKey, 0, kCalls), 0);
    sink.release();
    ASSERT_EQ(sink.waitFor(4).size(), 4u);
    ASSERT_EQ(table.remove(a, kKey, kNone), 0);
    table.post(usbEvent(5));
    const auto got = sink.waitFor(5);
    ASSERT_EQ(got.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(got[i].event.deviceId, i + 1);
    EXPECT_THAT(got[0].listeners, ElementsAre(weakOf(a)));
    EXPECT_THAT(got[1].listeners, ElementsAre(weakOf(a), weakOf(b)));
    EXPECT_THAT(got[2].listeners, ElementsAre(weakOf(a), weakOf(b)));
    EXPECT_THAT(got[3].listeners, ElementsAre(weakOf(a), weakOf(b)));
    EXPECT_THAT(got[4].listeners, ElementsAre(weakOf(b), weakOf(c)));
    for (const auto& d : got) {
        EXPECT_EQ(d.thread, got[0].thread);
        EXPECT_NE(d.thread, std::this_thread::get_id());
    }
    // Another event id and the serial library's events are not theirs.
    PortEvent other = usbEvent(6);
    other.event = 2;
    table.post(other);
    PortEvent serial;
    serial.event = kKey.event;
    table.post(serial);
    EXPECT_THAT(sink.waitFor(7)[5].listeners, IsEmpty());
    EXPECT_THAT(sink.waitFor(7)[6].listeners, IsEmpty());
    EXPECT_EQ(table.remove(b, kKey, kNone), 0);
    EXPECT_EQ(table.remove(c, kKey, kNone), 0);
}

// A removal returns once no delivery runs, so that nothing calls its listener
// afterwards; on the delivery thread itself (inside a callback) it does not
// wait. A drop (the module ends) waits alike.
TEST_F(PortDeliveryThreads, ARemovalWaitsForTheDeliveryInProgressButNotOnItsThread) {
    VKDM_KRNReaderModule_4J* a = listening(1);
    VKDM_KRNReaderModule_4J* b = listening(2);
    ASSERT_EQ(table.add(a, kKey, 0, kCalls), 0);
    ASSERT_EQ(table.add(b, kKey, 0, kCalls), 0);
    std::atomic<int> insideRemoval{1};
    sink.during = [&] {
        if (table.drop(b, true, kKey.event) == 1) insideRemoval = 0;
    };
    sink.holdNext();
    table.post(usbEvent(1));
    ASSERT_TRUE(sink.waitHolding());
    EXPECT_EQ(insideRemoval.load(), 0);
    Call removal([&] { return table.remove(a, kKey, kNone); });
    EXPECT_FALSE(vktesting::waitUntil([&] { return removal.done(); }, 50ms));
    sink.release();
    EXPECT_EQ(removal.result(), 0);
    EXPECT_FALSE(library.holds(kKey.port, kKey.event));
}

// Posting never waits, also while a delivery is held. Past the capacity a
// serial line's changes are folded into its latest state (one delivery a line,
// in the place of the first change folded); USB events are never dropped.
// Once the process ends nothing more is delivered.
TEST_F(PortDeliveryThreads, PostingNeverWaitsFoldsSerialChangesPastTheCapacityAndKeepsUsbEvents) {
    RecordingSink small;
    PortListeners bounded(small, 4);
    small.table = &bounded;
    VKDM_KRNReaderModule_4J* a = listening(1);
    ASSERT_EQ(bounded.add(a, kKey, 0, kCalls), 0);
    small.holdNext();
    bounded.post(usbEvent(1));
    ASSERT_TRUE(small.waitHolding());
    const auto serial = [](int line, int state) {
        PortEvent e;
        e.event = line;
        e.portNumber = 7;
        e.value = state;
        return e;
    };
    for (int k = 0; k < 10; ++k) {
        bounded.post(serial(4, k % 2));
        bounded.post(serial(5, 1 - k % 2));
    }
    for (std::uint32_t id = 2; id <= 10; ++id)
        bounded.post(usbEvent(id));
    small.release();
    // The event in delivery, four serial changes, a fold of each line, nine USB events.
    const auto got = small.waitFor(16);
    ASSERT_EQ(got.size(), 16u);
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_FALSE(got[i].event.usb);
        EXPECT_FALSE(got[i].event.folded);
    }
    for (std::size_t i = 5; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(got[i].event.usb);
        EXPECT_TRUE(got[i].event.folded);
        // The line's last change: RTS (4) ends on, DTR (5) off.
        EXPECT_EQ(got[i].event.value, got[i].event.event == 4 ? 1 : 0);
    }
    EXPECT_NE(got[5].event.event, got[6].event.event);
    for (std::uint32_t i = 7; i < 16; ++i)
        EXPECT_EQ(got[i].event.deviceId, i - 5);
    bounded.ending();
    bounded.post(usbEvent(11));
    EXPECT_FALSE(vktesting::waitUntil([&] { return small.delivered().size() > 16; }, 50ms));
    EXPECT_EQ(bounded.remove(a, kKey, kNone), 0);
}

// The delivery thread starts with the first add: two first adds at once start
// one, and neither returns before it has begun; one that cannot begin refuses
// the add (nothing is added), and the next add tries again.
TEST_F(PortDeliveryThreads, TheFirstAddsStartOneDeliveryThread) {
    RecordingSink fresh;
    PortListeners starting(fresh);
    fresh.table = &starting;
    fresh.refuseBegin = true;
    EXPECT_EQ(starting.add(module(1), kKey, 0, kCalls), nubokrn4j::kNoDeliveryThread);
    EXPECT_EQ(starting.remove(module(1), kKey, kNone), kNone);
    EXPECT_FALSE(library.holds(kKey.port, kKey.event));
    fresh.beginHold.arm();
    Call first([&] { return starting.add(module(1), kKey, 0, kCalls); });
    ASSERT_TRUE(fresh.beginHold.waitHeld());
    Call second([&] { return starting.add(module(2), kKey, 0, kCalls); });
    EXPECT_FALSE(vktesting::waitUntil([&] { return first.done() || second.done(); }, 50ms));
    fresh.beginHold.release();
    EXPECT_EQ(first.result(), 0);
    EXPECT_EQ(second.result(), 0);
    EXPECT_EQ(fresh.begins.load(), 2);
    EXPECT_TRUE(library.holds(kKey.port, kKey.event));
    EXPECT_EQ(starting.remove(module(1), kKey, kNone), 0);
    EXPECT_EQ(starting.remove(module(2), kKey, kNone), 0);
}

} // namespace
