// The bridge's callbacks registered with the serial and USB libraries, and the
// delivery of their events to the Java listeners on the bridge's own thread.
#include "callback_env.h"
#include "java_cache.h"
#include "port_listeners.h"

namespace nubokrn4j {

std::atomic<jmethodID> g_jmidOnVkdmCommEvent{nullptr};
std::atomic<jmethodID> g_jmidOnVkdmUsbEvent{nullptr};

namespace {

constexpr int kRts = 4;
constexpr int kDtr = 5;
constexpr int kUsbConnect = 1;
constexpr int kUsbDisconnect = 2;

constexpr char kThreadName[] = "nubokrn4j port events";

// Added to a serial line's state when earlier changes of the line were folded into it.
constexpr int kFoldedState = 2;

// On the thread that set the line, inside the serial library's port lock.
template <int Event> void serialEvent(int portNumber, int state) {
    PortEvent event;
    event.event = Event;
    event.portNumber = portNumber;
    event.value = state;
    PortListeners::instance().post(event);
}

// On the USB library's watch thread, inside its pass over the handlers.
template <int Event> void usbEvent(int deviceHandle, std::uint32_t deviceId) {
    PortEvent event;
    event.usb = true;
    event.event = Event;
    event.value = deviceHandle;
    event.deviceId = deviceId;
    PortListeners::instance().post(event);
}

// The delivery thread, attached to the JVM as a daemon for its whole life (the
// JVM does not wait for it when main returns).
class JavaSink final : public PortEvents::Sink {
  public:
    bool begin() override {
        vm_ = g_jvm.load();
        if (vm_ == nullptr) return false;
        JavaVMAttachArgs args{kJniVersion, const_cast<char*>(kThreadName), nullptr};
        void* env = nullptr;
        if (vm_->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK || env == nullptr) return false;
        env_ = static_cast<JNIEnv*>(env);
        return true;
    }

    void deliver(const PortEvent& event) override {
        PortListeners& table = PortListeners::instance();
        const std::vector<PortListeners::Target> targets = table.beginDelivery(event);
        jvalue args[3] = {};
        args[0].i = event.event;
        if (event.usb) {
            args[1].i = event.value;
            args[2].j = static_cast<jlong>(event.deviceId);
        } else {
            args[1].i = event.portNumber;
            args[2].i = event.value | (event.folded ? kFoldedState : 0);
        }
        const jmethodID method = event.usb ? g_jmidOnVkdmUsbEvent.load() : g_jmidOnVkdmCommEvent.load();
        // Each listener is looked at again right before its call: one removed,
        // or whose module ended, inside an earlier callback is not called.
        for (const PortListeners::Target& target : targets) {
            if (jweak weak = table.reach(target)) callListener(env_, weak, method, args);
        }
        table.endDelivery();
    }

    void end() override { vm_->DetachCurrentThread(); }

  private:
    JavaVM* vm_ = nullptr;
    JNIEnv* env_ = nullptr;
};

} // namespace

SerialCallback serialCallbackFor(int event) {
    if (event == kRts) return &serialEvent<kRts>;
    if (event == kDtr) return &serialEvent<kDtr>;
    return nullptr;
}

UsbCallback usbCallbackFor(int event) {
    if (event == kUsbConnect) return &usbEvent<kUsbConnect>;
    if (event == kUsbDisconnect) return &usbEvent<kUsbDisconnect>;
    return nullptr;
}

PortListeners& PortListeners::instance() {
    // Never destroyed: modules that end at exit drop their listeners here,
    // and a library's callback may post until that library has ended. The
    // pointers keep both reachable, so the leak checker passes them.
    static JavaSink* const sink = new JavaSink;
    static PortListeners* const listeners = new PortListeners(*sink);
    return *listeners;
}

} // namespace nubokrn4j
