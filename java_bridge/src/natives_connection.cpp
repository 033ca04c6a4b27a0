// The natives of de.varek.VkdmKrnReader that connect a reader module, report
// its connection, set and read port and protocol-log parameters and keep its
// bus address, frame support and reader type.
#include "exit_order.h"
#include "java_text.h"
#include "jni_frame.h"
#include "native_calls.h"

#include <de_varek_VkdmKrnReader.h>
#include <vkkrn.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace nubokrn4j;

namespace {

// libvktcp's socket-state codes go to VkPortDriverException; every other
// negative code to VkdmException.
constexpr CodeRange kTcpStateRows[] = {{-1299, -1200, ExceptionClass::PortDriver}};
// libvkkrn's own codes go to VkReaderDriverException.
constexpr CodeRange kLogParaRows[] = {{-4099, -4001, ExceptionClass::ReaderDriver}};

// Index handed to GetViZerFunction to look up the serial library's command entry, which
// SetPortPara casts to DoPortCmd.
constexpr unsigned int kDoPortCmd = 1025; // VIZER_DoPortCmd
using DoPortCmd = int (*)(int, char*, char*);

// The modem-line keys that bypass the core, compared exactly.
bool isModemLineKey(const char* key) {
    // Case and spaces count: "SetRTS" bypasses the core, while "setRTS" or "SetRTS " goes to
    // SetPortPara like any other key.
    return std::strcmp(key, "SetRTS") == 0 || std::strcmp(key, "SetDTR") == 0;
}

// Builds the function name thrown for a failed set, naming key and value: ("SetPortPara", "Baud",
// "9600") gives Java_de_varek_VkdmKrnReader_SetPortPara("Baud", "9600").
std::string composedName(const char* native, const char* key, const char* value) {
    return std::string("Java_de_varek_VkdmKrnReader_") + native + "(\"" + key + "\", \"" + value + "\")";
}

// The three connects: the core's call under the global lock, released before
// the throw. A module connected has reached its port library.
template <typename Connect>
jint connect(JNIEnv* env, jint handle, const char* function, int portKind, Connect&& call) {
    // The lambda captures call by reference, which stays valid because askModule runs it before
    // connect returns; the lock lives only inside the lambda, so it ends as the lambda hands r
    // back.
    return askModule(env, handle, function, kStandardRanges, [&call, portKind](VKDM_KRNReaderModule_4J* m) {
        GlobalLock lock;
        const int r = call(m);
        if (r == 0) portLibraryReached(portKind);
        return r;
    });
}

} // namespace

// The port number goes to the module unchanged, and only a successful connect marks
// VKDM_PORT_SERIAL as reached.
JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_ConnectCOMM(JNIEnv* env, jclass, jint handle, jint port) {
    return connect(env, handle, "VkdmKrnReader_ConnectCOMM", VKDM_PORT_SERIAL,
                   [port](VKDM_KRNReaderModule_4J* m) { return m->ConnectCOMM(port); });
}

// Written out by hand rather than through connect because the host string must be converted first;
// a null host gives kNullArgument and an unknown handle kNotRegistered.
JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_ConnectTCP(JNIEnv* env, jclass, jint handle, jstring host,
                                                              jint port) {
    NativeFrame frame(env, handle, "VkdmKrnReader_ConnectTCP", kStandardRanges);
    if (!frame.references({host}, __LINE__)) return kNullArgument;
    VKDM_KRNReaderModule_4J* module = frame.module(__LINE__);
    if (module == nullptr) return kNotRegistered;
    int r;
    {
        // The block ends the converted text and the lock before frame.result reports r, so neither
        // is held while an exception is raised.
        NativeTexts<1> texts;
        // A failed conversion returns 0 before the lock is taken or the module is called.
        if (!texts.convert(frame, {host}, __LINE__)) return 0;
        GlobalLock lock;
        r = module->ConnectTCP(texts[0], port);
        if (r == 0) portLibraryReached(VKDM_PORT_TCP);
    }
    return frame.result(r, __LINE__);
}

// A Java long keeps only its low 32 bits: 0x100000005 gives id 5, and -1 gives 4294967295.
JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_ConnectUSB(JNIEnv* env, jclass, jint handle,
                                                              jlong deviceId) {
    // The device id is the low 32 bits, unsigned.
    const auto id = static_cast<unsigned int>(static_cast<std::uint64_t>(deviceId) & 0xFFFFFFFFu);
    return connect(env, handle, "VkdmKrnReader_ConnectUSB", VKDM_PORT_USB,
                   [id](VKDM_KRNReaderModule_4J* m) { return m->ConnectUSB(id); });
}

// Disconnect takes no global lock and records no port kind; the module's result goes through
// kStandardRanges.
JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_DisConnect(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_DisConnect", kStandardRanges,
                     [](VKDM_KRNReaderModule_4J* m) { return m->DisConnect(); });
}

// askModule gets a JNI_FALSE value where other natives give a range table, and the module's bool
// becomes JNI_TRUE or JNI_FALSE.
JNIEXPORT jboolean JNICALL Java_de_varek_VkdmKrnReader_IsConnected(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_IsConnected", jboolean{JNI_FALSE},
                     [](VKDM_KRNReaderModule_4J* m) { return m->IsConnected() ? JNI_TRUE : JNI_FALSE; });
}

// The state is mapped with kTcpStateRows instead of kStandardRanges, so -1250 goes to
// VkPortDriverException and -5 to VkdmException.
JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_GetTcpConnectionState(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_GetTcpConnectionState", RangeTable{kTcpStateRows},
                     [](VKDM_KRNReaderModule_4J* m) { return m->GetTcpConnectionState(); });
}

JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_SetPortPara(JNIEnv* env, jclass, jint handle, jstring key,
                                                               jstring value) {
    NativeFrame frame(env, handle, "VkdmKrnReader_SetPortPara", kStandardRanges);
    if (!frame.references({key, value}, __LINE__)) return kNullArgument;
    VKDM_KRNReaderModule_4J* module = frame.module(__LINE__);
    if (module == nullptr) return kNotRegistered;
    int r = 0;
    // Set inside the text block but acted on after it, so the failure is raised once the texts are
    // released.
    bool noDoPortCmd = false;
    {
        NativeTexts<2> texts;
        if (!texts.convert(frame, {key, value}, __LINE__)) return 0;
        if (isModemLineKey(texts[0])) {
            // Straight to the serial library, whose answer is not the caller's;
            // nothing to do without a port.
            const int port = module->GetPortHnd();
            // A port handle of 0 or below skips the command, and the native returns r, which is
            // still 0.
            if (port > 0) {
                // The lookup can come back null, which the native reports as kNullArgument after
                // the block.
                auto doPortCmd = reinterpret_cast<DoPortCmd>(module->GetViZerFunction(kDoPortCmd));
                noDoPortCmd = doPortCmd == nullptr;
                if (doPortCmd != nullptr) {
                    // The copies give writable buffers, since DoPortCmd takes char* rather than
                    // const char*.
                    std::string command = texts[0];
                    std::string argument = texts[1];
                    doPortCmd(port, command.data(), argument.data());
                }
            }
        } else {
            // Only this path can yield a negative r, and only then is the thrown function name
            // replaced by one carrying the key and value.
            r = module->SetPortPara(texts[0], texts[1]);
            if (r < 0) frame.setFunction(composedName("SetPortPara", texts[0], texts[1]));
        }
    }
    // A missing command function takes precedence over r, which is 0 on this path.
    if (noDoPortCmd) return frame.fail(kNullArgument, __LINE__);
    return frame.result(r, __LINE__);
}

// Reads one port parameter into a local 256-byte buffer and returns it as a Java string; every
// failure path returns null.
JNIEXPORT jstring JNICALL Java_de_varek_VkdmKrnReader_GetPortPara(JNIEnv* env, jclass, jint handle,
                                                                  jstring key) {
    NativeFrame frame(env, handle, "VkdmKrnReader_GetPortPara", kStandardRanges);
    if (!frame.references({key}, __LINE__)) return nullptr;
    VKDM_KRNReaderModule_4J* module = frame.module(__LINE__);
    if (module == nullptr) return nullptr;
    // Zeroed first, so a buffer the module leaves untouched becomes an empty string.
    char value[256] = {};
    int r;
    {
        NativeTexts<1> texts;
        if (!texts.convert(frame, {key}, __LINE__)) return nullptr;
        r = module->GetPortPara(texts[0], value);
    }
    // Forces a terminator at byte 255, so newJavaString stops inside the buffer even when all 256
    // bytes were written.
    value[sizeof value - 1] = '\0';
    if (r == 0) return newJavaString(env, value);
    // A non-zero r goes to frame.result for reporting, and null is returned whatever that call
    // gives back.
    frame.result(r, __LINE__);
    return nullptr;
}

// Sets a protocol-log parameter through libvkkrn with the module's reader handle, so errors are
// mapped by kLogParaRows: -4050 goes to VkReaderDriverException.
JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_SetLogPara(JNIEnv* env, jclass, jint handle, jstring key,
                                                              jstring value) {
    NativeFrame frame(env, handle, "VkdmKrnReader_SetLogPara", RangeTable{kLogParaRows});
    if (!frame.references({key, value}, __LINE__)) return kNullArgument;
    VKDM_KRNReaderModule_4J* module = frame.module(__LINE__);
    if (module == nullptr) return kNotRegistered;
    int r;
    {
        NativeTexts<2> texts;
        if (!texts.convert(frame, {key, value}, __LINE__)) return 0;
        // The reader handle as it is: 0 on an unconnected module, which libvkkrn answers.
        r = VKKRN_SetReaderPara(module->GetReaderHnd(), texts[0], texts[1]);
        // As in SetPortPara, a negative result puts the key and value into the thrown function
        // name via composedName("SetLogPara", key, value).
        if (r < 0) frame.setFunction(composedName("SetLogPara", texts[0], texts[1]));
    }
    return frame.result(r, __LINE__);
}

// The bus address crosses as a signed jbyte: -1 is stored as 255, and GetBusAddress turns a stored
// 200 back into -56.
JNIEXPORT void JNICALL Java_de_varek_VkdmKrnReader_SetBusAddress(JNIEnv* env, jclass, jint handle,
                                                                 jbyte address) {
    // The lambda returns 0 only to give askModule a result; SetBusAddress's own outcome is not
    // read.
    askModule(env, handle, "VkdmKrnReader_SetBusAddress", 0, [address](VKDM_KRNReaderModule_4J* m) {
        m->SetBusAddress(static_cast<unsigned char>(address));
        return 0;
    });
}

JNIEXPORT jbyte JNICALL Java_de_varek_VkdmKrnReader_GetBusAddress(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_GetBusAddress", jbyte{0},
                     [](VKDM_KRNReaderModule_4J* m) { return static_cast<jbyte>(m->GetBusAddress()); });
}

JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_GetProtocolFrameSupport(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_GetProtocolFrameSupport", kNotRegistered,
                     [](VKDM_KRNReaderModule_4J* m) { return m->GetProtocolFrameSupport(); });
}

JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_SetProtocolFrameSupport(JNIEnv* env, jclass, jint handle,
                                                                           jint value) {
    return askModule(env, handle, "VkdmKrnReader_SetProtocolFrameSupport", kNotRegistered,
                     [value](VKDM_KRNReaderModule_4J* m) { return m->SetProtocolFrameSupport(value); });
}

JNIEXPORT jstring JNICALL Java_de_varek_VkdmKrnReader_GetFamilyCode(JNIEnv* env, jclass, jint handle) {
    // The Java string is built inside the lambda with the captured env; jstring{} is a null
    // reference given where other natives give ranges.
    return askModule(env, handle, "VkdmKrnReader_GetFamilyCode", jstring{},
                     [env](VKDM_KRNReaderModule_4J* m) { return newJavaString(env, m->GetFamilyCode()); });
}

JNIEXPORT jstring JNICALL Java_de_varek_VkdmKrnReader_GetReaderName(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_GetReaderName", jstring{},
                     [env](VKDM_KRNReaderModule_4J* m) { return newJavaString(env, m->GetReaderName()); });
}

JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_GetReaderType(JNIEnv* env, jclass, jint handle) {
    return askModule(env, handle, "VkdmKrnReader_GetReaderType", kNotRegistered,
                     [](VKDM_KRNReaderModule_4J* m) { return m->GetReaderType(); });
}

JNIEXPORT jint JNICALL Java_de_varek_VkdmKrnReader_SetReaderType(JNIEnv* env, jclass, jint handle,
                                                                 jint type) {
    // SetReaderType gets kVkdmOnly where most natives give kStandardRanges; GetReaderType's value
    // is returned as the module gives it.
    return askModule(env, handle, "VkdmKrnReader_SetReaderType", kVkdmOnly,
                     [type](VKDM_KRNReaderModule_4J* m) { return m->SetReaderType(type); });
}
