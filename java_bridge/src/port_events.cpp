/*
 * Runs one delivery thread that takes port events and jobs from a single queue in posting order:
 * events go to the sink and jobs run on the thread itself. start launches the thread and waits
 * until the sink's begin has answered. post and runAndWait append under the one mutex and wake the
 * thread. release, ending and stop mark waiting jobs released so that the threads waiting for them
 * return. Serial events past the capacity are folded by line into folded_, whose entry keeps the
 * newest state while a single queue item holds the fold's place. stop clears everything and joins
 * the thread, and does nothing on the delivery thread.
 */
#include "port_events.h"

#include <algorithm>
#include <exception>

namespace nubokrn4j {

PortEvents::PortEvents(Sink& sink, std::size_t capacity)
    : sink_(sink), capacity_(capacity > 0 ? capacity : 1) {}

PortEvents::~PortEvents() {
    stop();
}

bool PortEvents::start() {
    std::unique_lock lock(mutex_);
    // When two callers start at once, the second waits here until the first has its answer, then
    // sees running_ set instead of launching a second thread.
    started_.wait(lock, [&] { return !starting_; });
    if (running_) return true;
    // A thread that could not begin has ended by itself (it takes no lock on its way out).
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    starting_ = true;
    begun_ = Begun::Waiting;
    try {
        thread_ = std::thread([this] {
            // Set before begin so that onDeliveryThread is true inside the sink and the jobs;
            // reset when the body ends so a later caller on a reused id is not taken for it.
            deliveryThread_ = std::this_thread::get_id();
            const bool ready = sink_.begin();
            {
                std::lock_guard begun(mutex_);
                running_ = ready;
                begun_ = ready ? Begun::Yes : Begun::No;
            }
            // The answer is recorded under the mutex and announced after it is released; start's
            // wait below reads begun_ under the same mutex.
            started_.notify_all();
            if (ready) run();
            deliveryThread_ = std::thread::id();
        });
    } catch (const std::exception&) { // no thread, or no memory for its start
        // No thread exists, so the wait below ends at once and start returns false with thread_
        // still not joinable.
        begun_ = Begun::No;
    }
    // The wait releases the mutex, which the new thread needs in order to record its answer.
    started_.wait(lock, [&] { return begun_ != Begun::Waiting; });
    starting_ = false;
    started_.notify_all();
    return begun_ == Begun::Yes;
}

bool PortEvents::post(const PortEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || stopping_) return false;
        try {
            // Example with capacity 1024: once 1024 unfolded serial events wait, an RTS change on
            // port 3 creates the fold for port 3 and RTS plus one queue item; a further RTS change
            // on port 3 only overwrites that map entry, and a DTR change on port 3 makes a second
            // fold.
            if (!event.usb && serialQueued_ >= capacity_) {
                // The line's fold takes its latest state; a new fold waits its turn.
                const auto [fold, made] =
                    folded_.insert_or_assign(Line{event.portNumber, event.event}, event);
                fold->second.folded = true;
                if (made) queue_.push_back({fold->second, nullptr});
            } else {
                queue_.push_back({event, nullptr});
                if (!event.usb) ++serialQueued_;
            }
        } catch (const std::exception&) { // no memory
            return false;
        }
    }
    wake_.notify_one();
    return true;
}

bool PortEvents::runAndWait(const std::shared_ptr<Job>& job) {
    // On the delivery thread, queuing the job would wait for itself; when no thread can start, the
    // caller runs the job itself.
    if (onDeliveryThread() || !start()) {
        job->run();
        return true;
    }
    std::unique_lock lock(mutex_);
    // Once ending_ is set, the job is refused without running and the caller gets false.
    if (ending_ || !running_ || stopping_) return false;
    try {
        queue_.push_back({PortEvent{}, job});
    } catch (const std::exception&) { // no memory
        return false;
    }
    wake_.notify_one();
    // Ends when run sets done_ or when release, ending or stop sets released_; false means only
    // that the caller stops waiting, and the job may still be queued or running.
    jobs_.wait(lock, [&] { return job->done_ || job->released_; });
    return job->done_;
}

void PortEvents::release(const void* owner) {
    {
        std::lock_guard lock(mutex_);
        for (Item& item : queue_) {
            if (item.job != nullptr && item.job->owner() == owner) item.job->released_ = true;
        }
        if (runningJob_ != nullptr && runningJob_->owner() == owner) runningJob_->released_ = true;
    }
    jobs_.notify_all();
}

void PortEvents::ending() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        for (Item& item : queue_) {
            if (item.job != nullptr) item.job->released_ = true;
        }
        // Queued jobs are removed as well as released, so none starts after the JVM ends; queued
        // events stay.
        std::erase_if(queue_, [](const Item& item) { return item.job != nullptr; });
        if (runningJob_ != nullptr) runningJob_->released_ = true;
    }
    jobs_.notify_all();
}

PortEvents::Item PortEvents::takeLocked() {
    // Called with the mutex held and the queue non-empty, which run's wait guarantees.
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.job != nullptr) {
        runningJob_ = item.job;
    } else if (item.event.folded) {
        const auto fold = folded_.find(Line{item.event.portNumber, item.event.event});
        if (fold != folded_.end()) {
            item.event = fold->second;
            folded_.erase(fold);
        }
    } else if (!item.event.usb) {
        // Only unfolded serial events were counted in post, so only they are uncounted here.
        --serialQueued_;
    }
    return item;
}

void PortEvents::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            item = takeLocked();
        }
        // The sink runs without the mutex, so post never waits for a listener.
        if (item.job == nullptr) {
            sink_.deliver(item.event);
            continue;
        }
        item.job->run();
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex because runAndWait reads done_ in its wait predicate under that
            // mutex.
            item.job->done_ = true;
            runningJob_ = nullptr;
        }
        jobs_.notify_all();
    }
    // Reached only when begin succeeded, since run is only called then.
    sink_.end();
}

void PortEvents::stop() {
    // A thread cannot join itself.
    if (onDeliveryThread()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running_ = false;
        for (Item& item : queue_) {
            if (item.job != nullptr) item.job->released_ = true;
        }
        if (runningJob_ != nullptr) runningJob_->released_ = true;
        queue_.clear();
        folded_.clear();
        serialQueued_ = 0;
    }
    wake_.notify_all();
    jobs_.notify_all();
    // A second stop finds the thread already joined and returns after clearing.
    if (thread_.joinable()) thread_.join();
}

bool PortEvents::onDeliveryThread() const {
    return deliveryThread_.load() == std::this_thread::get_id();
}

} // namespace nubokrn4j
