/*
 * Creates the process's one Java virtual machine on demand and hands out JNI environments for it.
 * testJvm builds the VM on its first call from fixed options plus those named in two environment
 * variables. testJniEnv goes through testJvm, so it can create the VM too, and attaches any thread
 * that is not yet attached. expectNoJavaException turns a pending Java exception into a gtest
 * failure.
 */
#include <vktesting/test_jvm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vktesting {

namespace {

JavaVM* createJvm() {
    const char* classpath = std::getenv("VK_TEST_CLASSPATH");
    std::string classpathOption = std::string("-Djava.class.path=") + (classpath ? classpath : "");
    std::vector<std::string> texts = {"-Xcheck:jni", classpathOption,
                                      // Keep the VM small: tests start one per process.
                                      "-Xms16m", "-XX:+UseSerialGC", "-Xss1m"};
    // A test program's own options, blank-separated.
    if (const char* extra = std::getenv("VK_TEST_JVM_OPTIONS")) {
        std::istringstream words(extra);
        for (std::string word; words >> word;)
            texts.push_back(word);
    }
    // Each option points into a string held in texts, so texts must stay alive and unchanged until
    // JNI_CreateJavaVM has returned.
    std::vector<JavaVMOption> options;
    for (std::string& text : texts)
        options.push_back({text.data(), nullptr});
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    // An option the VM does not know makes creation fail instead of being skipped.
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK)
        throw std::runtime_error("JNI_CreateJavaVM failed");
    return vm;
}

} // namespace

JavaVM* testJvm() {
    // A local static is initialized once even when threads race; if createJvm throws, the next
    // call tries again.
    static JavaVM* vm = createJvm();
    return vm;
}

JNIEnv* testJniEnv() {
    JavaVM* vm = testJvm();
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_10) == JNI_EDETACHED)
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    return env;
}

void expectNoJavaException(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        ADD_FAILURE() << "a Java exception is pending";
    }
}

} // namespace vktesting
