#include "open_handles.h"

namespace vkstress {

OpenHandles::Change::Change(OpenHandles& handles) : handles_(handles) {
    std::lock_guard lock(handles_.mutex_);
    ++handles_.underWay_;
    ++handles_.changes_;
}

OpenHandles::Change::~Change() {
    std::lock_guard lock(handles_.mutex_);
    --handles_.underWay_;
    ++handles_.changes_;
}

void OpenHandles::Change::opened(int handle) {
    std::lock_guard lock(handles_.mutex_);
    handles_.handle_ = handle;
}

void OpenHandles::Change::closed(int handle) {
    std::lock_guard lock(handles_.mutex_);
    if (handles_.handle_ == handle) handles_.handle_ = 0;
}

OpenHandles::Look OpenHandles::look() const {
    std::lock_guard lock(mutex_);
    return {handle_, underWay_ == 0, changes_};
}

std::string OpenHandles::judge(const Look& before, const Look& after, int result, int noneOpen) {
    if (result < 0 && result != noneOpen)
        return "failed with " + std::to_string(result) + ", which no close of a port makes it";
    // No open or close of the port was under way at the begin, and none
    // began or ended until the end: the port was as it was all along.
    if (!before.settled || after.changes != before.changes) return {};
    if (before.handle != 0 && result != before.handle)
        return "gave " + std::to_string(result) + ", but the port was open as " +
               std::to_string(before.handle) + " all along";
    if (before.handle == 0 && result > 0)
        return "gave " + std::to_string(result) + ", but the port was closed all along";
    return {};
}

} // namespace vkstress
