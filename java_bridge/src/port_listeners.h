// Who listens to the port libraries' events: the serial library's RTS and DTR
// changes of a module's port, and the USB library's readers plugged in and
// pulled out. Neither library tells its callback which handler record it
// serves, so the bridge registers one callback per event (and serial port) and
// keeps here, for the whole process, which modules receive it.
//
// The table and the library's registration change as one step: the first
// listener of an event registers the bridge's callback with the library before
// its add returns, the last one's removal takes it away, and adds and removals
// of that event made meanwhile wait for that library call (the library keeps
// one handler per callback, so two calls in flight could leave it without one
// while a module listens).
//
// The bridge's callbacks only post their events (port_events); the delivery
// thread calls the Java listeners. An event reaches the modules that listened
// when the library reported it and still listen when their listener's turn
// comes (looked at again before each call): one removed, or whose module ends,
// inside an earlier listener's callback is not called. A removal returns once
// no delivery runs, so that nothing calls its listener afterwards (on the
// delivery thread itself it does not wait, nor once the JVM ends). Inside a
// callback a listener may add and remove listeners like any other thread.
//
// The same thread runs the task and APDU callbacks of the reader and APDU
// libraries (runCallback), so that no thread of theirs is ever inside Java.
#ifndef NUBOKRN4J_PORT_LISTENERS_H
#define NUBOKRN4J_PORT_LISTENERS_H

#include "port_events.h"

#include <jni.h>

#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class VKDM_KRNReaderModule_4J;

namespace nubokrn4j {

// The Java methods of these listeners, looked up at the first add.
extern std::atomic<jmethodID> g_jmidOnVkdmCommEvent; // (event, port number, state) "(III)V"
extern std::atomic<jmethodID> g_jmidOnVkdmUsbEvent;  // (event, device handle, device id) "(IIJ)V"

// The callbacks registered with the libraries, by event: each posts its event
// to the process's table.
using SerialCallback = void (*)(int portNumber, int state);
using UsbCallback = void (*)(int deviceHandle, std::uint32_t deviceId);
SerialCallback serialCallbackFor(int event);
UsbCallback usbCallbackFor(int event);

// Returned by an add when the delivery thread cannot be started.
inline constexpr int kNoDeliveryThread = -119;

class PortListeners {
  public:
    // One registration of the bridge's callback with a library: USB (port 0)
    // or the serial library on a port handle, for one event.
    struct Key {
        bool usb = false;
        int event = 0;
        int port = 0;
        friend auto operator<=>(const Key&, const Key&) = default;
    };
    // The library calls that register and remove the callback of an event on a
    // port (both set): 0, or the library's negative code.
    struct Calls {
        int (*add)(int port, int event) = nullptr;
        int (*remove)(int port, int event) = nullptr;
    };

    // The process's table, whose deliveries call Java (a test may make tables
    // of its own, with a sink of its own).
    static PortListeners& instance();
    explicit PortListeners(PortEvents::Sink& sink, std::size_t capacity = PortEvents::kCapacity);
    PortListeners(const PortListeners&) = delete;
    PortListeners& operator=(const PortListeners&) = delete;

    // One more listener of `module` to `key`; `portNumber` is what the serial
    // library's callback reports for that port. The delivery thread starts at
    // the first add; the library gets the callback first when no module
    // listens to the key. 0, kNoDeliveryThread, or the library's refusal (then
    // nothing is added).
    int add(VKDM_KRNReaderModule_4J* module, const Key& key, int portNumber, const Calls& calls);
    // One listener of `module` to `key` less; the last of the key takes the
    // callback from the library. 0, `none` when the module has no listener
    // there, or the library's refusal (then nothing is removed).
    int remove(VKDM_KRNReaderModule_4J* module, const Key& key, int none);
    // Every listener of `module` to the event of that library, on any port,
    // goes at once (the module is ending); a removal from the library follows
    // when it was the last, made by this thread or by the one whose library
    // call for that key is in flight. Its answer is not reported. The number
    // of listeners removed.
    int drop(VKDM_KRNReaderModule_4J* module, bool usb, int event);

    // From a library's callback: the event, stamped, waits for delivery. Never
    // waits for a lock held while Java or a library runs.
    void post(PortEvent event);

    // On the delivery thread, around the calls of one event's listeners: the
    // listeners the event reaches, in order; before each call, `reach` gives
    // the weak reference to call (the module's reader slot), or null when the
    // listener was removed, its module ended, or the JVM ends since. A
    // reference given stays valid until endDelivery, since removals wait for it.
    struct Target {
        VKDM_KRNReaderModule_4J* module;
        Key key;
    };
    std::vector<Target> beginDelivery(const PortEvent& event);
    jweak reach(const Target& target);
    void endDelivery();

    // Runs a task or APDU callback's job on the delivery thread and waits until
    // it has run or its wait is released (PortEvents::runAndWait); false when
    // it did not run.
    bool runCallback(const std::shared_ptr<PortEvents::Job>& job);
    // The threads waiting for `owner`'s jobs go on (the module ends or waits
    // for such a thread: a disconnect, a deleted T=CL session).
    void releaseCallbacks(const void* owner);
    // Starts the delivery thread (when the library loads).
    bool startDelivery();

    // The JVM or the process ends: from now on nothing here waits for another
    // thread (one that Java has stopped would never come back), nothing is
    // delivered and no callback's job runs.
    void ending();
    bool isEnding() const { return ending_.load(); }
    // Ends the delivery thread and joins it (the library is unloaded).
    void stopDelivery();

  private:
    struct Entry {
        VKDM_KRNReaderModule_4J* module;
        Key key;
        int portNumber;      // serial only
        int uses;            // the module's listeners to the key
        std::uint64_t since; // events stamped later reach it
    };
    struct Registration {
        Calls calls;
        bool registered = false; // the library holds the callback (after the last call it accepted)
        bool calling = false;    // a thread calls the library for the key
    };
    std::vector<Entry>::iterator find(VKDM_KRNReaderModule_4J* module, const Key& key);
    bool listened(const Key& key) const;
    // Erases the registration of a key no module listens to and the library
    // does not hold (none while a library call for it is in flight).
    void forgetUnused(const Key& key);
    // Waits until no thread calls the library for `key` (not once the process ends).
    void awaitIdle(std::unique_lock<std::mutex>& lock, const Key& key);
    // Waits until no delivery runs (not on the delivery thread, nor once the
    // process ends).
    void awaitDelivered(std::unique_lock<std::mutex>& lock);
    // Calls the library until its registration of `key` matches the table
    // (registered while a module listens). The result of the first call (0 when
    // none was needed); the calls stop at a failure.
    int settle(std::unique_lock<std::mutex>& lock, const Key& key);

    std::atomic<std::uint64_t> stamps_{0};
    std::atomic<bool> ending_{false};
    // Guards the entries, registrations and the delivery flag. Taken before a
    // module's listener-state mutex (a slot's reference is read under it) and
    // never while Java or a library is called; the libraries' callbacks never
    // take it. A removal drops its entry before the module gives the slot use
    // back.
    mutable std::mutex mutex_;
    // Signalled when a library call for a key has returned, and when a delivery ends.
    std::condition_variable idle_;
    std::vector<Entry> entries_;
    std::map<Key, Registration> registrations_;
    bool delivering_ = false;
    // Last: its thread, which reads the table, ends before the table does.
    PortEvents events_;
};

} // namespace nubokrn4j

#endif
