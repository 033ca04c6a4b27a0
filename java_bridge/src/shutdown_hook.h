// The bridge's own shutdown hook: the JVM runs it with the application's hooks
// when it begins to end (System.exit anywhere, main returning), before it stops
// its threads and before the libraries' exit-time clean-up. From then on no
// wait of the bridge is for a thread that may be inside Java: the listener
// table's waits end, no callback's job runs and no thread waits for one.
#ifndef NUBOKRN4J_SHUTDOWN_HOOK_H
#define NUBOKRN4J_SHUTDOWN_HOOK_H

#include <jni.h>

namespace nubokrn4j {

// Registers the hook (class de/varek/BridgeShutdown); false, with nothing
// pending, when it cannot be (the exit-time functions still end the waits).
bool registerShutdownHook(JNIEnv* env);

// Whether the JVM has begun to end. The JVM starts every hook at once, in no
// order, so an application's hook may call the bridge before the bridge's own
// has run: a thread attached to the JVM asks it (the JVM refuses any change of
// its hooks once they run), and the bridge learns it then as from its hook.
// Never called while a lock of the bridge is held.
bool jvmEnding();

} // namespace nubokrn4j

#endif
