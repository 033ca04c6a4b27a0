// Asynchronous tasks of a reader module: the starts, the cancel, and the two
// callbacks the reader library calls on its task thread with their result
// handlers (the pure step of task_results, then the Java call).
#include "bridge_codes.h"
#include "callback_env.h"
#include "java_cache.h"
#include "key_wipe.h"
#include "module_4j.h"
#include "module_store.h"
#include "port_listeners.h"
#include "registry.h"
#include "start_error.h"

#include <vkkrn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using nubokrn4j::CallbackEnv;
using nubokrn4j::JavaCall;
using nubokrn4j::kBadKindOrEvent;
using nubokrn4j::kNoEnv;
using nubokrn4j::kNullArgument;
using nubokrn4j::kReaderNoTask;
using nubokrn4j::kUnsupported;
using nubokrn4j::Slot;
using nubokrn4j::TaskId;
using nubokrn4j::TaskRecord;

namespace {

// Passed to SetData with the value 1 before every inventory start, kinds 1 and 2; kind 3 skips it.
constexpr char kInventoryMode[] = "03 10 08 00 01 00 00";

// Only 16, 24 and 32 pass, so a ciphered start with a key length of 0 or 20 is refused with
// kBadKindOrEvent before any listener slot is taken.
bool validKeyLength(std::uint32_t n) {
    return n == 16 || n == 24 || n == 32;
}

// The common part of the reader library's record: callback form 1 on this module.
_VKKRN_TASK_INIT libraryRecord(VKDM_KRNReaderModule_4J* module, const TaskRecord& copy) {
    // Value-initialised, so key, address, cipher and keep-alive fields start zeroed; only a kind 3
    // start fills them in afterwards.
    _VKKRN_TASK_INIT init{};
    // The reader library hands pAny back as the callbacks' first argument, which
    // cbsTaskResponse1_4J and cbsTaskResponse2_4J cast back to the module.
    init.pAny = module;
    init.ucBusAdr = module->GetBusAddress();
    init.uiTimeout = copy.timeout;
    // Mode 1 and callback variant 1 are defaults; a kind 3 start overwrites them with mode 5 and
    // variant 2.
    init.uiMode = 1;
    init.uiCallbackVariant = 1;
    init.callback.form1 = &VKDM_KRNReaderModule_4J::cbsTaskResponse1_4J;
    return init;
}

// What every start copies from the caller's record.
TaskRecord baseCopy(const TaskRecord& record) {
    // Cipher, key length, keep-alive and listener stay zero here; each start sets the ones it
    // needs, and no start copies the key itself into a TaskRecord.
    TaskRecord copy{};
    copy.kind = record.kind;
    copy.use = record.use;
    copy.reserved = record.reserved;
    copy.keepConnection = record.keepConnection;
    copy.acknowledge = record.acknowledge;
    copy.timeout = record.timeout;
    copy.vm = record.vm;
    copy.method = record.method;
    return copy;
}

// Gives a slot use back from a callback thread: with a JNIEnv the reference can
// go, without one only the count drops.
void giveBackFrom(const CallbackEnv& env, nubokrn4j::ListenerState& listeners, Slot slot) {
    // A CallbackEnv that converts to false has no JNIEnv, so only the use count can be lowered.
    if (env)
        listeners.giveBack(slot);
    else
        listeners.dropUse(slot);
}

jvalue intArg(jint v) {
    jvalue j{};
    j.i = v;
    return j;
}

// The unsigned byte is reinterpreted as a signed jbyte, so a command of 0xC0 reaches Java as -64.
jvalue byteArg(std::uint8_t v) {
    jvalue j{};
    j.b = static_cast<jbyte>(v);
    return j;
}

// (status, command) methods: onVkdmNewTag, onVkdmNewNotification.
void callStatusCommand(JNIEnv* env, const TaskRecord& record, const JavaCall& call) {
    // A result with call unset means the pure step decided no Java call is due, so nothing is
    // built.
    if (!call.call) return;
    // The Java method gets the status as int first, then the command as byte.
    const jvalue args[2] = {intArg(call.status), byteArg(call.command)};
    nubokrn4j::callListener(env, record.listener, record.method, args);
}

void inventoryHandler(VKDM_KRNReaderModule_4J* module, TaskId id, int readerHnd, int status,
                      const unsigned char* data, int length) {
    auto& listeners = module->Listeners();
    // The record is a copy taken by value, so the Java call below uses one consistent listener,
    // method and VM.
    const TaskRecord record = listeners.snapshot(id);
    CallbackEnv env(record.vm);
    // A one-report inventory gives its slot back whatever becomes of its report.
    const auto finish = [&] {
        // Only a one-report inventory ends here; a repeated inventory keeps its slot across
        // reports, and the slot goes back only when finishTask reports true.
        if (id == TaskId::Inventory && listeners.finishTask(id)) giveBackFrom(env, listeners, Slot::Reader);
    };
    // A report for a reader handle other than the module's current one makes no Java call, but
    // finish still runs.
    if (env && module->GetReaderHnd() == readerHnd) {
        nubokrn4j::ModuleStore store(*module);
        callStatusCommand(env.get(), record,
                          nubokrn4j::inventoryResult(store, record.use, status, data, length));
    }
    finish();
}

void notificationHandler(VKDM_KRNReaderModule_4J* module, int readerHnd, int status, unsigned char command,
                         const unsigned char* data, int length, const char* address, int port) {
    const TaskRecord record = module->Listeners().snapshot(TaskId::Notification);
    CallbackEnv env(record.vm);
    // A notification task never ends from its callback, so no slot is given back on any path here.
    if (!env || module->GetReaderHnd() != readerHnd) return;
    nubokrn4j::ModuleStore store(*module);
    // The sender's address and port travel with the result; form 1 callbacks pass an empty address
    // and port 0.
    const nubokrn4j::Sender sender{address, port};
    callStatusCommand(
        env.get(), record,
        nubokrn4j::notificationResult(store, record.use, status, command, data, length, sender));
}

// The one reply of a SAM command (reader slot) or command queue (queue slot).
void responseHandler(VKDM_KRNReaderModule_4J* module, TaskId id, int readerHnd, int status,
                     unsigned char command, const unsigned char* data, int length) {
    auto& listeners = module->Listeners();
    // A queue reply returns the queue slot, a SAM reply the reader slot, matching the slot each
    // start took.
    const Slot slot = id == TaskId::Queue ? Slot::Queue : Slot::Reader;
    const TaskRecord record = listeners.snapshot(id);
    CallbackEnv env(record.vm);
    if (env && module->GetReaderHnd() == readerHnd) {
        nubokrn4j::ModuleStore store(*module);
        const JavaCall call = nubokrn4j::responseResult(store, record.use, status, command);
        JNIEnv* jni = env.get();
        // A null or non-positive length gives an empty array, e.g. length -1 gives n = 0.
        const jsize n = data != nullptr && length > 0 ? length : 0;
        // When the pure step wants no call, no array is made and the listener is not called.
        jbyteArray bytes = call.call ? jni->NewByteArray(n) : nullptr;
        if (bytes != nullptr && !jni->ExceptionCheck()) {
            jni->SetByteArrayRegion(bytes, 0, n, reinterpret_cast<const jbyte*>(data));
            if (!jni->ExceptionCheck()) {
                jvalue args[3] = {intArg(status), {}, {}};
                // A queue listener gets (status, command, bytes); a SAM listener gets (status,
                // bytes) with args[2] left zeroed.
                if (id == TaskId::Queue) {
                    args[1] = byteArg(command);
                    args[2].l = bytes;
                } else {
                    args[1].l = bytes;
                }
                nubokrn4j::callListener(jni, record.listener, record.method, args);
            }
        }
        // Any exception from the array calls or the listener is printed and cleared so the later
        // JNI calls on this thread can run.
        if (jni->ExceptionCheck()) {
            jni->ExceptionDescribe();
            jni->ExceptionClear();
        }
        if (bytes != nullptr) jni->DeleteLocalRef(bytes);
    }
    // Runs even without an env or with a foreign reader handle, so the task ends after its one
    // reply in every case.
    if (listeners.finishTask(id)) giveBackFrom(env, listeners, slot);
}

} // namespace

// ---- starts -------------------------------------------------------------------

int VKDM_KRNReaderModule_4J::StartAsyncTask(_VKDM_TASK_INIT_4J* record) {
    if (record == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    // No env returns kNoEnv without setting the last error, unlike the other checks.
    if (nubokrn4j::envOf(record->vm) == nullptr) return kNoEnv;
    // Only use 1 or 2 and kinds 1 to 3 start here; SAM and queue tasks go through startReply.
    if ((record->use != 1 && record->use != 2) || record->kind < 1 || record->kind > 3) {
        SetLastError(kUnsupported);
        return kUnsupported;
    }
    // The key goes from the caller's record to the reader library's, which
    // keeps its own copy: the module's copy holds none.
    TaskRecord copy = baseCopy(*record);
    // Any non-zero cipher flag is stored as 1, and the key length is checked only when ciphering
    // is asked for.
    if (record->cipher != 0) {
        copy.cipher = 1;
        if (!validKeyLength(record->keyLength)) {
            SetLastError(kBadKindOrEvent);
            return kBadKindOrEvent;
        }
        copy.keyLength = record->keyLength;
    }
    // Three keep-alive values are read further down: idle, probes and interval, in that order.
    if (record->keepAlive != 0) {
        copy.keepAlive = 1;
        std::copy(std::begin(record->keepAliveValues), std::end(record->keepAliveValues),
                  copy.keepAliveValues);
    }
    // Nothing has been changed before this point, so a failed take needs no undo.
    copy.listener = m_listeners.take(Slot::Reader, record->listener);
    if (copy.listener == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }

    _VKKRN_TASK_INIT init = libraryRecord(this, copy);
    // Declared before the key is copied into init, so its lifetime spans every return below,
    // refusals included.
    const nubokrn4j::KeyWipe wipeKey(init.ucKey);
    // Kind 3 connects to an address and port and uses callback form 2, which also delivers the
    // sender.
    if (copy.kind == 3) {
        init.uiMode = 5;
        init.uiKeepConnection = copy.keepConnection;
        // The whole buffer is copied and its last byte forced to zero, so an address longer than
        // the buffer is cut to sizeof minus one characters.
        std::memcpy(init.cAddress, record->address, sizeof init.cAddress);
        init.cAddress[sizeof init.cAddress - 1] = '\0';
        init.uiTcpPort = record->port;
        init.uiAcknowledge = copy.acknowledge;
        init.uiCallbackVariant = 2;
        init.callback.form2 = &cbsTaskResponse2_4J;
        if (copy.cipher != 0) {
            init.ucCipher = 1;
            init.uiKeyLength = copy.keyLength;
            // Copies the full key buffer whatever keyLength says; uiKeyLength tells the library
            // how much of it counts.
            std::memcpy(init.ucKey, record->key, sizeof init.ucKey);
        }
        if (copy.keepAlive != 0) {
            init.ucKeepAlive = 1;
            init.uiKeepAliveIdle = copy.keepAliveValues[0];
            init.uiKeepAliveProbes = copy.keepAliveValues[1];
            init.uiKeepAliveInterval = copy.keepAliveValues[2];
        }
    } else {
        // If SetData fails, the reader slot goes back; the last error is set only for a one-report
        // inventory.
        const int r = SetData(kInventoryMode, static_cast<unsigned char>(1));
        if (r < 0) {
            m_listeners.giveBack(Slot::Reader);
            if (copy.kind == 1) SetLastError(r);
            return r;
        }
    }

    const auto id = static_cast<TaskId>(copy.kind);
    // Read before beginTask, so a refusal clears the reader bit only when this start set it.
    const bool wasActive = m_listeners.readerTaskActive();
    m_listeners.beginTask(id, copy);
    m_listeners.setTaskBit(nubokrn4j::kReaderTaskBit);
    // The task's callback records its status, maybe before the start returns.
    const nubokrn4j::StartError lastError(*this);
    // The library's kind number is the caller's kind, 1 to 3.
    const int r = VKKRN_StartAsyncTask(GetReaderHnd(), static_cast<int>(copy.kind), &init, nullptr);
    if (r != 0) {
        lastError.refused();
        // The undo runs in reverse order of the setup: record, bit, then slot.
        m_listeners.refuseTask(id);
        if (!wasActive) m_listeners.clearTaskBit(nubokrn4j::kReaderTaskBit);
        m_listeners.giveBack(Slot::Reader);
        return r;
    }
    m_listeners.acceptTask(id);
    return 0;
}

namespace {

// What the SAM and queue starts share: checks, record copy, slot, library call.
template <typename Send>
int startReply(VKDM_KRNReaderModule_4J* module, unsigned char* data, _VKDM_TASK_INIT_4J* record,
               std::uint32_t kind, TaskId id, Slot slot, Send send) {
    if (data == nullptr || record == nullptr) {
        module->SetLastError(kNullArgument);
        return kNullArgument;
    }
    if (nubokrn4j::envOf(record->vm) == nullptr) return kNoEnv;
    // The kind must match the fixed one passed in: 6 for a SAM command, 4 for a command queue.
    if (record->use != 1 || record->kind != kind) {
        module->SetLastError(kUnsupported);
        return kUnsupported;
    }
    auto& listeners = module->Listeners();
    TaskRecord copy = baseCopy(*record);
    copy.listener = listeners.take(slot, record->listener);
    if (copy.listener == nullptr) {
        module->SetLastError(kNullArgument);
        return kNullArgument;
    }
    // SAM and queue starts keep the defaults: callback form 1, mode 1, no cipher or address.
    _VKKRN_TASK_INIT init = libraryRecord(module, copy);
    const bool wasActive = listeners.readerTaskActive();
    listeners.beginTask(id, copy);
    listeners.setTaskBit(nubokrn4j::kReaderTaskBit);
    const nubokrn4j::StartError lastError(*module);
    // The lambda issues the library command with init as its task record.
    const int r = send(&init);
    if (r != 0) {
        lastError.refused();
        listeners.refuseTask(id);
        if (!wasActive) listeners.clearTaskBit(nubokrn4j::kReaderTaskBit);
        listeners.giveBack(slot);
        return r;
    }
    listeners.acceptTask(id);
    return 0;
}

} // namespace

int VKDM_KRNReaderModule_4J::SendSAMCommand(int samSlot, unsigned char* data, int length,
                                            _VKDM_TASK_INIT_4J* record) {
    // Takes the reader slot, the same one StartAsyncTask uses.
    return startReply(this, data, record, 6, TaskId::Sam, Slot::Reader, [&](_VKKRN_TASK_INIT* init) {
        return VKKRN_0xC0_SAMCmd(GetReaderHnd(), samSlot, data, length, init);
    });
}

int VKDM_KRNReaderModule_4J::SendCommandQueue(int first, int second, unsigned char* data, int length,
                                              _VKDM_TASK_INIT_4J* record) {
    // The queue takes its own slot, Slot::Queue.
    return startReply(this, data, record, 4, TaskId::Queue, Slot::Queue, [&](_VKKRN_TASK_INIT* init) {
        return VKKRN_0xBC_CmdQueue(GetReaderHnd(), first, second, data, length, init);
    });
}

// The reader library has no task while one is marked running here: it ended by
// itself (after a cancel refused during its callback). Its slot goes back and
// the flag is cleared; a SAM or queue reply has ended its task already.
void VKDM_KRNReaderModule_4J::endedTask() {
    // Without an env nothing is tidied; the running task and the bit stay as they are.
    if (nubokrn4j::envOf(nubokrn4j::g_jvm.load()) == nullptr) return;
    // finishRunningTask yields the ended task's id, or nothing when no task was marked running.
    if (const auto id = m_listeners.finishRunningTask()) {
        m_listeners.clearTaskBit(nubokrn4j::kReaderTaskBit);
        m_listeners.giveBack(*id == TaskId::Queue ? Slot::Queue : Slot::Reader);
    }
}

int VKDM_KRNReaderModule_4J::CancelAsyncTask() {
    // Either bit: a lone asynchronous APDU still gets the reader library's answer.
    if (!m_listeners.taskActive()) {
        // With nothing running, the cancel succeeds at once and resets the last error to 0.
        SetLastError(0);
        return 0;
    }
    const int r = VKKRN_CancelAsyncTask(GetReaderHnd());
    // The library had no task, so endedTask tidies up first; a negative result is still reported
    // below.
    if (r == kReaderNoTask) endedTask();
    if (r < 0) {
        SetLastError(r);
        return r;
    }
    // The reader bit is cleared only once the library has accepted the cancel.
    m_listeners.clearTaskBit(nubokrn4j::kReaderTaskBit);
    // Without an env the slot stays taken and the last error is left unchanged.
    if (nubokrn4j::envOf(nubokrn4j::g_jvm.load()) == nullptr) return kNoEnv;
    // The slot the cancelled task took: the queue slot for a queue, else the reader slot.
    if (const auto id = m_listeners.finishRunningTask())
        m_listeners.giveBack(*id == TaskId::Queue ? Slot::Queue : Slot::Reader);
    SetLastError(0);
    return 0;
}

// ---- callbacks ------------------------------------------------------------------

namespace {

// A task callback's work, run on the bridge's thread while the reader's task
// thread waits in its callback: copies of the callback's arguments, handled on
// the module while the job holds it (one destroyed meanwhile is not reached).
class TaskJob final : public nubokrn4j::PortEvents::Job {
  public:
    // The bytes are copied only when data is non-null and length is positive, and a null address
    // becomes an empty string, so the job owns everything it later passes on.
    TaskJob(VKDM_KRNReaderModule_4J* module, int readerHnd, int kind, int status, unsigned char command,
            const unsigned char* data, int length, const char* address, int port)
        : Job(module), module_(module), handle_(module->GetModuleHnd()), readerHnd_(readerHnd), kind_(kind),
          status_(status), command_(command), data_(data != nullptr && length > 0 ? data : nullptr,
                                                    data != nullptr && length > 0 ? data + length : nullptr),
          length_(length), address_(address != nullptr ? address : ""), port_(port) {}

    void run() override {
        // The module handle taken at construction must still pin this module; if pinning fails, no
        // handler runs and nothing is unpinned.
        if (!g_VkdmReaderManager.PinReaderModule(handle_, module_)) return;
        unsigned char none = 0;
        // Handlers never get a null pointer: empty data points at a zero byte, while length_ keeps
        // the value the callback passed.
        unsigned char* data = data_.empty() ? &none : data_.data();
        // Callback kinds: 1 one-report inventory, 2 repeated inventory, 3 notification, 4 SAM
        // reply, 5 queue reply; any other kind does nothing.
        switch (kind_) {
        case 1:
            inventoryHandler(module_, TaskId::Inventory, readerHnd_, status_, data, length_);
            // Only a one-report inventory clears the reader bit after its handler has run.
            module_->Listeners().clearTaskBit(nubokrn4j::kReaderTaskBit);
            break;
        case 2: inventoryHandler(module_, TaskId::Repeated, readerHnd_, status_, data, length_); break;
        case 3:
            notificationHandler(module_, readerHnd_, status_, command_, data, length_, address_.c_str(),
                                port_);
            break;
        case 4: responseHandler(module_, TaskId::Sam, readerHnd_, status_, command_, data, length_); break;
        case 5: responseHandler(module_, TaskId::Queue, readerHnd_, status_, command_, data, length_); break;
        default: break;
        }
        // Every path that pinned the module unpins it after the handler.
        g_VkdmReaderManager.UnpinReaderModule(module_);
    }

  private:
    VKDM_KRNReaderModule_4J* module_;
    int handle_;
    int readerHnd_;
    int kind_;
    int status_;
    unsigned char command_;
    std::vector<unsigned char> data_;
    int length_;
    std::string address_;
    int port_;
};

void handOver(VKDM_KRNReaderModule_4J* module, int readerHnd, int kind, int status, unsigned char command,
              const unsigned char* data, int length, const char* address, int port) {
    // If the allocation throws, the callback's result is dropped and the task thread returns
    // normally.
    std::shared_ptr<TaskJob> job;
    try {
        job =
            std::make_shared<TaskJob>(module, readerHnd, kind, status, command, data, length, address, port);
    } catch (const std::exception&) { // no memory: the result is lost, as the task thread's own would be
        return;
    }
    // runCallback receives the job to run on the bridge's thread.
    nubokrn4j::PortListeners::instance().runCallback(job);
}

} // namespace

void VKDM_KRNReaderModule_4J::cbsTaskResponse1_4J(void* any, int readerHnd, int kind, int status,
                                                  unsigned char command, unsigned char* data, int length) {
    // A null module or a kind outside 1 to 5 is ignored; form 1 carries no sender, so an empty
    // address and port 0 are passed on.
    if (any == nullptr || kind < 1 || kind > 5) return;
    handOver(static_cast<VKDM_KRNReaderModule_4J*>(any), readerHnd, kind, status, command, data, length, "",
             0);
}

void VKDM_KRNReaderModule_4J::cbsTaskResponse2_4J(void* any, int readerHnd, int kind, int status,
                                                  unsigned char command, unsigned char* data, int length,
                                                  char* senderAddress, int senderPort) {
    // Form 2 is registered only for kind 3 starts, so any other kind is ignored.
    if (any == nullptr || kind != 3) return;
    handOver(static_cast<VKDM_KRNReaderModule_4J*>(any), readerHnd, kind, status, command, data, length,
             senderAddress, senderPort);
}
