/*
 * Keeps, behind one leaf mutex, what a reader module's callbacks share: three use-counted slots of
 * weak references, registration counts per (kind, event), six task records and the count of
 * running APDUs. Every registration takes a use of the reader slot, so the count and the slot use
 * change under the same lock. A start written by beginTask is settled by acceptTask or refuseTask,
 * and both clear the aside and before copies. The task-active bits sit in the core's atomic byte,
 * and only the APDU bit is also tied to a count here.
 */
#include "listener_state.h"

#include "key_wipe.h"

#include <algorithm>
#include <utility>

namespace nubokrn4j {

ListenerState::ListenerState(ReferenceOps& refs, std::atomic<std::uint8_t>& taskActive)
    : refs_(refs), taskActive_(taskActive) {}

jweak ListenerState::takeLocked(Slot slot, jobject object) {
    SlotState& s = slots_[static_cast<std::size_t>(slot)];
    // A reference with no uses was left by dropUse, so it is deleted and the take below makes one
    // for the object passed now; a held slot would otherwise keep its old reference.
    if (s.weak != nullptr && s.uses == 0) {
        // Left by a use dropped without a JNIEnv: not the object asked for now.
        refs_.deleteWeak(s.weak);
        s.weak = nullptr;
        s.object = nullptr;
    }
    if (s.weak == nullptr) {
        jweak weak = refs_.newWeak(object);
        // Failure leaves the slot empty and adds no use.
        if (weak == nullptr) return nullptr;
        s.weak = weak;
        s.object = object;
    }
    ++s.uses;
    return s.weak;
}

void ListenerState::giveBackLocked(Slot slot) {
    SlotState& s = slots_[static_cast<std::size_t>(slot)];
    // Example: uses 2 becomes 1 and keeps the reference, and uses 1 deletes it and becomes 0; a
    // reference left by dropUse with 0 uses is deleted too.
    if (s.weak != nullptr && s.uses <= 1) {
        refs_.deleteWeak(s.weak);
        s.weak = nullptr;
        s.object = nullptr;
    }
    if (s.uses > 0) --s.uses;
}

jweak ListenerState::take(Slot slot, jobject object) {
    std::lock_guard lock(mutex_);
    return takeLocked(slot, object);
}

void ListenerState::giveBack(Slot slot) {
    std::lock_guard lock(mutex_);
    giveBackLocked(slot);
}

void ListenerState::dropUse(Slot slot) {
    std::lock_guard lock(mutex_);
    SlotState& s = slots_[static_cast<std::size_t>(slot)];
    if (s.uses > 0) --s.uses;
}

ListenerState::SlotView ListenerState::slot(Slot slot) const {
    std::lock_guard lock(mutex_);
    const SlotState& s = slots_[static_cast<std::size_t>(slot)];
    return {s.weak, s.object, s.uses};
}

jweak ListenerState::addRegistration(ListenerKind kind, int event, jobject object) {
    std::lock_guard lock(mutex_);
    jweak weak = takeLocked(Slot::Reader, object);
    // Counted only when a use was taken, so each count has one use to give back.
    if (weak != nullptr) ++registrations_[{static_cast<int>(kind), event}];
    return weak;
}

bool ListenerState::removeRegistration(ListenerKind kind, int event) {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find({static_cast<int>(kind), event});
    if (it == registrations_.end()) return false;
    // Erasing at zero keeps anyRegistration from seeing empty entries.
    if (--it->second == 0) registrations_.erase(it);
    giveBackLocked(Slot::Reader);
    return true;
}

int ListenerState::registrations(ListenerKind kind, int event) const {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find({static_cast<int>(kind), event});
    return it == registrations_.end() ? 0 : it->second;
}

bool ListenerState::anyRegistration(ListenerKind kind) const {
    std::lock_guard lock(mutex_);
    return std::any_of(registrations_.begin(), registrations_.end(), [kind](const auto& entry) {
        return entry.first.first == static_cast<int>(kind) && entry.second > 0;
    });
}

void ListenerState::beginTask(TaskId id, const TaskRecord& record) {
    std::lock_guard lock(mutex_);
    TaskState& t = tasks_[index(id)];
    if (t.running) {
        // The new record waits aside, and live, which the running task's callbacks read, stays as
        // it is.
        t.aside = record;
        wipeKey(t.aside->key);
    } else {
        // The replaced record is kept for refuseTask to restore.
        t.before = t.live;
        t.live = record;
        wipeKey(t.live.key);
        t.running = true;
        t.begun = true;
    }
}

void ListenerState::acceptTask(TaskId id) {
    std::lock_guard lock(mutex_);
    TaskState& t = tasks_[index(id)];
    // Accepted while marked running: the library had ended the earlier task.
    if (t.aside) {
        t.live = *t.aside;
        t.running = true;
    }
    t.aside.reset();
    t.before.reset();
    t.begun = false;
}

void ListenerState::refuseTask(TaskId id) {
    std::lock_guard lock(mutex_);
    TaskState& t = tasks_[index(id)];
    // Running is cleared only if this start set it, so a refused start that waited aside leaves
    // the earlier task running.
    if (t.before) t.live = *t.before;
    if (t.begun) t.running = false;
    t.aside.reset();
    t.before.reset();
    t.begun = false;
}

void ListenerState::endTask(TaskId id) {
    std::lock_guard lock(mutex_);
    tasks_[index(id)].running = false;
}

bool ListenerState::finishTask(TaskId id) {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_[index(id)].running, false);
}

std::optional<TaskId> ListenerState::finishRunningTask() {
    std::lock_guard lock(mutex_);
    // Ends only the first running id in this order; the APDU record is never looked at.
    for (TaskId id :
         {TaskId::Inventory, TaskId::Repeated, TaskId::Notification, TaskId::Sam, TaskId::Queue}) {
        if (std::exchange(tasks_[index(id)].running, false)) return id;
    }
    return std::nullopt;
}

bool ListenerState::taskRunning(TaskId id) const {
    std::lock_guard lock(mutex_);
    return tasks_[index(id)].running;
}

TaskRecord ListenerState::snapshot(TaskId id) const {
    std::lock_guard lock(mutex_);
    return tasks_[index(id)].live;
}

void ListenerState::setTaskBit(std::uint8_t bit) {
    taskActive_.fetch_or(bit);
}

void ListenerState::clearTaskBit(std::uint8_t bit) {
    taskActive_.fetch_and(static_cast<std::uint8_t>(~bit));
}

void ListenerState::apduStarted() {
    std::lock_guard lock(mutex_);
    // Count and bit change under one lock, so a finish that reaches zero cannot clear the bit
    // after a new start was counted.
    ++apdusRunning_;
    taskActive_.fetch_or(kApduTaskBit);
}

void ListenerState::apduFinished() {
    std::lock_guard lock(mutex_);
    if (apdusRunning_ > 0) --apdusRunning_;
    // A finish with nothing counted still clears the bit.
    if (apdusRunning_ == 0) taskActive_.fetch_and(static_cast<std::uint8_t>(~kApduTaskBit));
}

bool ListenerState::taskActive() const {
    return taskActive_.load() != 0;
}

bool ListenerState::readerTaskActive() const {
    return (taskActive_.load() & kReaderTaskBit) != 0;
}

void ListenerState::releaseAll() {
    std::lock_guard lock(mutex_);
    for (SlotState& s : slots_) {
        if (s.weak != nullptr) refs_.deleteWeak(s.weak);
        // Uses and object are reset too; task records and the APDU count are left alone.
        s = SlotState{};
    }
    registrations_.clear();
}

} // namespace nubokrn4j
