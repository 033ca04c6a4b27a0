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

} // namespace nubokrn4j

#endif
