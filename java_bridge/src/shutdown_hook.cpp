#include "shutdown_hook.h"

#include "port_listeners.h"

namespace nubokrn4j {

namespace {

void JNICALL jvmEnding(JNIEnv*, jclass) {
    PortListeners::instance().ending();
}

} // namespace

bool registerShutdownHook(JNIEnv* env) {
    bool registered = false;
    jclass hook = env->FindClass("de/varek/BridgeShutdown");
    jclass runtime = hook != nullptr ? env->FindClass("java/lang/Runtime") : nullptr;
    if (runtime != nullptr) {
        const JNINativeMethod natives[] = {
            {const_cast<char*>("jvmEnding"), const_cast<char*>("()V"), reinterpret_cast<void*>(&jvmEnding)}};
        const jmethodID make = env->GetMethodID(hook, "<init>", "()V");
        const jmethodID current = env->GetStaticMethodID(runtime, "getRuntime", "()Ljava/lang/Runtime;");
        const jmethodID add = env->GetMethodID(runtime, "addShutdownHook", "(Ljava/lang/Thread;)V");
        if (make != nullptr && current != nullptr && add != nullptr &&
            env->RegisterNatives(hook, natives, 1) == 0) {
            jobject thread = env->NewObject(hook, make);
            jobject rt = thread != nullptr ? env->CallStaticObjectMethod(runtime, current) : nullptr;
            // Refused while the JVM already ends (IllegalStateException).
            if (rt != nullptr && !env->ExceptionCheck()) env->CallVoidMethod(rt, add, thread);
            registered = rt != nullptr && !env->ExceptionCheck();
            if (rt != nullptr) env->DeleteLocalRef(rt);
            if (thread != nullptr) env->DeleteLocalRef(thread);
        }
        env->DeleteLocalRef(runtime);
    }
    if (hook != nullptr) env->DeleteLocalRef(hook);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return registered;
}

} // namespace nubokrn4j
