#include "exit_order.h"

#include "port_listeners.h"
#include "registry.h"

#include <atomic>
#include <cstdlib>

namespace nubokrn4j {

namespace {

// One flag a port kind: serial, USB, TCP.
std::atomic<bool> g_registered[3];

} // namespace

void portLibraryReached(int portKind) {
    if (portKind < 0 || portKind > 2) return;
    if (!g_registered[portKind].exchange(true)) std::atexit(endModulesAtExit);
}

void endModulesAtExit() {
    // A thread stopped inside a Java callback never comes back: nothing waits for one.
    PortListeners::instance().ending();
    // Units before the modules they were made on, as the registries' own ends do.
    g_VkdmFunctionUnitManager.DeleteAll();
    g_VkdmReaderManager.DeleteAll();
}

} // namespace nubokrn4j
