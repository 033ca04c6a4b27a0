/*
 * Keeps posted answers in a multimap ordered by due time, and its own thread writes each one when
 * that time comes, with the simulator call and the item's notifications made outside the lock.
 */
#include "late_sender.h"

namespace vkstress {

LateSender::LateSender() : thread_([this] { run(); }) {}

LateSender::~LateSender() {
    stop();
}

void LateSender::post(krnsim::Simulator& sim, krnsim::ConnectionId connection, Bytes bytes, Millis after,
                      Notify notify) {
    {
        std::lock_guard lock(mutex_);
        // Once stop has been called, a new item is dropped rather than queued, since the thread
        // would never write it.
        if (stop_) return;
        items_.emplace(Clock::now() + after, Item{&sim, connection, std::move(bytes), std::move(notify)});
    }
    wake_.notify_one();
}

void LateSender::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LateSender::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (items_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // The earliest due item is first in the map. After each wait the loop re-checks stop and
        // any earlier item posted meanwhile.
        const auto due = items_.begin()->first;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        Item item = std::move(items_.begin()->second);
        items_.erase(items_.begin());
        // The lock is released for the send and notifications, so post and stop never wait on the
        // simulator.
        lock.unlock();
        if (item.notify.writing) item.notify.writing();
        bool sent = true;
        try {
            item.sim->send(item.connection, std::move(item.bytes));
        } catch (const std::exception&) {
            sent = false; // the connection ended meanwhile
        }
        if (item.notify.written) item.notify.written(sent);
        lock.lock();
    }
}

} // namespace vkstress
