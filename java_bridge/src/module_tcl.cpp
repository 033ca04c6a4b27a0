// T=CL exchanges of a reader module: its one libvktcl session, APDUs on the
// caller's thread or on the APDU library's worker (answer to a VkdmDlqApdu
// listener), ping and deselect.
#include "bridge_codes.h"
#include "callback_env.h"
#include "java_cache.h"
#include "module_4j.h"
#include "port_listeners.h"
#include "registry.h"
#include "start_error.h"

#include <vktcl.h>

#include <exception>
#include <memory>
#include <vector>

using nubokrn4j::CallbackEnv;
using nubokrn4j::kNoEnv;
using nubokrn4j::kNullArgument;
using nubokrn4j::kUnsupported;
using nubokrn4j::Slot;
using nubokrn4j::TaskId;
using nubokrn4j::TaskRecord;

namespace {

constexpr std::uint32_t kApduKind = 5;

} // namespace

int VKDM_KRNReaderModule_4J::tclSession(TclParams want, bool compareAll) {
    int old = 0;
    {
        std::lock_guard lock(m_TclMutex);
        const int current = m_TclSession.load();
        const bool same = want.cid == m_TclCid && want.useCid == m_TclUseCid &&
                          (!compareAll || (want.nad == m_TclNad && want.useNad == m_TclUseNad));
        if (current > 0 && same) return current;
        if (!compareAll) {
            want.nad = m_TclNad;
            want.useNad = m_TclUseNad;
        }
        old = m_TclSession.exchange(0);
    }
    // The deletion waits for the session's APDU worker, which may wait for its
    // callback's job on the bridge's thread (this one, inside that callback).
    if (old > 0) {
        nubokrn4j::PortListeners::instance().releaseCallbacks(this);
        VKTCL_DeleteTransponder(old);
    }
    const int made = VKTCL_NewTransponder(GetReaderHnd(), GetBusAddress(), want.cid, want.nad,
                                          want.useCid != 0, want.useNad != 0);
    if (made < 0) {
        SetLastError(made);
        return made;
    }
    {
        std::lock_guard lock(m_TclMutex);
        old = m_TclSession.exchange(made);
        m_TclCid = want.cid;
        m_TclNad = want.nad;
        m_TclUseCid = want.useCid;
        m_TclUseNad = want.useNad;
    }
    // Another request made a session meanwhile: this one replaces it.
    if (old > 0) {
        nubokrn4j::PortListeners::instance().releaseCallbacks(this);
        VKTCL_DeleteTransponder(old);
    }
    return made;
}

int VKDM_KRNReaderModule_4J::SendTclApdu(unsigned char* apdu, unsigned int length, unsigned char cid,
                                         unsigned char nad, bool useCid, bool useNad,
                                         _VKDM_TASK_INIT_4J* record) {
    if (apdu == nullptr || record == nullptr || record->listener == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    if (nubokrn4j::envOf(record->vm) == nullptr) return kNoEnv;
    if (record->use != 1 || record->kind != kApduKind) {
        SetLastError(kUnsupported);
        return kUnsupported;
    }
    const int session =
        tclSession({cid, nad, static_cast<std::uint8_t>(useCid), static_cast<std::uint8_t>(useNad)}, true);
    if (session < 0) return session;

    TaskRecord copy{};
    copy.kind = record->kind;
    copy.use = record->use;
    copy.reserved = record->reserved;
    copy.keepConnection = record->keepConnection;
    copy.vm = record->vm;
    copy.method = record->method;
    copy.listener = m_listeners.take(Slot::Apdu, record->listener);
    if (copy.listener == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    _VKTCL_EVENT_INIT event{};
    event.pAny = this;
    event.uiFlag = VKTCL_CALLBACK4;
    VKTCL_ApduCallback4 callback = &cbsTaskResponse3_4J;
    event.callback = reinterpret_cast<void*>(callback);

    // The answer may come before VKTCL_Apdu returns: the record and the bit are
    // in place first; a refusal undoes only what this start wrote.
    m_listeners.beginTask(TaskId::Apdu, copy);
    m_listeners.apduStarted();
    const nubokrn4j::StartError lastError(*this);
    const int r = VKTCL_Apdu(session, apdu, static_cast<int>(length), &event);
    if (r != 0) {
        lastError.refused();
        m_listeners.refuseTask(TaskId::Apdu);
        m_listeners.apduFinished();
        m_listeners.giveBack(Slot::Apdu);
        return r;
    }
    m_listeners.acceptTask(TaskId::Apdu);
    return 0;
}

int VKDM_KRNReaderModule_4J::SendTclApdu(unsigned char* apdu, unsigned int length, unsigned char cid,
                                         unsigned char nad, bool useCid, bool useNad, unsigned char* response,
                                         unsigned int size, unsigned int* responseLength) {
    if (response == nullptr || responseLength == nullptr) {
        SetLastError(kNullArgument);
        return kNullArgument;
    }
    const int session =
        tclSession({cid, nad, static_cast<std::uint8_t>(useCid), static_cast<std::uint8_t>(useNad)}, true);
    if (session < 0) return session;
    const int r = VKTCL_Apdu(session, apdu, static_cast<int>(length), nullptr);
    if (r != 0) {
        SetLastError(r);
        return r;
    }
    const int n = VKTCL_GetResponseData(session, response, static_cast<int>(size));
    if (n <= 0) {
        SetLastError(n < 0 ? n : nubokrn4j::kNoData);
        return n < 0 ? n : nubokrn4j::kNoData;
    }
    *responseLength = static_cast<unsigned int>(n);
    SetLastError(0);
    return 0;
}

int VKDM_KRNReaderModule_4J::SendTclPing(bool useCid, unsigned char cid) {
    const int session = tclSession({cid, 0, static_cast<std::uint8_t>(useCid), 0}, false);
    return session < 0 ? session : VKTCL_Ping(session);
}

int VKDM_KRNReaderModule_4J::SendTclDeselect(bool useCid, unsigned char cid) {
    const int session = tclSession({cid, 0, static_cast<std::uint8_t>(useCid), 0}, false);
    return session < 0 ? session : VKTCL_Deselect(session);
}

namespace {

// The card's response of an APDU that ended with result 0: fetched on the APDU
// library's worker, inside its callback, while the response is there. A
// negative count is the fetch's failure.
struct ApduResponse {
    int count = 0;
    std::vector<unsigned char> bytes;
};

ApduResponse fetchResponse(int transponder, int result, int responseLength) {
    ApduResponse response;
    if (transponder <= 0 || result != 0 || responseLength < 1) return response;
    response.bytes.resize(VKDM_KRNReaderModule_4J::kApduResponseSize);
    response.count =
        VKTCL_GetResponseData(transponder, response.bytes.data(), static_cast<int>(response.bytes.size()));
    response.bytes.resize(response.count > 0 ? static_cast<std::size_t>(response.count) : 0);
    return response;
}

} // namespace

// An APDU callback's work, run on the bridge's thread while the APDU worker
// waits in its callback, on the module while the job holds it.
class VKDM_KRNReaderModule_4J::ApduJob final : public nubokrn4j::PortEvents::Job {
  public:
    ApduJob(VKDM_KRNReaderModule_4J* module, int transponder, int result, int responseLength)
        : Job(module), module_(module), handle_(module->GetModuleHnd()), transponder_(transponder),
          result_(result), response_(fetchResponse(transponder, result, responseLength)) {}

    void run() override {
        if (!g_VkdmReaderManager.PinReaderModule(handle_, module_)) return;
        module_->answerApdu(transponder_, result_, response_.count, response_.bytes.data());
        // The bit stays for an APDU started meanwhile (from the callback or another thread).
        module_->m_listeners.apduFinished();
        g_VkdmReaderManager.UnpinReaderModule(module_);
    }

  private:
    VKDM_KRNReaderModule_4J* module_;
    int handle_;
    int transponder_;
    int result_;
    ApduResponse response_;
};

void VKDM_KRNReaderModule_4J::cbsTaskResponse3_4J(void* any, int transponder, int result,
                                                  int responseLength) {
    if (any == nullptr) return;
    auto* module = static_cast<VKDM_KRNReaderModule_4J*>(any);
    std::shared_ptr<ApduJob> job;
    try {
        job = std::make_shared<ApduJob>(module, transponder, result, responseLength);
    } catch (const std::exception&) { // no memory: the answer is lost
        return;
    }
    nubokrn4j::PortListeners::instance().runCallback(job);
}

void VKDM_KRNReaderModule_4J::cbApduResponse_4J(int transponder, int result, int responseLength) {
    const ApduResponse response = fetchResponse(transponder, result, responseLength);
    answerApdu(transponder, result, response.count, response.bytes.data());
}

void VKDM_KRNReaderModule_4J::answerApdu(int transponder, int result, int count, const unsigned char* bytes) {
    const TaskRecord record = m_listeners.snapshot(TaskId::Apdu);
    m_listeners.endTask(TaskId::Apdu);
    CallbackEnv env(record.vm);
    if (!env) {
        m_listeners.dropUse(Slot::Apdu);
        return;
    }
    // Every path gives the APDU slot back before the thread is detached.
    struct GiveBack {
        nubokrn4j::ListenerState& listeners;
        ~GiveBack() { listeners.giveBack(Slot::Apdu); }
    } giveBack{m_listeners};
    if (transponder <= 0) return;
    SetLastError(result);
    if (record.use != 1) return;

    JNIEnv* jni = env.get();
    int status = result;
    jbyteArray array = nullptr;
    if (count < 0) status = count;
    if (count > 0) {
        array = jni->NewByteArray(count);
        if (array != nullptr && !jni->ExceptionCheck())
            jni->SetByteArrayRegion(array, 0, count, reinterpret_cast<const jbyte*>(bytes));
        if (array == nullptr || jni->ExceptionCheck()) {
            jni->ExceptionDescribe();
            jni->ExceptionClear();
            if (array != nullptr) jni->DeleteLocalRef(array);
            return;
        }
    }
    jvalue args[2]{};
    args[0].i = status;
    args[1].l = array;
    nubokrn4j::callListener(jni, record.listener, record.method, args);
    if (array != nullptr) jni->DeleteLocalRef(array);
}
