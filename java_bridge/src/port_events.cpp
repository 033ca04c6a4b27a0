#include "port_events.h"

#include <exception>

namespace nubokrn4j {

PortEvents::PortEvents(Sink& sink, std::size_t capacity) : sink_(sink), ring_(capacity > 0 ? capacity : 1) {}

PortEvents::~PortEvents() {
    stop();
}

bool PortEvents::start() {
    std::unique_lock lock(mutex_);
    if (running_) return true;
    if (thread_.joinable()) {
        // A thread that could not begin has ended by itself.
        lock.unlock();
        thread_.join();
        lock.lock();
        if (running_) return true;
    }
    stopping_ = false;
    enum class Begun { Waiting, Yes, No };
    Begun begun = Begun::Waiting;
    try {
        thread_ = std::thread([this, &begun] {
            deliveryThread_ = std::this_thread::get_id();
            const bool ready = sink_.begin();
            {
                std::lock_guard started(mutex_);
                running_ = ready;
                begun = ready ? Begun::Yes : Begun::No;
            }
            wake_.notify_all();
            if (ready) run();
            deliveryThread_ = std::thread::id();
        });
    } catch (const std::exception&) { // no thread, or no memory for its start
        return false;
    }
    wake_.wait(lock, [&] { return begun != Begun::Waiting; });
    return begun == Begun::Yes;
}

bool PortEvents::post(const PortEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || stopping_ || count_ == ring_.size()) return false;
        ring_[(first_ + count_) % ring_.size()] = event;
        ++count_;
    }
    wake_.notify_one();
    return true;
}

void PortEvents::run() {
    for (;;) {
        PortEvent event;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || count_ > 0; });
            if (stopping_) break;
            event = ring_[first_];
            first_ = (first_ + 1) % ring_.size();
            --count_;
        }
        sink_.deliver(event);
    }
    sink_.end();
}

void PortEvents::stop() {
    if (onDeliveryThread()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running_ = false;
        first_ = 0;
        count_ = 0;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool PortEvents::onDeliveryThread() const {
    return deliveryThread_.load() == std::this_thread::get_id();
}

} // namespace nubokrn4j
