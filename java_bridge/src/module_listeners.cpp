// Java listeners of a reader module: reader events (the reader library calls
// Java itself), the serial port's RTS and DTR lines and USB hot-plug (the
// bridge's callbacks, port_listeners). Every registration holds one use of the
// reader slot, counted per (kind, event).
#include "bridge_codes.h"
#include "callback_env.h"
#include "exit_order.h"
#include "java_cache.h"
#include "module_4j.h"
#include "port_listeners.h"
#include "shutdown_hook.h"

#include <vkcom/vizer.h>
#include <vkkrn_jni.h>
#include <vkusb/vkusb.h>

#include <cstdlib>

using nubokrn4j::kBadKindOrEvent;
using nubokrn4j::kNoEnv;
using nubokrn4j::kNoReaderHandle;
using nubokrn4j::kNoSerialPort;
using nubokrn4j::kNullArgument;
using nubokrn4j::kReaderNotRegistered;
using nubokrn4j::kSlotHeld;
using nubokrn4j::ListenerKind;
using nubokrn4j::PortListeners;
using nubokrn4j::Slot;

namespace {

// Ids 1023, 1010 and 1011 fall in the serial range 1000 to 1099, and 1120 and 1121 in the USB
// range 1100 to 1199, none at offset 50 or 51 of its range, so the module's lookup passes them on
// to VKDM_Base's.
constexpr unsigned int kViZerGetPortPara = 1023;
constexpr unsigned int kViZerAddHandler = 1010;
constexpr unsigned int kViZerDelHandler = 1011;
constexpr unsigned int kVkUsbAddHandler = 1120;
constexpr unsigned int kVkUsbDelHandler = 1121;

constexpr int kFlagJava = 101;

// Reader events are 2 to 6 and 101; readerRecord gives 2, 3 and 101 the string-event method and 4
// to 6 the other one.
bool readerEvent(int event) {
    return (event >= 2 && event <= 6) || event == 101;
}

bool serialEvent(int event) {
    return event == VIZER_EVENT_RTS || event == VIZER_EVENT_DTR;
}

bool usbEvent(int event) {
    return event == VKUSB_EVENT_CONNECT || event == VKUSB_EVENT_DISCONNECT;
}

// The handler record of a Java listener of a reader event.
_VKKRN_INTERNAL_EVENT_INIT readerRecord(JavaVM* vm, jobject weak, int event) {
    _VKKRN_INTERNAL_EVENT_INIT record{};
    record.uiUse = static_cast<unsigned int>(event);
    record.uiFlag = kFlagJava;
    record.jvm = vm;
    record.object = weak;
    const bool text = event == 2 || event == 3 || event == 101;
    record.method = text ? nubokrn4j::g_jmidOnVkKrnStrEvent : nubokrn4j::g_jmidOnVkKrnPrtEvent;
    return record;
}

_VIZER_EVENT_INIT serialRecord(int event) {
    _VIZER_EVENT_INIT record{};
    record.eventId = static_cast<std::uint32_t>(event);
    record.flag = VIZER_EVENT_FLAG_CALLBACK;
    record.callback = nubokrn4j::serialCallbackFor(event);
    return record;
}

_VKUSB_EVENT_INIT usbRecord(int event) {
    _VKUSB_EVENT_INIT record{};
    record.eventId = static_cast<std::uint32_t>(event);
    record.flag = VKUSB_EVENT_FLAG;
    record.callback = nubokrn4j::usbCallbackFor(event);
    return record;
}

// The registration of the bridge's callbacks, as the listener table makes it:
// the libraries' functions looked up through the core when called (the module
// that asked may be gone by then). A library without the function to remove a
// handler has none to remove.
template <typename Function> Function* serialFunction(unsigned int id) {
    return reinterpret_cast<Function*>(VKDM_Base::GetViZerFunction(id));
}

template <typename Function> Function* usbFunction(unsigned int id) {
    return reinterpret_cast<Function*>(VKDM_Base::GetVkUsbFunction(id));
}

int addSerialCallback(int port, int event) {
    auto* add = serialFunction<decltype(VIZER_AddEventHandler)>(kViZerAddHandler);
    // Without the add function the table's add fails with kNullArgument, while a missing remove
    // function below returns 0.
    if (add == nullptr) return kNullArgument;
    _VIZER_EVENT_INIT record = serialRecord(event);
    return add(port, &record);
}

int removeSerialCallback(int port, int event) {
    auto* del = serialFunction<decltype(VIZER_DelEventHandler)>(kViZerDelHandler);
    if (del == nullptr) return 0;
    _VIZER_EVENT_INIT record = serialRecord(event);
    return del(port, &record);
}

int addUsbCallback(int, int event) {
    auto* add = usbFunction<decltype(VKUSB_AddEventHandler)>(kVkUsbAddHandler);
    if (add == nullptr) return kNullArgument;
    _VKUSB_EVENT_INIT record = usbRecord(event);
    // USB handlers are always added and removed with port 0, whatever port the table passes.
    return add(0, &record);
}

int removeUsbCallback(int, int event) {
    auto* del = usbFunction<decltype(VKUSB_DelEventHandler)>(kVkUsbDelHandler);
    if (del == nullptr) return 0;
    _VKUSB_EVENT_INIT record = usbRecord(event);
    return del(0, &record);
}

// The call pairs the listener table uses to register and remove the bridge's callbacks.
constexpr PortListeners::Calls kSerialCalls{&addSerialCallback, &removeSerialCallback};
constexpr PortListeners::Calls kUsbCalls{&addUsbCallback, &removeUsbCallback};

// The first field tells serial keys (false) from USB keys (true), the same flag drop receives in
// dropSerialListeners and dropUsbListeners.
PortListeners::Key serialKey(int port, int event) {
    return {false, event, port};
}

PortListeners::Key usbKey(int event) {
    return {true, event, 0};
}

// A listener method of de/varek/VkdmKrnReader, looked up once; null with the
// JVM's NoSuchMethodError pending when the class lacks it.
jmethodID listenerMethod(JNIEnv* env, std::atomic<jmethodID>& cached, const char* name,
                         const char* signature) {
    if (jmethodID id = cached.load()) return id;
    // The class is looked up through a local reference that is deleted at once, leaving no local
    // reference on the caller's frame.
    jclass cls = static_cast<jclass>(env->NewLocalRef(nubokrn4j::g_jcVkdmReader));
    if (cls == nullptr) return nullptr;
    jmethodID id = env->GetMethodID(cls, name, signature);
    env->DeleteLocalRef(cls);
    // A failed lookup is not cached, so the next call tries again, and any exception is left
    // pending.
    if (id == nullptr || env->ExceptionCheck()) return nullptr;
    cached.store(id);
    return id;
}

} // namespace

// ---- reader events --------------------------------------------------------------

int VKDM_KRNReaderModule_4J::AddKrnEventHandler(JavaVM* vm, jobject listener, int event) {
    // Checks run in the order reader handle, JNIEnv, event; a missing JNIEnv returns kNoEnv
    // without setting the last error.
    const int reader = GetReaderHnd();
    if (reader <= 0) {
        SetLastError(kNoReaderHandle);
        return kNoReaderHandle;
    }
    if (nubokrn4j::envOf(vm) == nullptr) return kNoEnv;
    if (!readerEvent(event)) {
        SetLastError(kBadKindOrEvent);
        return kBadKindOrEvent;
    }
    // Takes a use of the reader slot; when the slot is already held, the record carries the held
    // weak reference, whatever listener is passed.
    jweak weak = m_listeners.addRegistration(ListenerKind::Reader, event, listener);
    if (weak == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    _VKKRN_INTERNAL_EVENT_INIT record = readerRecord(vm, weak, event);
    const int r = VKKRN_AddEventHandlerEx(reader, &record);
    SetLastError(r);
    // The last error is r either way, and a library failure undoes the count and gives the slot
    // use back.
    if (r < 0) m_listeners.removeRegistration(ListenerKind::Reader, event);
    return r;
}

int VKDM_KRNReaderModule_4J::DelKrnEventHandler(JavaVM* vm, jobject, int event) {
    const int reader = GetReaderHnd();
    if (reader <= 0) {
        SetLastError(kNoReaderHandle);
        return kNoReaderHandle;
    }
    if (!readerEvent(event)) {
        SetLastError(kBadKindOrEvent);
        return kBadKindOrEvent;
    }
    // Example with two registrations of event 4: the first removal only lowers the count to 1; the
    // second calls the library and, on 0 or kReaderNotRegistered, lowers it to 0, erasing the
    // entry and giving the slot use back.
    const int held = m_listeners.registrations(ListenerKind::Reader, event);
    if (held > 0 && readerLeftToItsLibrary()) {
        // The entry stays with the reader, and the module keeps its count, so
        // that it is left to the reader library's end too.
        SetLastError(0);
        return 0;
    }
    if (held > 1) {
        // The reader library keeps one entry for the event while others remain.
        if (nubokrn4j::envOf(vm) == nullptr) return kNoEnv;
        m_listeners.removeRegistration(ListenerKind::Reader, event);
        SetLastError(0);
        return 0;
    }
    // The record carries the reader slot's weak reference, shared by every registration; the
    // listener argument is not used.
    _VKKRN_INTERNAL_EVENT_INIT record = readerRecord(vm, m_listeners.slot(Slot::Reader).weak, event);
    const int r = VKKRN_DelEventHandlerEx(reader, &record);
    // Without a JNIEnv the library call has already been made, but the registration stays counted.
    if (nubokrn4j::envOf(vm) == nullptr) return kNoEnv;
    // The use goes back only when the library no longer holds the reference.
    if (held == 1 && (r == 0 || r == kReaderNotRegistered))
        m_listeners.removeRegistration(ListenerKind::Reader, event);
    SetLastError(r);
    return r;
}

// ---- serial lines ------------------------------------------------------------------

int VKDM_KRNReaderModule_4J::AddComEventHandler(JavaVM* vm, jobject listener, int event) {
    // Needs a serial port connection with a handle of 0 or more.
    const int port = GetPortHnd();
    if (m_PortKind != VKDM_PORT_SERIAL || port < 0) {
        SetLastError(kNoSerialPort);
        return kNoSerialPort;
    }
    // Both functions must be found through the module's cached lookup before anything is counted;
    // the table itself later adds through VKDM_Base's lookup.
    auto* add = reinterpret_cast<decltype(&VIZER_AddEventHandler)>(GetViZerFunction(kViZerAddHandler));
    auto* portPara = reinterpret_cast<decltype(&VIZER_GetPortPara)>(GetViZerFunction(kViZerGetPortPara));
    if (add == nullptr || portPara == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    if (!serialEvent(event)) {
        SetLastError(kBadKindOrEvent);
        return kBadKindOrEvent;
    }
    JNIEnv* env = nubokrn4j::envOf(vm);
    if (env == nullptr) return kNoEnv;
    // The Java class must have onVkdmCommEvent(int, int, int); without it kNoEnv is returned with
    // NoSuchMethodError pending and nothing is counted.
    if (listenerMethod(env, nubokrn4j::g_jmidOnVkdmCommEvent, "onVkdmCommEvent", "(III)V") == nullptr)
        return kNoEnv;
    // PORTNR is read as text into number, which atoi turns into the integer the table registers
    // with; a negative read is returned as the error.
    char number[256] = {};
    char key[] = "PORTNR";
    if (const int read = portPara(port, key, number); read < 0) {
        SetLastError(read);
        return read;
    }
    // Counted before the table entry is made, so an entry never exists without its count.
    if (m_listeners.addRegistration(ListenerKind::Serial, event, listener) == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    const int r =
        PortListeners::instance().add(this, serialKey(port, event), std::atoi(number), kSerialCalls);
    // The table refused, so the count and its slot use are undone.
    if (r < 0) {
        m_listeners.removeRegistration(ListenerKind::Serial, event);
        SetLastError(r);
        return r;
    }
    nubokrn4j::portLibraryReached(VKDM_PORT_SERIAL);
    SetLastError(0);
    return 0;
}

int VKDM_KRNReaderModule_4J::DelComEventHandler(JavaVM* vm, jobject, int event) {
    // With nothing counted for the event, kNoSerialPort is returned before the JNIEnv is checked.
    if (m_listeners.registrations(ListenerKind::Serial, event) == 0) {
        SetLastError(kNoSerialPort);
        return kNoSerialPort;
    }
    if (nubokrn4j::envOf(vm) == nullptr) return kNoEnv;
    // The key is built from the current port handle, as the add built it from the handle of its
    // time.
    const int r = PortListeners::instance().remove(this, serialKey(GetPortHnd(), event), kNoSerialPort);
    if (r < 0) {
        SetLastError(r);
        return r;
    }
    // Given back only after the table entry is gone, the order dropSerialListeners relies on.
    m_listeners.removeRegistration(ListenerKind::Serial, event);
    SetLastError(0);
    return 0;
}

void VKDM_KRNReaderModule_4J::dropSerialListeners() {
    for (const int event : {VIZER_EVENT_RTS, VIZER_EVENT_DTR}) {
        // A table entry is made after its registration is counted and removed
        // before it is given back: none without a count.
        if (m_listeners.registrations(ListenerKind::Serial, event) == 0) continue;
        // One drop removes every table entry of this module for the event, and the loop then gives
        // back each counted registration, one reader-slot use each.
        PortListeners::instance().drop(this, false, event);
        while (m_listeners.removeRegistration(ListenerKind::Serial, event)) {
        }
    }
}

int VKDM_KRNReaderModule_4J::DisConnect() {
    // Serial listeners and callbacks go first, also when the reader is then left to its library;
    // USB listeners stay registered here.
    dropSerialListeners();
    PortListeners::instance().releaseCallbacks(this);
    if (readerLeftToItsLibrary()) {
        // The reader and its connection are left to the reader library's end
        // at exit, which ends them.
        SetLastError(0);
        return 0;
    }
    return VKDM_KRNReaderModule::DisConnect();
}

bool VKDM_KRNReaderModule_4J::readerLeftToItsLibrary() {
    return m_listeners.anyRegistration(ListenerKind::Reader) && nubokrn4j::jvmEnding();
}

void VKDM_KRNReaderModule_4J::Retire() {
    // Reader-event registrations and slot references are kept here; the destructor's releaseAll
    // deletes them.
    dropSerialListeners();
    dropUsbListeners();
    PortListeners::instance().releaseCallbacks(this);
}

// ---- USB hot-plug ---------------------------------------------------------------------

int VKDM_KRNReaderModule_4J::AddUsbEventHandler(JavaVM* vm, jobject listener, int event) {
    if (!usbEvent(event)) {
        SetLastError(kBadKindOrEvent);
        return kBadKindOrEvent;
    }
    auto* add = reinterpret_cast<decltype(&VKUSB_AddEventHandler)>(GetVkUsbFunction(kVkUsbAddHandler));
    if (add == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    JNIEnv* env = nubokrn4j::envOf(vm);
    if (env == nullptr) return kNoEnv;
    const auto slot = m_listeners.slot(Slot::Reader);
    // A reader slot that holds another listener's reference refuses this one with kSlotHeld, while
    // an empty slot or the same object is accepted; only the USB add makes this check.
    if (slot.weak != nullptr && env->IsSameObject(slot.weak, listener) == JNI_FALSE) {
        SetLastError(kSlotHeld);
        return kSlotHeld;
    }
    // The Java class must have onVkdmUsbEvent(int, int, long).
    if (listenerMethod(env, nubokrn4j::g_jmidOnVkdmUsbEvent, "onVkdmUsbEvent", "(IIJ)V") == nullptr)
        return kNoEnv;
    if (m_listeners.addRegistration(ListenerKind::Usb, event, listener) == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    const int r = PortListeners::instance().add(this, usbKey(event), 0, kUsbCalls);
    if (r < 0) {
        m_listeners.removeRegistration(ListenerKind::Usb, event);
        SetLastError(r);
        return r;
    }
    nubokrn4j::portLibraryReached(VKDM_PORT_USB);
    SetLastError(0);
    return 0;
}

int VKDM_KRNReaderModule_4J::DelUsbEventHandler(JavaVM* vm, jobject, int event) {
    // With nothing counted, kNoSerialPort is returned, the same code the serial removal uses.
    if (m_listeners.registrations(ListenerKind::Usb, event) == 0) {
        SetLastError(kNoSerialPort);
        return kNoSerialPort;
    }
    if (nubokrn4j::envOf(vm) == nullptr) return kNoEnv;
    const int r = PortListeners::instance().remove(this, usbKey(event), kNoSerialPort);
    if (r < 0) {
        SetLastError(r);
        return r;
    }
    // Given back after the table entry is gone, as in DelComEventHandler.
    m_listeners.removeRegistration(ListenerKind::Usb, event);
    SetLastError(0);
    return 0;
}

void VKDM_KRNReaderModule_4J::dropUsbListeners() {
    for (const int event : {VKUSB_EVENT_CONNECT, VKUSB_EVENT_DISCONNECT}) {
        if (m_listeners.registrations(ListenerKind::Usb, event) == 0) continue;
        PortListeners::instance().drop(this, true, event);
        // Loops until no registration is left, giving back one reader-slot use per count.
        while (m_listeners.removeRegistration(ListenerKind::Usb, event)) {
        }
    }
}
