// A program that ends while a thread of the library is inside one of its
// callbacks, or waits for a lock such a thread holds: exit() from main while a
// scan-data handler, an inventory's callback or a command's protocol handler
// waits for a lock main holds, or exit() inside the callback itself. The
// library's exit-time teardown must not wait for such a thread. The simulated
// reader (on a pseudo-terminal and on loopback TCP) runs in this process.
//
// Usage: CASE. The exit status is the case's; 2 when a step before the exit
// failed, 3 for an unknown case.
#include "exit_child.h"

#include <krnsim/simulator.h>
#include <vkkrn.h>
#include <vktesting/wait_until.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Held by main when a callback waits for it (never freed: a thread may still
// wait for it as the process ends).
std::mutex* const g_mainLock = new std::mutex;
std::atomic<bool> g_entered{false};
int g_exitInside = 0;

void entered() {
    g_entered.store(true);
    if (g_exitInside != 0) std::exit(g_exitInside);
    const std::lock_guard<std::mutex> wait(*g_mainLock);
}

void onData(void*, unsigned char*, int) {
    entered();
}

void onTask(void*, int, int, int, unsigned char, unsigned char*, int) {
    entered();
}

void onTaskIgnored(void*, int, int, int, unsigned char, unsigned char*, int) {}

// A reader on the serial library's port over the simulator's pseudo-terminal
// (a short link to its slave: the library opens its prefix and the number).
int serialReader(krnsim::Simulator& sim) {
    char dir[] = "/tmp/vkXXXXXX";
    if (::mkdtemp(dir) == nullptr) return -1;
    const std::string link = std::string(dir) + "/0";
    sim.openPty(link);
    int port = -1;
    void* com = ::dlopen("libvkcom.so", RTLD_NOW | RTLD_GLOBAL);
    auto setPara = reinterpret_cast<int (*)(int, char*, char*)>(
        com != nullptr ? ::dlsym(com, "VIZER_SetPortPara") : nullptr);
    auto open = reinterpret_cast<int (*)(char*)>(com != nullptr ? ::dlsym(com, "VIZER_OpenPort") : nullptr);
    if (setPara != nullptr && open != nullptr) {
        char key[] = "PORTPREFIX";
        std::string prefix = std::string(dir) + "/";
        char number[] = "1";
        if (setPara(0, key, prefix.data()) == 0) port = open(number);
    }
    // The port is open (or not): the link has served, and the process ends
    // without the simulator's own clean-up.
    ::unlink(link.c_str());
    ::rmdir(dir);
    return port > 0 ? VKKRN_NewReader(port) : -1;
}

// Scan data reach the handler on the scan thread.
bool scanData(krnsim::Simulator& sim) {
    const int reader = serialReader(sim);
    if (reader <= 0) return false;
    _VKKRN_EVENT_INIT handler{};
    handler.uiUse = 4;
    handler.uiFlag = 6;
    handler.callback.form6 = &onData;
    if (VKKRN_AddEventHandler(reader, &handler) != 0) return false;
    for (const krnsim::ConnectionInfo& c : sim.connections())
        if (c.kind == krnsim::LinkKind::Pty) sim.send(c.id, krnsim::Bytes{0x02, 0x0A, 0xFF});
    return true;
}

// A one-report inventory; its callback runs on the task thread.
bool inventory(int reader, bool withCallback) {
    _VKKRN_TASK_INIT task{};
    task.ucBusAdr = 255;
    task.uiMode = 1;
    task.uiTimeout = 5;
    task.uiCallbackVariant = 1;
    task.callback.form1 = withCallback ? &onTask : &onTaskIgnored;
    return VKKRN_StartAsyncTask(reader, 1, &task, nullptr) == 0;
}

// Another thread's command raises its protocol event (the request sent, as
// text) on that thread, holding the reader's command lock; an inventory is then
// started, whose task thread waits for that lock.
bool commandThenInventory(krnsim::Simulator& sim) {
    const int reader = simTcpReader(sim);
    if (reader <= 0 || VKKRN_SetReaderPara(reader, const_cast<char*>("LOGPROT"), const_cast<char*>("1")) != 0)
        return false;
    _VKKRN_EVENT_INIT handler{};
    handler.uiUse = 2;
    handler.uiFlag = 6;
    handler.callback.form6 = &onData;
    if (VKKRN_AddEventHandler(reader, &handler) != 0) return false;
    std::thread([reader] {
        unsigned char version[300];
        VKKRN_0x65_SoftVersion(reader, 255, version, 0);
    }).detach();
    if (!vktesting::waitUntil([] { return g_entered.load(); }, 10s)) return false;
    if (!inventory(reader, false)) return false;
    std::this_thread::sleep_for(100ms); // the task thread reaches the lock
    return true;
}

struct Case {
    const char* name;
    int status;
    bool exitInside; // exit() inside the callback, else from main holding the lock the callback waits for
    bool (*start)(krnsim::Simulator&);
};

const Case kCases[] = {
    {"exit-from-main-scan-handler-waits-for-main", 21, false, &scanData},
    {"exit-from-main-task-callback-waits-for-main", 22, false,
     [](krnsim::Simulator& sim) { return inventory(simTcpReader(sim), true); }},
    {"exit-in-scan-handler", 23, true, &scanData},
    {"exit-in-task-callback", 24, true,
     [](krnsim::Simulator& sim) { return inventory(simTcpReader(sim), true); }},
    {"exit-from-main-command-handler-waits-for-main-inventory-waits", 25, false, &commandThenInventory},
};

} // namespace

int main(int argc, char** argv) {
    const Case* chosen = namedCase(kCases, argc, argv);
    if (chosen == nullptr) return 3;

    // Lives until the process ends, after the libraries' clean-up.
    auto* sim = new krnsim::Simulator;
    krnsim::Tag tag;
    tag.uid = {0xE0, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    sim->reader().addTag(tag);

    g_exitInside = chosen->exitInside ? chosen->status : 0;
    std::unique_lock<std::mutex> hold(*g_mainLock, std::defer_lock);
    if (!chosen->exitInside) hold.lock();
    if (!chosen->start(*sim)) return 2;
    if (chosen->exitInside) {
        for (;;)
            ::pause(); // the callback ends the process
    }
    if (!vktesting::waitUntil([] { return g_entered.load(); }, 10s)) return 2;
    std::exit(chosen->status); // holding the lock the callback waits for
}
