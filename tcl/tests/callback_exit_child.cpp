// A program that ends while an APDU worker of the library is inside its
// callback, or waits for a lock such a callback holds: exit() from main while
// the callback waits for a lock main holds, exit() inside the callback, and
// exit() inside one callback while another transponder's callback waits for a
// lock the exiting one holds. The library's exit-time deletion of its
// transponders must not wait for such a thread. The simulated reader and its
// T=CL card (on loopback TCP) run in this process.
//
// Usage: CASE. The exit status is the case's; 2 when a step before the exit
// failed, 3 for an unknown case.
#include "exit_child.h"

#include <krnsim/simulator.h>
#include <krnsim/tcl_card.h>
#include <vktcl.h>
#include <vktesting/wait_until.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Never freed: a thread may still wait for one as the process ends.
std::mutex* const g_mainLock = new std::mutex;  // held by main while a callback waits for it
std::mutex* const g_firstLock = new std::mutex; // held by the first callback while it exits
std::atomic<int> g_entered{0};                  // callbacks begun
int g_status = 0;
int g_secondTransponder = 0;

_VKTCL_EVENT_INIT eventOf(VKTCL_ApduCallback4 callback) {
    _VKTCL_EVENT_INIT event{};
    event.uiFlag = VKTCL_CALLBACK4;
    event.callback = reinterpret_cast<void*>(callback);
    return event;
}

bool startApdu(int transponder, _VKTCL_EVENT_INIT event) {
    unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00};
    return transponder > 0 && VKTCL_Apdu(transponder, apdu, sizeof apdu, &event) == 0;
}

void waitForTheFirst(void*, int, int, int) {
    g_entered.fetch_add(1);
    const std::lock_guard<std::mutex> wait(*g_firstLock);
}

void waitForMain(void*, int, int, int) {
    g_entered.fetch_add(1);
    const std::lock_guard<std::mutex> wait(*g_mainLock);
}

void exitInside(void*, int, int, int) {
    g_entered.fetch_add(1);
    std::exit(g_status);
}

// Takes its lock, starts the second transponder's APDU and exits once
// that one's callback waits for the lock.
void exitHoldingTheLock(void*, int, int, int) {
    const std::lock_guard<std::mutex> held(*g_firstLock);
    g_entered.fetch_add(1);
    if (!startApdu(g_secondTransponder, eventOf(&waitForTheFirst))) std::_Exit(2);
    vktesting::waitUntil([] { return g_entered.load() >= 2; }, 10s);
    std::this_thread::sleep_for(100ms); // the second callback reaches the lock
    std::exit(g_status);
}

int newTransponder(int reader) {
    return VKTCL_NewTransponder(reader, krnsim::Reader::kDefaultBusAddress, 0, 0x21, false, false);
}

struct Case {
    const char* name;
    int status;
    bool fromMain; // exit() from main holding the lock the callback waits for, else inside a callback
    bool (*start)(int reader);
};

const Case kCases[] = {
    {"exit-from-main-apdu-callback-waits-for-main", 31, true,
     [](int reader) { return startApdu(newTransponder(reader), eventOf(&waitForMain)); }},
    {"exit-in-apdu-callback", 32, false,
     [](int reader) { return startApdu(newTransponder(reader), eventOf(&exitInside)); }},
    {"exit-in-apdu-callback-another-callback-waits-for-its-lock", 33, false,
     [](int reader) {
         g_secondTransponder = newTransponder(reader);
         return startApdu(newTransponder(reader), eventOf(&exitHoldingTheLock));
     }},
};

} // namespace

int main(int argc, char** argv) {
    const Case* chosen = namedCase(kCases, argc, argv);
    if (chosen == nullptr) return 3;

    // Lives until the process ends, after the libraries' clean-up.
    auto* sim = new krnsim::Simulator;
    (new krnsim::TclCard(sim->reader()))->install();
    const int reader = simTcpReader(*sim);
    if (reader <= 0) return 2;

    g_status = chosen->status;
    std::unique_lock<std::mutex> hold(*g_mainLock, std::defer_lock);
    if (chosen->fromMain) hold.lock();
    if (!chosen->start(reader)) return 2;
    if (!chosen->fromMain) {
        for (;;)
            ::pause(); // a callback ends the process
    }
    if (!vktesting::waitUntil([] { return g_entered.load() > 0; }, 10s)) return 2;
    std::this_thread::sleep_for(100ms); // the callback reaches the lock
    std::exit(chosen->status);          // holding the lock the callback waits for
}
