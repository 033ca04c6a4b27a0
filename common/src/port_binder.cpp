/*
 * Opens each port library on first need and looks up its functions by id, caching both so later
 * lookups take no lock. The handle and each function's slot are atomics. library and function read
 * them lock-free first, and only on a miss do they take the mutex. There openLocked and the symbol
 * lookup look again before filling them, so two threads racing on the same miss open or look up
 * only once. A library that would not open leaves its loader reason for openFailure. closeAll
 * empties every cache and closes the handles, after which the next use opens the library again.
 */
#include <vkcommon/port_binder.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace vk {

namespace {

// Index of `id` among its library's rows, or -1 when the id has no row.
int rowIndex(int id) {
    // A generic lambda, so the one search works over each library's table.
    auto find = [id](const auto& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].id == id) return static_cast<int>(i);
        }
        return -1;
    };
    switch (vk::portLibraryOf(id)) {
    case vk::PortLibrary::Serial: return find(vk::kSerialPortFunctions);
    case vk::PortLibrary::Usb: return find(vk::kUsbPortFunctions);
    case vk::PortLibrary::Tcp: return find(vk::kTcpPortFunctions);
    case vk::PortLibrary::None: break;
    }
    return -1;
}

// Whether the loader's `reason` says that no file named `name` was found, as
// opposed to a file found that did not load (a missing dependency, a wrong
// architecture, no library at all).
bool notFound(const char* reason, std::string_view name) {
    // For a name libx.so this matches a reason beginning "libx.so: cannot open shared object
    // file"; any other wording counts as a file found that did not load.
    const std::string missing = std::string(name) + ": cannot open shared object file";
    return std::strncmp(reason, missing.c_str(), missing.size()) == 0;
}

} // namespace

PortBinder::Library& PortBinder::entry(vk::PortLibrary which) {
    switch (which) {
    case vk::PortLibrary::Usb: return usb_;
    case vk::PortLibrary::Tcp: return tcp_;
    // library and function turn None away before reaching here, so this branch serves Serial in
    // their use.
    default: return serial_;
    }
}

void* PortBinder::openLocked(vk::PortLibrary which) {
    Library& lib = entry(which);
    void* handle = lib.handle.load(std::memory_order_acquire);
    if (handle != nullptr) return handle;
    // The soname, then the plain name. When neither opens, the reason kept is
    // that of the first file found that did not load, else the plain name's.
    bool kept = false;
    for (const std::string_view name : vk::portLibraryNames(which)) {
        const std::string file(name);
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle != nullptr) break;
        const char* reason = ::dlerror();
        if (reason == nullptr) reason = file.c_str();
        // Example: the soname is a broken file and the plain name is absent. The soname's reason
        // is stored and kept turns true, so the plain name's not-found reason never overwrites it.
        // When both are absent, kept stays false and the plain name's reason, written last,
        // remains.
        if (!kept) {
            std::snprintf(lib.failure, sizeof lib.failure, "%s", reason);
            kept = !notFound(reason, name);
        }
    }
    if (handle == nullptr) return nullptr;
    // Cleared so that openFailure reports no reason once the library is open.
    lib.failure[0] = '\0';
    // The release store pairs with the acquire loads in library and function, so a thread that
    // sees the handle skips the lock.
    lib.handle.store(handle, std::memory_order_release);
    if (onLibraryOpened_ != nullptr) onLibraryOpened_();
    return handle;
}

void* PortBinder::library(vk::PortLibrary which) {
    if (which == vk::PortLibrary::None) return nullptr;
    void* handle = entry(which).handle.load(std::memory_order_acquire);
    if (handle != nullptr) return handle;
    std::lock_guard<std::mutex> lock(mutex_);
    return openLocked(which);
}

bool PortBinder::binds(int id) const {
    // An empty bound list means every id binds.
    if (bound_.empty()) return true;
    for (const int b : bound_) {
        if (b == id) return true;
    }
    return false;
}

void* PortBinder::function(int id) {
    const vk::PortLibrary which = vk::portLibraryOf(id);
    if (which == vk::PortLibrary::None || !binds(id)) return nullptr;
    Library& lib = entry(which);
    const int row = rowIndex(id);
    // An id without a row has no slot to cache. It still reaches the lock, so its library gets
    // opened, and then it returns null.
    if (row >= 0) {
        void* cached = lib.slots[static_cast<std::size_t>(row)].load(std::memory_order_acquire);
        if (cached != nullptr) return cached;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    void* handle = openLocked(which);
    if (handle == nullptr || row < 0) return nullptr;
    auto& slot = lib.slots[static_cast<std::size_t>(row)];
    // Looked at again under the lock, since another thread may have filled the slot after the
    // lock-free load. A null from dlsym is stored as null, so the next call looks the symbol up
    // again.
    void* address = slot.load(std::memory_order_acquire);
    if (address == nullptr) {
        const std::string name(vk::portFunctionName(id));
        address = ::dlsym(handle, name.c_str());
        slot.store(address, std::memory_order_release);
    }
    return address;
}

std::string PortBinder::openFailure(vk::PortLibrary which) {
    if (which == vk::PortLibrary::None) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is copied out while the lock is held, so an open in progress cannot change it
    // mid-copy.
    return entry(which).failure;
}

void PortBinder::closeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Slots are emptied along with the handles, so after this call library and function open and
    // look up afresh.
    for (Library* lib : {&serial_, &usb_, &tcp_}) {
        for (auto& slot : lib->slots)
            slot.store(nullptr, std::memory_order_release);
        void* handle = lib->handle.exchange(nullptr, std::memory_order_acq_rel);
        if (handle != nullptr) ::dlclose(handle);
    }
}

} // namespace vk
