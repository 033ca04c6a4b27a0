// The exit cases' launcher: starts a Java virtual machine as the java program
// does (on a thread of its own; when main returns, the thread is detached and
// the VM destroyed, then the process exits) and runs vkbridge.ExitCases as the
// main class. It links none of the kit's libraries: Java loads the bridge
// (System.loadLibrary), and the core opens the port libraries at run time. It
// hosts the simulated devices: the KRN reader (two tags and a T=CL card in its
// field) on a pseudo-terminal and on loopback TCP, and a USB reader on the
// simulated bus behind the USB port library's libusb API, and registers the
// natives the cases call, ExitCases.plugUsbReader, ExitCases.notifyHost and
// ExitCases.sendScanData.
//
// Usage: nubokrn4j_exit_launcher CASE, with the class path in
// VK_TEST_CLASSPATH. The exit status is the case's. At exit, after every
// library's own exit-time clean-up, it writes one line to standard error:
// "launcher: libusb_init N, after libusb_exit: CALLS", the libusb calls made
// after the first libusb_exit ("none" when there were none).
#include "usb_reader.h"

#include <krnsim/simulator.h>
#include <krnsim/tcl_card.h>
#include <usbsim/usbsim.h>

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kUsbReaderId = 0x5A10;

// The devices stay until the process ends, after the libraries' clean-up.
krnsim::Simulator* g_simulator = nullptr;
krnsim::ConnectionId g_ptyConnection = 0;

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

// The reader connects to the host's notification listener (once it listens)
// and sends a diagnostic message, which the listener's callback receives.
void JNICALL notifyHost(JNIEnv*, jclass, jint port) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        try {
            const krnsim::ConnectionId connection = g_simulator->connectTcp(static_cast<std::uint16_t>(port));
            g_simulator->sendFrame(connection, 0x6E, 0x00, {0x01, 0x02});
            return;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    std::fprintf(stderr, "launcher: no notification listener on port %d\n", static_cast<int>(port));
}

void JNICALL sendScanData(JNIEnv*, jclass) {
    g_simulator->send(g_ptyConnection, krnsim::Bytes{0x02, 0x0A, 0xFF});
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
    const JNINativeMethod natives[] = {
        {const_cast<char*>("plugUsbReader"), const_cast<char*>("(J)V"),
         reinterpret_cast<void*>(&plugUsbReader)},
        {const_cast<char*>("notifyHost"), const_cast<char*>("(I)V"), reinterpret_cast<void*>(&notifyHost)},
        {const_cast<char*>("sendScanData"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&sendScanData)}};
    jmethodID main = nullptr;
    if (cases != nullptr && env->RegisterNatives(cases, natives, 3) == JNI_OK)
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
    auto* simulator = new krnsim::Simulator;
    g_simulator = simulator;
    for (std::uint8_t n = 1; n <= 2; ++n) {
        krnsim::Tag tag;
        tag.uid = {0xE0, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, n};
        simulator->reader().addTag(tag);
    }
    (new krnsim::TclCard(simulator->reader()))->install();
    const krnsim::PtyEndpoint pty = simulator->openPty();
    g_ptyConnection = pty.connection;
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
