// The exit cases' launcher: starts a Java virtual machine as the java program
// does (on a thread of its own; when main returns, the thread is detached and
// the VM destroyed, then the process exits) and runs vkbridge.ExitCases as the
// main class. It links none of the kit's libraries: Java loads the bridge
// (System.loadLibrary), and the core opens the port libraries at run time. It
// hosts the simulated devices: the KRN reader on a pseudo-terminal and on
// loopback TCP, and a USB reader on the simulated bus behind the USB port
// library's libusb API, and registers the one native the cases call,
// ExitCases.plugUsbReader.
//
// Usage: nubokrn4j_exit_launcher CASE, with the class path in
// VK_TEST_CLASSPATH. The exit status is the case's. At exit, after every
// library's own exit-time clean-up, it writes one line to standard error:
// "launcher: libusb_init N, after libusb_exit: CALLS", the libusb calls made
// after the first libusb_exit ("none" when there were none).
#include "usb_reader.h"

#include <krnsim/simulator.h>
#include <usbsim/usbsim.h>

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kUsbReaderId = 0x5A10;

// Runs last among the exit-time functions: the libraries' own were registered
// after it.
void reportUsbAtExit() {
    const std::vector<usbsim::Call> calls = usbsim::calls();
    std::string after;
    bool exited = false;
    for (const usbsim::Call& call : calls) {
        if (exited) after += std::string(after.empty() ? "" : " ") + usbsim::fnName(call.fn);
        exited = exited || call.fn == usbsim::Fn::Exit;
    }
    std::fprintf(stderr, "launcher: libusb_init %zu, after libusb_exit: %s\n",
                 usbsim::callCount(usbsim::Fn::Init), after.empty() ? "none" : after.c_str());
}

void JNICALL plugUsbReader(JNIEnv*, jclass, jlong id) {
    usbsim::plug(vkbridge::usbReader(static_cast<std::uint32_t>(id)));
}

// What java's launcher does for a main class: the VM, main(args), the exit
// status (1 after an exception), then the thread detached and the VM destroyed.
int runJava(const std::vector<std::string>& arguments) {
    const char* classpath = std::getenv("VK_TEST_CLASSPATH");
    std::string classpathOption = std::string("-Djava.class.path=") + (classpath != nullptr ? classpath : "");
    JavaVMOption options[] = {
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {classpathOption.data(), nullptr},
        {const_cast<char*>("-Xms16m"), nullptr},
        {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
    };
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = static_cast<jint>(sizeof options / sizeof options[0]);
    args.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::fprintf(stderr, "launcher: no Java virtual machine\n");
        return 1;
    }
    int status = 1;
    jclass cases = env->FindClass("vkbridge/ExitCases");
    const JNINativeMethod natives[] = {{const_cast<char*>("plugUsbReader"), const_cast<char*>("(J)V"),
                                        reinterpret_cast<void*>(&plugUsbReader)}};
    jmethodID main = nullptr;
    if (cases != nullptr && env->RegisterNatives(cases, natives, 1) == JNI_OK)
        main = env->GetStaticMethodID(cases, "main", "([Ljava/lang/String;)V");
    jclass stringClass = env->FindClass("java/lang/String");
    if (main != nullptr && stringClass != nullptr) {
        jobjectArray mainArgs =
            env->NewObjectArray(static_cast<jsize>(arguments.size()), stringClass, nullptr);
        for (std::size_t i = 0; mainArgs != nullptr && i < arguments.size(); ++i) {
            jstring text = env->NewStringUTF(arguments[i].c_str());
            env->SetObjectArrayElement(mainArgs, static_cast<jsize>(i), text);
            env->DeleteLocalRef(text);
        }
        if (mainArgs != nullptr) env->CallStaticVoidMethod(cases, main, mainArgs);
        status = env->ExceptionCheck() ? 1 : 0;
    }
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CASE\n", argv[0]);
        return 2;
    }
    std::atexit(reportUsbAtExit);
    // The devices stay until the process ends, after the libraries' clean-up.
    auto* simulator = new krnsim::Simulator;
    const krnsim::PtyEndpoint pty = simulator->openPty();
    const krnsim::TcpEndpoint tcp = simulator->listenTcp();
    usbsim::plug(vkbridge::usbReader(kUsbReaderId));
    char id[16];
    std::snprintf(id, sizeof id, "%X", kUsbReaderId);
    const std::vector<std::string> arguments = {argv[1], pty.slavePath, std::to_string(tcp.port), id};
    int status = 1;
    std::thread java([&] { status = runJava(arguments); });
    java.join();
    return status;
}
