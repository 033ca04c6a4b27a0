// The process-wide registry of transponders: handles, the library-wide last
// error, the port libraries bound at run time, and worker threads handed over
// by transponders destroyed on their own worker.
#ifndef VKTCL_MANAGER_H
#define VKTCL_MANAGER_H

#include "exchange.h"
#include "line.h"

#include <vkcommon/exit_gate.h>
#include <vkcommon/port_binder.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vktcl {

class VKTransponder;

// Starts `body` on a new thread into `thread`; false when no thread could start.
using ThreadStarter = std::function<bool(std::thread& thread, std::function<void()> body)>;
bool startThread(std::thread& thread, std::function<void()> body);

class VKManager {
  public:
    // `counterStart`: the handle counter's first value (the first transponder
    // gets the next one). `onFirstUse` runs once at the first creation and after
    // each first opening of a port library. `blockBound`: how long after a
    // request block went out its answers may still come.
    explicit VKManager(int counterStart = 0, void (*onFirstUse)() = nullptr,
                       ThreadStarter starter = startThread,
                       std::chrono::steady_clock::duration blockBound = kMaxBlockTime);
    // Deletes every transponder left, joins the workers handed over, closes the
    // port libraries; after an end at exit that abandoned the transponders,
    // nothing (a worker may still come back to them).
    ~VKManager();
    VKManager(const VKManager&) = delete;
    VKManager& operator=(const VKManager&) = delete;

    // Creation holds the registry mutex throughout (the reader is asked there).
    int createNewVKTransponder(int readerHandle, unsigned char busAddress, unsigned char cid,
                               unsigned char nad, bool useCid, bool useNad);
    // Unlinks under the registry mutex and destroys after it: 0, or -4223.
    int deleteVKTransponder(int handle);
    int getVKTransponderList(int handle);
    int enumVKTransponder();
    // The transponder, held for the caller's call, or null.
    std::shared_ptr<VKTransponder> searchVKTransponder(int handle);
    // Destroys every transponder (unload).
    void deleteAll();
    // The process ends (or the library is unloaded): the gate closes, every
    // exchange stops, and when each worker has ended, every transponder is
    // destroyed. A worker still inside a callback, or waiting for a lock while
    // a thread is inside one, may never come back: then no transponder is
    // destroyed or freed, and no worker joined.
    void endAtExit();
    // The workers' starts and the callbacks they call pass this gate.
    vk::ExitGate& gate() { return gate_; }

    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
    void setLastError(int code) { lastError_.store(code, std::memory_order_relaxed); }
    int getLastError() const { return lastError_.load(std::memory_order_relaxed); }
    int getLanguage() const { return 9; }

    // The port function bound under `id`, or null.
    void* portFunction(int id) { return binder_.function(id); }
    // The line of `key`, shared by the transponders on it. Throws std::bad_alloc.
    std::shared_ptr<Line> line(LineKey key) { return lines_.line(key); }
    const ThreadStarter& threadStarter() const { return starter_; }
    std::chrono::steady_clock::duration blockBound() const { return blockBound_; }
    // Takes a worker thread that cannot be joined where it is (its own
    // transponder was destroyed on it); joined once `done` is set, or at the end.
    // Without memory to keep it, it is detached. Throws nothing.
    void adoptWorker(std::thread thread, std::shared_ptr<std::atomic<bool>> done);
    // Joins the handed-over workers that have finished (all of them: every one).
    // Throws nothing.
    void reapWorkers(bool all);

  private:
    bool inUse(int handle) const;

    void (*onFirstUse_)();
    ThreadStarter starter_;
    const std::chrono::steady_clock::duration blockBound_;
    std::atomic<int> lastError_{0};
    std::mutex mutex_; // guards list_ and counter_
    std::vector<std::shared_ptr<VKTransponder>> list_;
    int counter_;
    bool used_ = false;

    struct Adopted {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workersMutex_; // guards workers_; a leaf
    std::list<Adopted> workers_;
    // Every APDU calls back once, also when the library ends; a callback that
    // returns within the grace is waited for at the end.
    vk::ExitGate gate_{vk::ExitGate::AtExit{true, std::chrono::milliseconds(250)}};
    bool abandoned_ = false; // set by endAtExit
    LineBook lines_;
    vk::PortBinder binder_;
};

extern VKManager g_LibVkTclManager;

} // namespace vktcl

#endif
