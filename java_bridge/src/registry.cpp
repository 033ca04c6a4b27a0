/*
 * Keeps the process's lists of reader modules and function units, each handed out under a number
 * from advance and found again by that number. Reader modules are also pinned: a caller using one
 * outside the list mutex holds a count in m_pins, and a module unlisted or retired while pinned is
 * deleted by its last unpin rather than by retire. DeleteAll empties a list at once and then
 * retires or deletes what it held. At process exit, or once the JVM ends, a reader module with
 * reader listeners registered is not deleted. Function units have no pins; their list also records
 * the reader module handle each was made on.
 */
#include "registry.h"

#include "port_listeners.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace {

constexpr int kCounterMax = 0x0FFFFFFF;
constexpr int kNotSupported = -118;
constexpr int kUnknownType = -106;
constexpr int kNotMade = -119;
constexpr int kNotListed = -139;
constexpr int kListEmpty = -140;

// The next number after `counter`, wrapping past 0x0FFFFFFF to 1, skipping
// numbers whose handle is still listed (only possible after a wrap).
template <typename T> int advance(int& counter, int bit, const std::vector<T*>& list) {
    // Listed objects can block at most list.size() numbers, so list.size() + 1 tries reach a free
    // one. For example, counter 0x0FFFFFFF wraps to 1; if 1 plus the bit is listed, 2 plus the bit
    // is tried.
    for (std::size_t tries = 0; tries <= list.size(); ++tries) {
        counter = counter >= kCounterMax ? 1 : counter + 1;
        const int handle = counter + bit;
        const bool listed =
            std::any_of(list.begin(), list.end(), [handle](T* o) { return o->GetModuleHnd() == handle; });
        if (!listed) return handle;
    }
    return 0; // unreachable while fewer than 0x0FFFFFFF objects are listed
}

template <typename T> T* find(const std::vector<T*>& list, int handle) {
    auto it = std::find_if(list.begin(), list.end(), [handle](T* o) { return o->GetModuleHnd() == handle; });
    return it == list.end() ? nullptr : *it;
}

template <typename T> int nextInList(const std::vector<T*>& list, int handle) {
    // A walk starts at 0 and ends at 0: for a list of A then B, 0 gives A, A gives B and B gives
    // 0. An unknown handle gives kNotListed.
    if (handle == 0) return list.empty() ? kListEmpty : list.front()->GetModuleHnd();
    auto it = std::find_if(list.begin(), list.end(), [handle](T* o) { return o->GetModuleHnd() == handle; });
    if (it == list.end()) return kNotListed;
    ++it;
    return it == list.end() ? 0 : (*it)->GetModuleHnd();
}

// Unlists the object and returns it; null when not listed.
template <typename T> T* unlist(std::vector<T*>& list, int handle) {
    auto it = std::find_if(list.begin(), list.end(), [handle](T* o) { return o->GetModuleHnd() == handle; });
    if (it == list.end()) return nullptr;
    T* object = *it;
    list.erase(it);
    return object;
}

} // namespace

VKDM_ReaderManager g_VkdmReaderManager;
VKDM_FunctionUnitManager g_VkdmFunctionUnitManager;

void VKDM_LockLog() {}
void VKDM_UnlockLog() {}

// ---- reader modules -----------------------------------------------------------

VKDM_ReaderManager::VKDM_ReaderManager(int counterStart) : m_counter(counterStart) {}

VKDM_ReaderManager::~VKDM_ReaderManager() {
    DeleteAll();
}

void VKDM_ReaderManager::DeleteAll() {
    std::vector<VKDM_DataBase*> left;
    {
        std::lock_guard lock(m_listMutex);
        // Swapping empties m_modules under the lock, so lookups fail at once, and m_exiting stops
        // later unpins from deleting anything.
        left.swap(m_modules);
        m_exiting = true;
        // Each module gets a pin that the retire below takes back; a module also pinned by a
        // running call is not deleted there.
        for (VKDM_DataBase* module : left)
            ++m_pins[module];
    }
    for (VKDM_DataBase* module : left)
        retire(static_cast<VKDM_KRNReaderModule_4J*>(module));
}

bool VKDM_ReaderManager::leftToReaderLibrary(VKDM_KRNReaderModule_4J* module) const {
    // Once the JVM ends, a thread of the reader library may be inside one of
    // the module's reader-event listeners, where the JVM stops it for good; the
    // module's end (its reader's deletion) would wait for that thread. Such a
    // module is left to the reader library's own end at exit, which waits for
    // no thread inside a callback.
    return (m_exiting || nubokrn4j::PortListeners::instance().isEnding()) &&
           module->Listeners().anyRegistration(nubokrn4j::ListenerKind::Reader);
}

void VKDM_ReaderManager::retire(VKDM_KRNReaderModule_4J* module) {
    // Its listeners and callbacks end now, also when a call still holds it.
    module->Retire();
    {
        std::lock_guard lock(m_listMutex);
        // The caller has added a pin, so the entry exists.
        const auto pin = m_pins.find(module);
        if (--pin->second > 0) return; // that call's end deletes it (not at exit)
        m_pins.erase(pin);
        // Checked under the list mutex, where m_exiting is read.
        if (leftToReaderLibrary(module)) return;
    }
    // Deleted with the list mutex released, since the destructor may wait for reader threads that
    // look handles up.
    delete module;
}

int VKDM_ReaderManager::CreateReaderModule(int type) {
    std::lock_guard lock(m_listMutex);
    const int handle = advance(m_counter, kModuleHandleBit, m_modules);
    if (type != 3) return kNotSupported;
    // nothrow turns a failed allocation into kNotMade instead of an exception.
    auto* module = new (std::nothrow) VKDM_KRNReaderModule_4J();
    // A handle of 0 means advance found no free number.
    if (module == nullptr || handle == 0) {
        delete module;
        return kNotMade;
    }
    module->SetModuleHnd(handle);
    m_modules.push_back(module);
    return handle;
}

int VKDM_ReaderManager::DeleteReaderModule(int handle) {
    VKDM_DataBase* module = nullptr;
    {
        std::lock_guard lock(m_listMutex);
        module = unlist(m_modules, handle);
        // Pinned under the same lock that unlists it, so a concurrent unpin cannot delete the
        // module before retire runs.
        if (module != nullptr) ++m_pins[module]; // held while it retires
    }
    if (module == nullptr) return kNotListed;
    // Outside the list mutex: the destructor waits for the reader's threads,
    // which may look handles up.
    retire(static_cast<VKDM_KRNReaderModule_4J*>(module));
    return 0;
}

int VKDM_ReaderManager::EnumReaderModules() {
    std::lock_guard lock(m_listMutex);
    return static_cast<int>(m_modules.size());
}

VKDM_KRNReaderModule_4J* VKDM_ReaderManager::SearchReaderModule(int handle) {
    std::lock_guard lock(m_listMutex);
    // Unlike PinReaderModule, no pin is taken.
    return static_cast<VKDM_KRNReaderModule_4J*>(find(m_modules, handle));
}

VKDM_KRNReaderModule_4J* VKDM_ReaderManager::PinReaderModule(int handle) {
    std::lock_guard lock(m_listMutex);
    auto* module = static_cast<VKDM_KRNReaderModule_4J*>(find(m_modules, handle));
    if (module != nullptr) ++m_pins[module];
    return module;
}

bool VKDM_ReaderManager::PinReaderModule(int handle, VKDM_KRNReaderModule_4J* module) {
    std::lock_guard lock(m_listMutex);
    // Checks that the handle still names this very object; after a wrap, the same number may name
    // another module, and then false is returned.
    if (module == nullptr || find(m_modules, handle) != module) return false;
    ++m_pins[module];
    return true;
}

void VKDM_ReaderManager::UnpinReaderModule(VKDM_KRNReaderModule_4J* module) {
    {
        std::lock_guard lock(m_listMutex);
        const auto pin = m_pins.find(module);
        // An unknown module, or one other callers still pin, is left as it is.
        if (pin == m_pins.end() || --pin->second > 0) return;
        m_pins.erase(pin);
        // Still listed: it lives on. Destroyed meanwhile: this call was its last.
        if (m_exiting || std::find(m_modules.begin(), m_modules.end(), module) != m_modules.end()) return;
        if (leftToReaderLibrary(module)) return;
    }
    delete module;
}

int VKDM_ReaderManager::GetReaderModuleList(int handle) {
    std::lock_guard lock(m_listMutex);
    return nextInList(m_modules, handle);
}

void VKDM_ReaderManager::SetCounter(int last) {
    std::lock_guard lock(m_listMutex);
    m_counter = last;
}

void VKDM_ReaderManager::VKDM_Sleep(int seconds) {
    // Zero or negative seconds return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// With tryFlag 0 the call blocks; otherwise it returns 0 when the mutex is busy. After a 1, every
// list method here waits until VKDM_UnLockMutex, and calling one from the same thread would not
// return, since std::mutex is not recursive.
int VKDM_ReaderManager::VKDM_LockMutex(int tryFlag) {
    if (tryFlag == 0) {
        m_listMutex.lock();
        return 1;
    }
    return m_listMutex.try_lock() ? 1 : 0;
}

void VKDM_ReaderManager::VKDM_UnLockMutex() {
    m_listMutex.unlock();
}

int VKDM_ReaderManager::VKDM_LockMutexInit(int tryFlag) {
    // A flag guarded by a mutex rather than a held mutex, so a thread other than the one that took
    // it may release it.
    std::unique_lock lock(m_initMutex);
    // The try form returns 0 at once instead of waiting.
    if (tryFlag != 0 && m_initHeld) return 0;
    m_initFree.wait(lock, [this] { return !m_initHeld; });
    m_initHeld = true;
    return 1;
}

void VKDM_ReaderManager::VKDM_UnLockMutexInit() {
    {
        std::lock_guard lock(m_initMutex);
        m_initHeld = false;
    }
    // One waiter is woken, and it takes the flag.
    m_initFree.notify_one();
}

// ---- function units -----------------------------------------------------------

VKDM_FunctionUnitManager::VKDM_FunctionUnitManager(int counterStart) : m_counter(counterStart) {}

VKDM_FunctionUnitManager::~VKDM_FunctionUnitManager() {
    DeleteAll();
}

void VKDM_FunctionUnitManager::DeleteAll() {
    std::vector<VKDM_KRNFunctionUnit*> left;
    {
        std::lock_guard lock(m_listMutex);
        left.swap(m_units);
        m_moduleOf.clear();
    }
    // Units are deleted after the lock is released; they carry no pins.
    for (VKDM_KRNFunctionUnit* unit : left)
        delete unit;
}

int VKDM_FunctionUnitManager::CreateModule(VKDM_KRNReader* reader, int type) {
    std::lock_guard lock(m_listMutex);
    const int handle = advance(m_counter, kUnitHandleBit, m_units);
    // Only types 10, 11 and 12 are made.
    if (type != 10 && type != 11 && type != 12) return kUnknownType;
    auto* unit = new (std::nothrow) VKDM_KRNFunctionUnit(reader, type);
    if (unit == nullptr || handle == 0) {
        delete unit;
        return kNotMade;
    }
    unit->SetModuleHnd(handle);
    unit->SetManageChildMode(false);
    m_units.push_back(unit);
    // 0 is recorded for a unit made without a reader.
    m_moduleOf[unit] = reader != nullptr ? reader->GetModuleHnd() : 0;
    return handle;
}

int VKDM_FunctionUnitManager::DeleteModule(int handle) {
    VKDM_KRNFunctionUnit* unit = nullptr;
    {
        std::lock_guard lock(m_listMutex);
        unit = unlist(m_units, handle);
        m_moduleOf.erase(unit);
    }
    if (unit == nullptr) return kNotListed;
    delete unit;
    return 0;
}

int VKDM_FunctionUnitManager::EnumModules() {
    std::lock_guard lock(m_listMutex);
    return static_cast<int>(m_units.size());
}

VKDM_KRNFunctionUnit* VKDM_FunctionUnitManager::SearchModule(int handle) {
    std::lock_guard lock(m_listMutex);
    return find(m_units, handle);
}

int VKDM_FunctionUnitManager::GetModuleList(int handle) {
    std::lock_guard lock(m_listMutex);
    return nextInList(m_units, handle);
}

int VKDM_FunctionUnitManager::GetReaderModuleOf(int handle) {
    std::lock_guard lock(m_listMutex);
    VKDM_KRNFunctionUnit* unit = find(m_units, handle);
    return unit == nullptr ? kNotListed : m_moduleOf[unit];
}

void VKDM_FunctionUnitManager::SetCounter(int last) {
    std::lock_guard lock(m_listMutex);
    m_counter = last;
}

void VKDM_FunctionUnitManager::CollectModuleHandles(VKDM_KRNFunctionUnit* unit, std::vector<int>& handles) {
    if (unit == nullptr) return;
    const int count = unit->GetChildCount();
    // Children are numbered from 1 to the count inclusive. Handles are collected depth first, each
    // child before its own descendants: children A, which has child C, and B give A, C, B. Null
    // children are skipped.
    for (int position = 1; position <= count; ++position) {
        VKDM_KRNFunctionUnit* child = unit->GetChild(position);
        if (child == nullptr) continue;
        handles.push_back(child->GetModuleHnd());
        CollectModuleHandles(child, handles);
    }
}
