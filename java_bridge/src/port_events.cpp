#include "port_events.h"

#include <exception>

namespace nubokrn4j {

PortEvents::PortEvents(Sink& sink, std::size_t capacity) : sink_(sink), ring_(capacity > 0 ? capacity : 1) {}

PortEvents::~PortEvents() {
    stop();
}

bool PortEvents::start() {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return !starting_; });
    if (running_) return true;
    // A thread that could not begin has ended by itself (it takes no lock on its way out).
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    starting_ = true;
    begun_ = Begun::Waiting;
    try {
        thread_ = std::thread([this] {
            deliveryThread_ = std::this_thread::get_id();
            const bool ready = sink_.begin();
            {
                std::lock_guard begun(mutex_);
                running_ = ready;
                begun_ = ready ? Begun::Yes : Begun::No;
            }
            started_.notify_all();
            if (ready) run();
            deliveryThread_ = std::thread::id();
        });
    } catch (const std::exception&) { // no thread, or no memory for its start
        begun_ = Begun::No;
    }
    started_.wait(lock, [&] { return begun_ != Begun::Waiting; });
    starting_ = false;
    started_.notify_all();
    return begun_ == Begun::Yes;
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
