/*
 * Keeps which modules listen to which port event, and keeps each library's registration in step
 * with that table. add and remove change entries_ under mutex_; settle then calls the library
 * outside the lock until the key is registered exactly while an entry still names it, and calling
 * marks the key busy so others wait in awaitIdle. The delivery thread brackets each event with
 * beginDelivery, reach and endDelivery, and successful removals wait in awaitDelivered so that no
 * listener is called after its remove returns. Once ending_ is set the waits give up and nothing
 * is delivered.
 */
#include "port_listeners.h"

#include "module_4j.h"

#include <algorithm>

namespace nubokrn4j {

PortListeners::PortListeners(PortEvents::Sink& sink, std::size_t capacity) : events_(sink, capacity) {}

std::vector<PortListeners::Entry>::iterator PortListeners::find(VKDM_KRNReaderModule_4J* module,
                                                                const Key& key) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.module == module && e.key == key; });
}

bool PortListeners::listened(const Key& key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

void PortListeners::awaitIdle(std::unique_lock<std::mutex>& lock, const Key& key) {
    idle_.wait(lock, [&] {
        const auto it = registrations_.find(key);
        // The wait also ends when the key has no registration at all.
        return ending_.load() || it == registrations_.end() || !it->second.calling;
    });
}

void PortListeners::awaitDelivered(std::unique_lock<std::mutex>& lock) {
    // Without this, a listener removing itself inside its own callback would wait for its own
    // delivery to end.
    if (events_.onDeliveryThread()) return;
    idle_.wait(lock, [&] { return ending_.load() || !delivering_; });
}

void PortListeners::forgetUnused(const Key& key) {
    const auto it = registrations_.find(key);
    // The registration is kept while calling, so that settle's reference stays valid, and while
    // registered, so that its stored calls can later take the callback back.
    if (it != registrations_.end() && !it->second.calling && !it->second.registered && !listened(key))
        registrations_.erase(it);
}

int PortListeners::settle(std::unique_lock<std::mutex>& lock, const Key& key) {
    // Nodes of the map stay where they are; this one is not erased while a
    // thread calls the library for it.
    Registration& reg = registrations_[key];
    int first = 0;
    bool called = false;
    for (;;) {
        const bool wanted = listened(key);
        // Loops because the table can change while the lock is dropped: if add registers and
        // meanwhile another module's remove empties the key, the second pass calls remove.
        if (wanted == reg.registered) break;
        const auto call = wanted ? reg.calls.add : reg.calls.remove;
        reg.calling = true;
        lock.unlock();
        const int r = call(key.port, key.event);
        lock.lock();
        reg.calling = false;
        // What the library holds changes with a call it accepted only.
        if (r >= 0) reg.registered = wanted;
        // The caller gets the first call's result; later calls settle changes made by other
        // threads meanwhile.
        if (!called) first = r;
        called = true;
        if (r < 0) break;
    }
    // Wakes the threads in awaitIdle now that calling is clear.
    idle_.notify_all();
    forgetUnused(key);
    return first;
}

int PortListeners::add(VKDM_KRNReaderModule_4J* module, const Key& key, int portNumber, const Calls& calls) {
    // On kNoDeliveryThread neither the table nor the library has been touched.
    if (!events_.start()) return kNoDeliveryThread;
    std::unique_lock lock(mutex_);
    awaitIdle(lock, key);
    Registration& reg = registrations_[key];
    reg.calls = calls;
    // A new entry's since is a fresh stamp, so only events stamped later reach it: an entry
    // stamped 7 gets an event stamped 8, but not one stamped 5 that is still queued.
    if (auto it = find(module, key); it != entries_.end())
        ++it->uses;
    else
        entries_.push_back({module, key, portNumber, 1, ++stamps_});
    // Only once the process ends: the thread whose call is in flight settles.
    if (reg.calling) return 0;
    const int r = settle(lock, key);
    // On the library's refusal, the use just added is taken back so the table matches the library
    // again.
    if (r < 0) {
        if (auto it = find(module, key); it != entries_.end() && --it->uses == 0) entries_.erase(it);
        forgetUnused(key);
    }
    return r < 0 ? r : 0;
}

int PortListeners::remove(VKDM_KRNReaderModule_4J* module, const Key& key, int none) {
    std::unique_lock lock(mutex_);
    awaitIdle(lock, key);
    auto it = find(module, key);
    if (it == entries_.end()) return none;
    // Copied so the entry can be restored with its original since if the library refuses.
    const Entry removed = *it;
    if (--it->uses == 0) entries_.erase(it);
    // Only once the process ends: the thread whose call is in flight settles.
    if (registrations_[key].calling) return 0;
    const int r = settle(lock, key);
    if (r < 0) {
        // The listener stays; the library gets the callback again at the next change.
        if (auto back = find(module, key); back != entries_.end())
            ++back->uses;
        else
            entries_.push_back({removed.module, removed.key, removed.portNumber, 1, removed.since});
        return r;
    }
    // Only a removal the library accepted waits for the running delivery.
    awaitDelivered(lock);
    return 0;
}

int PortListeners::drop(VKDM_KRNReaderModule_4J* module, bool usb, int event) {
    std::unique_lock lock(mutex_);
    int dropped = 0;
    std::vector<Key> keys;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Every port of the module's key for that event matches, not just one.
        if (it->module == module && it->key.usb == usb && it->key.event == event) {
            dropped += it->uses;
            keys.push_back(it->key);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // No entry names the module any more; a thread calling the library for one
    // of its keys settles the rest after its call.
    for (const Key& key : keys) {
        // The library's answer is ignored; the module goes regardless.
        if (!registrations_[key].calling) settle(lock, key);
    }
    // Nothing to wait for when the module had no listener there.
    if (dropped > 0) awaitDelivered(lock);
    return dropped;
}

void PortListeners::post(PortEvent event) {
    if (ending_.load()) return;
    // An atomic counter, so a library callback stamps without taking mutex_.
    event.stamp = ++stamps_;
    events_.post(event);
}

std::vector<PortListeners::Target> PortListeners::beginDelivery(const PortEvent& event) {
    std::vector<Target> targets;
    std::lock_guard lock(mutex_);
    if (ending_.load()) return targets;
    for (const Entry& e : entries_) {
        // since >= stamp skips listeners added after the event was posted; serial listeners must
        // also match the reported port number.
        if (e.key.usb != event.usb || e.key.event != event.event || e.since >= event.stamp) continue;
        if (!event.usb && e.portNumber != event.portNumber) continue;
        targets.push_back({e.module, e.key});
    }
    // Set even when no target matched, and cleared by endDelivery.
    delivering_ = true;
    return targets;
}

jweak PortListeners::reach(const Target& target) {
    std::lock_guard lock(mutex_);
    // Found again under the lock, so a listener removed or dropped in an earlier callback of the
    // same event gets null.
    if (ending_.load() || find(target.module, target.key) == entries_.end()) return nullptr;
    // An entry holds a use of the module's reader slot: its reference lives.
    return target.module->Listeners().slot(Slot::Reader).weak;
}

bool PortListeners::runCallback(const std::shared_ptr<PortEvents::Job>& job) {
    // Once ending_ is set the job is not run and false is returned at once.
    if (ending_.load()) return false;
    return events_.runAndWait(job);
}

void PortListeners::releaseCallbacks(const void* owner) {
    events_.release(owner);
}

bool PortListeners::startDelivery() {
    return events_.start();
}

void PortListeners::endDelivery() {
    {
        std::lock_guard lock(mutex_);
        delivering_ = false;
    }
    idle_.notify_all();
}

void PortListeners::ending() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    idle_.notify_all();
    // The table's flag is set first, so its own waits end before the event queue releases its
    // jobs.
    events_.ending();
}

void PortListeners::stopDelivery() {
    events_.stop();
}

} // namespace nubokrn4j
