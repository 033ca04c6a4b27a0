// Event handlers of a reader: registration, removal and the dispatch of events
// to native callbacks and to Java methods. The handler list is guarded by the
// event-list lock, held for the whole walk: once Del returns, its handler is
// never called again.
#include "reader/dispatch_mark.h"
#include "reader/java_attachment.h"
#include "reader/protocol_events.h"
#include "reader/reader.h"
#include "texts/error_codes.h"

#include <vkkrn.h>
#include <vkkrn_jni.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// The readers whose handlers this thread is running, innermost last. A handler
// that calls back into one of them would wait for locks this thread holds.
constexpr int kMaxNesting = 8;
thread_local const VKKRNReader* tlDispatching[kMaxNesting] = {};
thread_local int tlDepth = 0;

} // namespace

namespace vkkrn {

DispatchMark::DispatchMark(const VKKRNReader* reader) {
    // Beyond eight nested dispatches the depth still counts but the reader goes unrecorded, so the
    // destructor's decrement keeps the count matched and RefuseReentry sees only the outer eight.
    if (tlDepth < kMaxNesting) tlDispatching[tlDepth] = reader;
    ++tlDepth;
}

DispatchMark::~DispatchMark() {
    --tlDepth;
}

} // namespace vkkrn

namespace {

using namespace vkkrn;

constexpr unsigned int kFlagStored = 3;
constexpr unsigned int kFlagCallback6 = 6;
constexpr unsigned int kFlagCallback7 = 7;
constexpr unsigned int kFlagJava = 101;
constexpr unsigned int kFlagJavaNative = 102;
constexpr unsigned int kUseScanData = 4;
constexpr int kEventScanData = 4;
constexpr int kDiagnosticLevel = 8;

// Detaches, when the thread ends, a thread that a text event attached to the
// virtual machine (it stays attached between events, as a worker thread
// raising many events would).
struct AttachedUntilExit {
    JavaVM* vm = nullptr;
    // Clearing vm before detaching means a second call, whether explicit or from the destructor,
    // does nothing.
    void end() {
        JavaVM* attached = vm;
        vm = nullptr;
        JNIEnv* env = nullptr;
        // GetEnv confirms the thread is still attached, so a thread that something else already
        // detached is not detached again.
        if (attached != nullptr &&
            attached->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK)
            attached->DetachCurrentThread();
    }
    ~AttachedUntilExit() { end(); }
};
// Thread-local, so its destructor runs as each thread ends and detaches only a thread that this
// file attached for a text event.
thread_local AttachedUntilExit tlAttached;

bool wants(unsigned int use, int event) {
    // The case values are the registered uiUse codes; an event that no case lists, or an unknown
    // use, reaches no handler.
    switch (use) {
    case 1: return event == kEventSendText || event == kEventReceiveText || event == kEventErrorText;
    case 2: return event == kEventSendText || event == kEventErrorText;
    case 3: return event == kEventReceiveText || event == kEventErrorText;
    case 4: return event == kEventScanData;
    case 5: return event == kEventSendFrame;
    case 6: return event == kEventReceiveFrame;
    case 101: return event == kEventErrorText;
    case 102: return event == kEventSendHex;
    default: return false;
    }
}

bool isByteEvent(int event) {
    return event == kEventScanData || event == kEventSendFrame || event == kEventReceiveFrame;
}

bool isTextEvent(int event) {
    return event == kEventSendText || event == kEventReceiveText || event == kEventErrorText;
}

// ISO 8859-1 to the virtual machine's modified UTF-8 (a zero byte as C0 80).
std::string modifiedUtf8(const unsigned char* text, int len) {
    std::string out;
    out.reserve(static_cast<std::size_t>(len) + 8);
    for (int i = 0; i < len; ++i) {
        const unsigned char c = text[i];
        // Bytes 0x01 to 0x7F pass through unchanged; every other byte becomes two bytes. For
        // example, 0xE9 gives C3 A9 (0xC0|3, 0x80|0x29), and 0x00 gives C0 80, so the string keeps
        // no embedded terminator for NewStringUTF.
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Clears a pending exception; true when there was one.
bool cleared(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// Calls the Java method of one handler; false ends the whole dispatch.
bool deliverToJava(const _VKKRN_INTERNAL_EVENT_INIT& handler, int event, const unsigned char* data, int len) {
    const bool bytes = isByteEvent(event);
    // An event that is neither bytes nor text is skipped, and the dispatch goes on to later
    // handlers.
    if (!bytes && !isTextEvent(event)) return true;
    // A handler with no virtual machine, or an empty or null payload, stops the whole dispatch
    // rather than just this handler.
    if (handler.jvm == nullptr || len < 1 || data == nullptr) return false;

    JNIEnv* env = nullptr;
    bool attachedHere = false;
    // JNI_EDETACHED means this thread is unknown to the virtual machine; any other failure ends
    // the dispatch.
    const jint state = handler.jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (state == JNI_EDETACHED) {
        // As a daemon: a thread attached to deliver events keeps no virtual
        // machine from ending (main returning).
        if (handler.jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
            return false;
        attachedHere = true;
    } else if (state != JNI_OK) {
        return false;
    }

    // With a pending exception no JNI call may be made, so nothing is delivered and the dispatch
    // ends. The exception stays for its owner to see.
    bool goOn = !env->ExceptionCheck(); // an exception of the caller's own is left alone
    if (goOn) {
        // NewLocalRef returns null for a weak reference whose object was collected; a local
        // reference also keeps the target alive for the duration of the call.
        const jobject target = env->NewLocalRef(handler.object);
        if (target == nullptr) {
            goOn = !cleared(env); // a collected weak reference: skipped
        } else if (bytes) {
            const jbyteArray array = env->NewByteArray(len);
            if (array == nullptr || cleared(env)) {
                goOn = false;
            } else {
                // SetByteArrayRegion copies len bytes, so the Java side never sees the native
                // buffer itself.
                env->SetByteArrayRegion(array, 0, len, reinterpret_cast<const jbyte*>(data));
                if (cleared(env)) {
                    goOn = false;
                } else {
                    // The handler's uiUse goes to the Java method as its first argument, which
                    // lets one method serve several registrations.
                    env->CallVoidMethod(target, handler.method, static_cast<jint>(handler.uiUse), array);
                    goOn = !cleared(env);
                }
                env->DeleteLocalRef(array);
            }
        } else {
            const std::string text = modifiedUtf8(data, len);
            const jstring string = env->NewStringUTF(text.c_str());
            if (string == nullptr || cleared(env)) {
                goOn = false;
            } else {
                env->CallVoidMethod(target, handler.method, static_cast<jint>(handler.uiUse), string);
                goOn = !cleared(env);
                env->DeleteLocalRef(string);
            }
        }
        if (target != nullptr) env->DeleteLocalRef(target);
    }

    // A thread attached for a byte event is detached at once. A thread attached for a text event
    // stays attached until it ends, and tlAttached detaches it then.
    if (attachedHere) {
        if (bytes)
            handler.jvm->DetachCurrentThread();
        else
            tlAttached.vm = handler.jvm;
    }
    return goOn;
}

bool sameCallback(const VKKRN_EVENT_CALLBACK& a, const VKKRN_EVENT_CALLBACK& b) {
    // The callback is compared byte for byte, so form6 and form7 pointers compare alike whichever
    // member was set.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameHandler(const _VKKRN_INTERNAL_EVENT_INIT& a, const _VKKRN_INTERNAL_EVENT_INIT& b) {
    // pAny and jvm are not compared, so a removal matches on use, flag and callback, or for Java
    // handlers on object and method.
    if (a.uiFlag != b.uiFlag || a.uiUse != b.uiUse) return false;
    if (a.uiFlag == kFlagJava) return a.object == b.object && a.method == b.method;
    return sameCallback(a.callback, b.callback);
}

// The code refusing a native handler's flags, or 0.
int nativeFlagCheck(unsigned int flag) {
    // Flags 1, 2, 4 and 5 are recognised but refused; anything other than 3, 6 or 7 is unknown.
    if (flag == 1 || flag == 2 || flag == 4 || flag == 5) return kErrUnsupportedOption;
    if (flag != kFlagStored && flag != kFlagCallback6 && flag != kFlagCallback7) return kErrUnknownParameter;
    return 0;
}

} // namespace

namespace vkkrn {

void endJavaAttachment() {
    // Lets a thread detach, before it ends, the attachment that a text event left in place.
    tlAttached.end();
}

} // namespace vkkrn

bool VKKRNReader::RefuseReentry() {
    // Only the recorded entries are searched, since tlDepth may exceed the array size.
    const int depth = tlDepth < kMaxNesting ? tlDepth : kMaxNesting;
    for (int i = 0; i < depth; ++i) {
        if (tlDispatching[i] == this) {
            SetLastError(kErrBusy);
            return true;
        }
    }
    return false;
}

int VKKRNReader::addHandler(const _VKKRN_INTERNAL_EVENT_INIT& entry, const char* logPrefix) {
    // The lock makes the duplicate check and the append one step against concurrent Add, Del and
    // dispatch.
    auto lock = LockEventList();
    for (const _VKKRN_INTERNAL_EVENT_INIT* stored : eventHandlers_) {
        // Registering an equal handler again is a success and leaves a single entry, so one Del
        // removes it.
        if (sameHandler(*stored, entry)) {
            if (logPrefix != nullptr) logAbout(logPrefix, "Event Handler still in use");
            SetLastError(0);
            return 0;
        }
    }
    auto* stored = new (std::nothrow) _VKKRN_INTERNAL_EVENT_INIT(entry);
    if (stored != nullptr) {
        // Room first, so that appending cannot fail once a thread has started.
        try {
            eventHandlers_.reserve(eventHandlers_.size() + 1);
        } catch (...) {
            delete stored;
            stored = nullptr;
        }
    }
    if (stored == nullptr) {
        if (logPrefix != nullptr) logAbout(logPrefix, "new VKKRN_INTERNAL_EVENT_INIT failed");
        SetLastError(kErrNoMemory);
        return kErrNoMemory;
    }
    // The scan thread is started only after the allocation and the reserve have succeeded; if it
    // fails to start, the copy is freed and nothing is listed.
    if (entry.uiUse == kUseScanData) {
        if (const int rc = StartThreadScanMode()) {
            delete stored;
            SetLastError(rc);
            return rc;
        }
    }
    eventHandlers_.push_back(stored);
    SetLastError(0);
    return 0;
}

int VKKRNReader::removeHandler(const _VKKRN_INTERNAL_EVENT_INIT& entry, const char* logPrefix) {
    _VKKRN_INTERNAL_EVENT_INIT* removed = nullptr;
    {
        auto lock = LockEventList();
        // At most one matching entry is removed, which is enough because addHandler never stores
        // duplicates.
        for (auto it = eventHandlers_.begin(); it != eventHandlers_.end(); ++it) {
            if (sameHandler(**it, entry)) {
                removed = *it;
                // Because it is erased under the lock that each dispatch holds for its whole walk,
                // no later walk reaches this entry.
                eventHandlers_.erase(it);
                break;
            }
        }
    }
    if (removed == nullptr) {
        if (logPrefix != nullptr) logAbout(logPrefix, "VKKRN_ERR_UNKNOWN_PARAMETER");
        SetLastError(kErrUnknownParameter);
        return kErrUnknownParameter;
    }
    // The scan-mode thread raises events under the event-list lock: stop it after
    // releasing that lock.
    if (removed->uiUse == kUseScanData) RemoveThreadScanMode();
    delete removed;
    SetLastError(0);
    return 0;
}

void VKKRNReader::logAbout(const char* prefix, const char* what) {
    char line[128];
    // snprintf truncates a longer line to 127 characters.
    std::snprintf(line, sizeof line, "%s: %s", prefix, what);
    StringToLogFile(line, kDiagnosticLevel);
}

int VKKRNReader::AddEventHandler(const _VKKRN_EVENT_INIT* record) {
    if (RefuseReentry()) return kErrBusy;
    const int type = GetCommMode();
    int rc = 0;
    // Scan data is refused in comm modes 1 and 2 before any flag check, and flag 7 is refused for
    // scan data; the flag check runs only when the mode allows the use.
    if (record->uiUse == kUseScanData && (type == 1 || type == 2))
        rc = kErrUnsupportedOption;
    else if ((rc = nativeFlagCheck(record->uiFlag)) == 0 && record->uiFlag == kFlagCallback7 &&
             record->uiUse == kUseScanData)
        rc = kErrUnsupportedOption;
    if (rc != 0) {
        SetLastError(rc);
        return rc;
    }
    _VKKRN_INTERNAL_EVENT_INIT entry{};
    entry.uiUse = record->uiUse;
    entry.uiFlag = record->uiFlag;
    entry.callback = record->callback;
    // For flag 3, pAny keeps its zero value from value-initialisation.
    if (record->uiFlag != kFlagStored) entry.pAny = record->pAny;
    return addHandler(entry, nullptr);
}

int VKKRNReader::DelEventHandler(const _VKKRN_EVENT_INIT* record) {
    if (RefuseReentry()) return kErrBusy;
    if (const int rc = nativeFlagCheck(record->uiFlag)) {
        SetLastError(rc);
        return rc;
    }
    _VKKRN_INTERNAL_EVENT_INIT entry{};
    entry.uiUse = record->uiUse;
    entry.uiFlag = record->uiFlag;
    // pAny is not copied, since sameHandler ignores it.
    entry.callback = record->callback;
    return removeHandler(entry, nullptr);
}

int VKKRNReader::javaFlagCheck(const _VKKRN_INTERNAL_EVENT_INIT* record, const char* prefix) {
    char line[128];
    // Every request is logged, including those that are then refused.
    std::snprintf(line, sizeof line, "%s: uiUse=%d, uiMsg=%d, uiFlag=%d", prefix,
                  static_cast<int>(record->uiUse), static_cast<int>(record->uiMsg),
                  static_cast<int>(record->uiFlag));
    StringToLogFile(line, kDiagnosticLevel);
    int rc = 0;
    // 102 is recognised but refused; any other flag except 101 is unknown.
    if (record->uiFlag == kFlagJavaNative) {
        logAbout(prefix, "VKKRN_ERR_UNSUPPORTED_OPTION");
        rc = kErrUnsupportedOption;
    } else if (record->uiFlag != kFlagJava) {
        logAbout(prefix, "VKKRN_ERR_UNKNOWN_PARAMETER");
        rc = kErrUnknownParameter;
    }
    if (rc != 0) SetLastError(rc);
    return rc;
}

int VKKRNReader::AddEventHandlerEx(const _VKKRN_INTERNAL_EVENT_INIT* record) {
    if (RefuseReentry()) return kErrBusy;
    if (const int rc = javaFlagCheck(record, "AddEventHandlerEx")) return rc;
    const int type = GetCommMode();
    if (record->uiUse == kUseScanData && (type == 1 || type == 2)) {
        SetLastError(kErrUnsupportedOption);
        return kErrUnsupportedOption;
    }
    _VKKRN_INTERNAL_EVENT_INIT entry{};
    entry.uiUse = record->uiUse;
    // After javaFlagCheck the flag can only be 101; setting it here keeps the stored entry
    // independent of the caller's other fields.
    entry.uiFlag = kFlagJava;
    entry.jvm = record->jvm;
    entry.object = record->object;
    entry.method = record->method;
    return addHandler(entry, "AddEventHandlerEx");
}

int VKKRNReader::DelEventHandlerEx(const _VKKRN_INTERNAL_EVENT_INIT* record) {
    if (RefuseReentry()) return kErrBusy;
    if (const int rc = javaFlagCheck(record, "DelEventHandlerEx")) return rc;
    _VKKRN_INTERNAL_EVENT_INIT entry{};
    entry.uiUse = record->uiUse;
    // jvm is left out because Java handlers match on object and method alone.
    entry.uiFlag = kFlagJava;
    entry.object = record->object;
    entry.method = record->method;
    return removeHandler(entry, "DelEventHandlerEx");
}

void VKKRNReader::freeEventHandlers() {
    // Entries are deleted without stopping a scan thread; removeHandler is the path that stops it.
    auto lock = LockEventList();
    for (_VKKRN_INTERNAL_EVENT_INIT* handler : eventHandlers_)
        delete handler;
    eventHandlers_.clear();
}

void VKKRNReader::ExecNotification(int event, const unsigned char* data, int len, int value) {
    auto lock = LockEventList();
    // The mark makes Add, Del or DeleteReader on this reader from inside a handler return busy
    // instead of waiting on the lock held here.
    const DispatchMark mark(this);
    // The observer runs under the same lock before the gate, so it is called even when handlers
    // are not.
    if (notificationObserver_) notificationObserver_(event, data, len, value);
    const ApplicationCall call(exitGate_);
    // Handlers run only when the call enters exitGate_.
    if (call.entered()) dispatch(event, data, len, value);
}

void VKKRNReader::dispatch(int event, const unsigned char* data, int len, int value) {
    // The native callback forms take a non-const pointer, while the Java path receives data as
    // given.
    auto* bytes = const_cast<unsigned char*>(data);
    for (const _VKKRN_INTERNAL_EVENT_INIT* handler : eventHandlers_) {
        if (!wants(handler->uiUse, event)) continue;
        switch (handler->uiFlag) {
        case kFlagCallback6:
            // form6 receives pAny, the data and value but not the event, so one callback cannot
            // tell which of its wanted events it got.
            if (handler->callback.form6 != nullptr) handler->callback.form6(handler->pAny, bytes, value);
            break;
        case kFlagCallback7:
            if (handler->callback.form7 != nullptr)
                handler->callback.form7(handler->pAny, bytes, value, event);
            break;
        case kFlagJava:
            // A failed Java delivery skips every later handler for this event, native ones
            // included.
            if (!deliverToJava(*handler, event, data, len)) return;
            break;
        default: break;
        }
    }
}
