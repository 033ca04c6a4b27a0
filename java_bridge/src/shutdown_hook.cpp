/*
 * Registers the bridge's shutdown hook and answers whether the JVM has begun to end.
 * registerShutdownHook binds the hook class's native jvmEnding to bridgeHookRuns and adds a new
 * hook object through Runtime.addShutdownHook. Once that succeeds, prepareQuestion stores the
 * runtime, a thread never added as a hook and IllegalStateException in g_question. jvmEnding first
 * trusts the listener table's ending flag, which the hook sets when it runs. Otherwise it asks the
 * JVM by removing the never-added thread, and a refusal marks the table as ending.
 */
#include "shutdown_hook.h"

#include "callback_env.h"
#include "java_cache.h"
#include "port_listeners.h"

#include <atomic>

namespace nubokrn4j {

namespace {

// The hook thread's native jvmEnding arrives here; marking the listener table as ending is all it
// does.
void JNICALL bridgeHookRuns(JNIEnv*, jclass) {
    PortListeners::instance().ending();
}

// What asks the JVM whether its hooks run: the runtime, its removeShutdownHook
// and a thread never added as a hook (its removal changes nothing, or is
// refused with IllegalStateException once the hooks run). Made at the hook's
// registration, kept until the process ends.
struct HookQuestion {
    jobject runtime = nullptr;
    jobject neverAdded = nullptr;
    jclass refused = nullptr;
    jmethodID remove = nullptr;
};
// Set once by prepareQuestion and never freed; jvmEnding reads it without a lock, and null makes
// it answer false.
std::atomic<const HookQuestion*> g_question{nullptr};

// Each lookup runs only when the one before succeeded, so a failure leaves one exception pending,
// which registerShutdownHook clears before it returns.
void prepareQuestion(JNIEnv* env, jobject runtime, jmethodID remove) {
    jclass threadClass = env->FindClass("java/lang/Thread");
    jclass refused = threadClass != nullptr ? env->FindClass("java/lang/IllegalStateException") : nullptr;
    const jmethodID make = refused != nullptr ? env->GetMethodID(threadClass, "<init>", "()V") : nullptr;
    jobject thread = make != nullptr ? env->NewObject(threadClass, make) : nullptr;
    if (thread != nullptr && !env->ExceptionCheck()) {
        // Global references keep these objects past this native frame, since jvmEnding may run on
        // any attached thread later.
        auto* question = new HookQuestion{env->NewGlobalRef(runtime), env->NewGlobalRef(thread),
                                          static_cast<jclass>(env->NewGlobalRef(refused)), remove};
        g_question.store(question);
    }
    for (jobject local : {static_cast<jobject>(threadClass), static_cast<jobject>(refused), thread})
        if (local != nullptr) env->DeleteLocalRef(local);
}

} // namespace

bool registerShutdownHook(JNIEnv* env) {
    bool registered = false;
    jclass hook = env->FindClass("de/varek/BridgeShutdown");
    jclass runtime = hook != nullptr ? env->FindClass("java/lang/Runtime") : nullptr;
    if (runtime != nullptr) {
        const JNINativeMethod natives[] = {{const_cast<char*>("jvmEnding"), const_cast<char*>("()V"),
                                            reinterpret_cast<void*>(&bridgeHookRuns)}};
        const jmethodID make = env->GetMethodID(hook, "<init>", "()V");
        const jmethodID current = env->GetStaticMethodID(runtime, "getRuntime", "()Ljava/lang/Runtime;");
        const jmethodID add = env->GetMethodID(runtime, "addShutdownHook", "(Ljava/lang/Thread;)V");
        const jmethodID remove = env->GetMethodID(runtime, "removeShutdownHook", "(Ljava/lang/Thread;)Z");
        // RegisterNatives is tried only after all four method IDs were found.
        if (make != nullptr && current != nullptr && add != nullptr && remove != nullptr &&
            env->RegisterNatives(hook, natives, 1) == 0) {
            jobject thread = env->NewObject(hook, make);
            jobject rt = thread != nullptr ? env->CallStaticObjectMethod(runtime, current) : nullptr;
            // Refused while the JVM already ends (IllegalStateException).
            if (rt != nullptr && !env->ExceptionCheck()) env->CallVoidMethod(rt, add, thread);
            // Registered only when addShutdownHook threw nothing, for instance not after the JVM
            // began to end.
            registered = rt != nullptr && !env->ExceptionCheck();
            if (registered) prepareQuestion(env, rt, remove);
            if (rt != nullptr) env->DeleteLocalRef(rt);
            if (thread != nullptr) env->DeleteLocalRef(thread);
        }
        env->DeleteLocalRef(runtime);
    }
    if (hook != nullptr) env->DeleteLocalRef(hook);
    // Whatever step failed, the caller gets nothing pending.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return registered;
}

bool jvmEnding() {
    PortListeners& table = PortListeners::instance();
    if (table.isEnding()) return true;
    const HookQuestion* question = g_question.load();
    JNIEnv* env = envOf(g_jvm.load());
    // An exception the caller left pending stays its own.
    if (question == nullptr || env == nullptr || env->ExceptionCheck()) return false;
    // The boolean result does not matter: a normal return means the hooks have not started yet, so
    // the answer is false.
    env->CallBooleanMethod(question->runtime, question->remove, question->neverAdded);
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr) return false;
    env->ExceptionClear();
    // Any other exception is cleared and read as the JVM not ending.
    const bool ending = env->IsInstanceOf(thrown, question->refused) == JNI_TRUE;
    env->DeleteLocalRef(thrown);
    // Recorded so that later calls return at the isEnding check without calling into Java.
    if (ending) table.ending();
    return ending;
}

} // namespace nubokrn4j
