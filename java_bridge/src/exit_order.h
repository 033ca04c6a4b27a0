// The order at process exit. The C library runs exit-time functions in the
// reverse order of their registration: a port library registers its own (its
// registry's end) when it is loaded, after this library's globals were made,
// and the core's port binder registers its closing of the libraries when it is
// first used. Left to that order, the modules listed at exit would end after
// the port libraries had ended and been closed, and the binder would load them
// again for the modules' last calls. So once a module has reached a port
// library (a connect, a listener's registration), the end of every module is
// registered again, after that library's: the modules end first, while the
// libraries still serve their connections and listeners, and nothing of this
// library calls a port library afterwards.
#ifndef NUBOKRN4J_EXIT_ORDER_H
#define NUBOKRN4J_EXIT_ORDER_H

namespace nubokrn4j {

// A module reached the port library of this port kind (VKDM_PORT_SERIAL,
// VKDM_PORT_USB or VKDM_PORT_TCP); the first time for a kind registers the
// modules' end with atexit.
void portLibraryReached(int portKind);

// What that registration runs (also when this library is unloaded): no
// listener change waits for another thread from now on, and every function
// unit, then every reader module still listed, ends (but for those that
// registry.h leaves: held by a call, or with reader-event listeners).
void endModulesAtExit();

} // namespace nubokrn4j

#endif
