/*
 * Wraps one USB reader: a VKDevice holds a referenced libusb device, reads its identity strings
 * over a short-lived handle (IdentifyDevice), opens and configures it, answers and sets text-keyed
 * parameters, and carries request and answer frames. IdentifyDevice, OpenDevice, CloseDevice,
 * IsPresent, IsDevice, the parameter methods and Exchange take the device mutex, and the helpers
 * they call expect it held. Exchange is the one path for transfers: on its first call after an
 * opening it finds the bulk endpoints, then it sends by bulk or vendor control transfer, reads the
 * answer, and lets NoteWhatMayWait record what may still wait. DropWaitingInput drains that before
 * the next request, and CloseDev resets the record for the next opening.
 */
#include "device.h"

#include "error_text.h"
#include "trace.h"

#include <vkcommon/hex_digit.h>
#include <vkcommon/param_text.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vkusb {

namespace {

// Interface number that is claimed on the first exchange and released in CloseDev.
constexpr int kInterface = 0;
// String descriptor indexes read from the reader; the device id string holds hexadecimal text
// parsed by parseHexId.
constexpr std::uint8_t kStringDeviceId = 1;
constexpr std::uint8_t kStringFamilyName = 3;
constexpr std::uint8_t kStringDeviceName = 5;
constexpr std::uint8_t kStringInterfaceType = 6;
constexpr std::uint8_t kStringTypeNumber = 10;
// Configuration value SetConfiguration makes current when the first configuration descriptor
// carries another.
constexpr int kWantedConfiguration = 1;
// Request types of the vendor control transfers used when a reader has no bulk pair; all use
// request 0, value 0 and index 0.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
// The reads that drop waiting input: 1 ms each (0 would be no time-out), of
// whole packets (a multiple of every bulk packet size), for at most one
// time-out of the device however much a reader keeps sending.
constexpr unsigned kDropTimeoutMs = 1;
constexpr int kDropChunk = 4096;

// Reads an ASCII string descriptor into a buffer of kTextFieldSize bytes, giving its length or a
// negative libusb error.
int readString(libusb_device_handle* handle, std::uint8_t index, char* buffer) {
    return libusb_get_string_descriptor_ascii(handle, index, reinterpret_cast<unsigned char*>(buffer),
                                              kTextFieldSize);
}

// True when `name` equals the filter field, read up to its size.
bool fieldEquals(const char* name, const char* field, std::size_t fieldSize) {
    // Length stops at the first NUL or at fieldSize, so a field filled to its end needs no
    // terminator; a name "KRN" matches a field holding "KRN" and NULs.
    const std::size_t length = vk::boundedLength(field, fieldSize);
    return std::strlen(name) == length && std::memcmp(name, field, length) == 0;
}

} // namespace

// Parses hexadecimal text within limit bytes: leading whitespace, an optional sign, an optional 0x
// taken only when a hex digit follows it, then digits up to the first non-digit. "  0x1A" gives
// 26; "-1" gives 0xFFFFFFFF by unsigned negation; "0xZ" gives 0, stopping at the x. Returns false
// when no digit was read, leaving id unchanged.
bool parseHexId(const char* text, std::size_t limit, std::uint32_t& id) {
    std::size_t i = 0;
    while (i < limit && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < limit && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < limit && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        vk::hexDigitValue(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    bool digits = false;
    for (; i < limit && vk::hexDigitValue(text[i]) >= 0; ++i) {
        digits = true;
        value = value * 16 + static_cast<unsigned>(vk::hexDigitValue(text[i]));
        // Holding the value one above UINT32_MAX stops further digits from overflowing the 64-bit
        // sum; the result is then clamped to UINT32_MAX.
        if (value > UINT32_MAX) value = UINT32_MAX + std::uint64_t{1}; // saturates below
    }
    if (!digits) return false;
    const std::uint32_t magnitude = value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
    id = negative ? 0u - magnitude : magnitude;
    return true;
}

// Upper-cases a key so that keys and interface names compare without regard to case; a false
// result is treated by the callers as an unknown key or interface.
bool g_ToUpperString(const char* source, char (&destination)[128]) {
    return vk::upperCaseKey(source, destination);
}

// The third argument is ignored; the libusb result is passed through unchanged.
int g_libusb_open(libusb_device* device, libusb_device_handle** handle, int /*unused*/) {
    return libusb_open(device, handle);
}

// Opens its own handle only for the id read and closes it at once; any failure (open, read, parse)
// gives 0, so a reader reporting id 0 cannot be told from a failure.
std::uint32_t readDeviceId(libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    if (g_libusb_open(device, &handle, 0) < 0) return 0;
    char idText[kTextFieldSize] = {};
    const int result = readString(handle, kStringDeviceId, idText);
    libusb_close(handle);
    std::uint32_t id = 0;
    if (result < 0 || !parseHexId(idText, sizeof idText, id)) return 0;
    return id;
}

// Takes its own libusb reference on the device, which the destructor gives back after closing the
// handle.
VKDevice::VKDevice(int deviceHandle, libusb_device* device)
    : device_(device != nullptr ? libusb_ref_device(device) : nullptr), deviceHandle_(deviceHandle) {}

VKDevice::~VKDevice() {
    CloseDev();
    if (device_ != nullptr) libusb_unref_device(device_);
}

// Formats the libusb device pointer as text; it reads device_ without taking the mutex.
PointerText VKDevice::GetUsbDevPtr() const {
    PointerText text{};
    std::snprintf(text.text, sizeof text.text, "%p", static_cast<void*>(device_));
    return text;
}

// Releasing is tried on every close, whether or not the interface was claimed; its result is
// ignored.
void VKDevice::CloseDev() {
    if (handle_ == nullptr) return;
    libusb_release_interface(handle_, kInterface);
    libusb_close(handle_);
    handle_ = nullptr;
    // Endpoints are found again by the first exchange of the next opening.
    transferMode_ = kTransferModeUnknown;
    inEndpoint_ = kNoEndpoint;
    outEndpoint_ = kNoEndpoint;
    // What a reader sends belongs to no request of the next opening.
    answersOwed_ = 0;
    lastReadAnswered_ = true;
    // Marks the input side as possibly busy, so the first request after a reopening drains it
    // first.
    strayMayCome_ = true;
}

// Identity is read over handle_ for the length of the reads only: every return path leaves handle_
// null, through CloseDev or after a failed open. A string that cannot be read is emptied, while
// fields read before it keep their new text.
int VKDevice::IdentifyDevice() {
    std::lock_guard lock(mutex_);
    int result = g_libusb_open(device_, &handle_, 0);
    if (result < 0) {
        handle_ = nullptr;
        lastError_ = kErrCannotOpen;
        return kErrCannotOpen;
    }
    char idText[kTextFieldSize] = {};
    result = readString(handle_, kStringDeviceId, idText);
    if (result < 0) {
        trace(kTraceDevice, "ident", "libusb_get_string_descriptor_ascii(devId) returned %d", result);
        CloseDev();
        lastError_ = kErrDeviceDescriptorRead;
        return kErrDeviceDescriptorRead;
    }
    trace(kTraceDevice, "ident", "devIdStr=%s", idText);
    std::uint32_t id = 0;
    if (!parseHexId(idText, sizeof idText, id)) {
        CloseDev();
        lastError_ = kErrDeviceDescriptorRead;
        return kErrDeviceDescriptorRead;
    }
    deviceId_ = id;
    trace(kTraceDevice, "ident", "devId=0x%X", deviceId_);
    const struct {
        std::uint8_t index;
        char* field;
        const char* name;
    } texts[] = {{kStringFamilyName, familyName_, "famName"},
                 {kStringDeviceName, deviceName_, "devName"},
                 {kStringInterfaceType, interfaceType_, "devName"}};
    for (const auto& text : texts) {
        result = readString(handle_, text.index, text.field);
        if (result < 0) {
            text.field[0] = '\0';
            trace(kTraceDevice, "ident", "libusb_get_string_descriptor_ascii(%s) returned %d", text.name,
                  result);
            CloseDev();
            lastError_ = kErrStringDescriptorRead;
            return kErrStringDescriptorRead;
        }
    }
    // Spaces become dashes, so a reader reporting "NUBO RCI2" lists the interface as "NUBO-RCI2",
    // the name Exchange accepts.
    for (char& c : interfaceType_) {
        if (c == ' ') c = '-';
    }
    trace(kTraceDevice, "ident", "famName=%s", familyName_);
    trace(kTraceDevice, "ident", "devName=%s", deviceName_);
    trace(kTraceDevice, "ident", "intType=%s", interfaceType_);
    CloseDev();
    trace(kTraceDevice, "ident", "ok");
    lastError_ = kOk;
    return kOk;
}

// Opening twice succeeds without a second open; on any failure handle_ is left null, so the device
// still counts as closed.
int VKDevice::OpenDevice() {
    std::lock_guard lock(mutex_);
    if (device_ == nullptr) {
        trace(kTraceDevice, "open", "no usbdev-structure");
        lastError_ = kErrCannotOpen;
        return kErrCannotOpen;
    }
    if (handle_ != nullptr) {
        trace(kTraceDevice, "open", "allready opened");
        lastError_ = kOk;
        return kOk;
    }
    const int opened = g_libusb_open(device_, &handle_, 0);
    if (opened < 0) {
        handle_ = nullptr;
        trace(kTraceDevice, "open", "libusb_open returned %d", opened);
        lastError_ = kErrCannotOpen;
        return kErrCannotOpen;
    }
    const int configured = SetConfiguration();
    if (configured < 0) {
        // An unconfigured handle must not pass for an open device later.
        CloseDev();
        lastError_ = configured;
        return configured;
    }
    trace(kTraceDevice, "open", "devHnd=0x%X devId=0x%X: ok", static_cast<unsigned>(deviceHandle_),
          deviceId_);
    lastError_ = kOk;
    return kOk;
}

int VKDevice::SetConfiguration() {
    libusb_config_descriptor* config = nullptr;
    // Only the first configuration descriptor (index 0) is read; configuration 1 is set only when
    // that descriptor carries another value, and the descriptor is freed on both outcomes.
    const int result = libusb_get_config_descriptor(device_, 0, &config);
    if (result < 0 || config == nullptr) {
        trace(kTraceDevice, "set config", "libusb_get_config_descriptor(0) returned %d", result);
        return kErrConfigDescriptorRead;
    }
    int status = kOk;
    if (config->bConfigurationValue != kWantedConfiguration) {
        const int set = libusb_set_configuration(handle_, kWantedConfiguration);
        if (set < 0) {
            trace(kTraceDevice, "set config", "libusb_set_configuration(%d) returned %d",
                  kWantedConfiguration, set);
            status = kErrSetConfiguration;
        }
    }
    libusb_free_config_descriptor(config);
    return status;
}

// Closing a device that is not open still returns kOk.
int VKDevice::CloseDevice() {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr) {
        CloseDev();
        trace(kTraceDevice, "close", "devHnd=0x%X devId=0x%X: ok", static_cast<unsigned>(deviceHandle_),
              deviceId_);
    }
    return kOk;
}

int VKDevice::IsPresent() {
    std::lock_guard lock(mutex_);
    return IsPresentLocked();
}

// Presence is probed by reading the device id string over the open handle: a reader pulled out
// fails the read. The answer is 1 or 0, not an error code; the reason for a 0 is left in
// lastError_.
int VKDevice::IsPresentLocked() {
    if (handle_ == nullptr) {
        trace(kTraceDevice, "is present", "device not open error");
        lastError_ = kErrNotOpened;
        return 0;
    }
    char idText[kTextFieldSize];
    const int result = readString(handle_, kStringDeviceId, idText);
    if (result < 0) {
        trace(kTraceDevice, "is present", "libusb_get_string_descriptor_ascii(devId) returned %d", result);
        lastError_ = kErrNotPresent;
        return 0;
    }
    trace(kTraceDevice, "is present", "ok");
    lastError_ = kOk;
    return 1;
}

// A null filter matches every reader. Otherwise the lowest of the three mask bits that is set
// decides, so a mask of 6 compares only the device name; a mask with none of them matches nothing.
// Device ids compare as parsed numbers, so "1a" matches 0x1A.
bool VKDevice::IsDevice(const _VKUSB_SCANSEARCH* filter) {
    std::lock_guard lock(mutex_);
    if (filter == nullptr) return true;
    if (filter->mask & VKUSB_SEARCH_FAMILYNAME)
        return fieldEquals(familyName_, filter->familyName, sizeof filter->familyName);
    if (filter->mask & VKUSB_SEARCH_DEVICENAME)
        return fieldEquals(deviceName_, filter->deviceName, sizeof filter->deviceName);
    if (filter->mask & VKUSB_SEARCH_DEVICEID) {
        std::uint32_t id = 0;
        return parseHexId(filter->deviceId, sizeof filter->deviceId, id) && id == deviceId_;
    }
    return false;
}

int VKDevice::GetDevicePara(const char* key, char* value) {
    std::unique_lock lock(mutex_);
    const int result = GetDeviceParaLocked(lock, key, value);
    lastError_ = result;
    return result;
}

// The caller must hold lock on the device mutex; only the PRESENT key releases and retakes it.
// Each value is written with at most kTextFieldSize bytes, including its NUL.
int VKDevice::GetDeviceParaLocked(std::unique_lock<std::mutex>& lock, const char* key, char* value) {
    lastError_ = kOk;
    char upper[vk::kKeyBufferSize];
    if (!g_ToUpperString(key, upper)) return kErrUnknownParameter;
    if (std::strcmp(upper, "TIMEOUT") == 0) {
        std::snprintf(value, kTextFieldSize, "%u", timeoutMs_);
    } else if (std::strcmp(upper, "DEVICEHND") == 0) {
        // A closed device reports handle 0 even though it keeps its handle number.
        std::snprintf(value, kTextFieldSize, "%d", handle_ != nullptr ? deviceHandle_ : 0);
    } else if (std::strcmp(upper, "DEVICE-ID") == 0) {
        std::snprintf(value, kTextFieldSize, "%X", deviceId_);
    } else if (std::strcmp(upper, "DEVICENAME") == 0) {
        std::snprintf(value, kTextFieldSize, "%s", deviceName_);
    } else if (std::strcmp(upper, "FAMILYNAME") == 0) {
        std::snprintf(value, kTextFieldSize, "%s", familyName_);
    } else if (std::strcmp(upper, "INTERFACE") == 0) {
        std::snprintf(value, kTextFieldSize, "%s", interfaceType_);
    } else if (std::strcmp(upper, "TYPENUMBER") == 0) {
        // TYPENUMBER is read from the reader at each request, so it needs an open handle, unlike
        // the fields read by IdentifyDevice.
        if (handle_ == nullptr) return kErrNotOpened;
        value[0] = '\0';
        if (readString(handle_, kStringTypeNumber, value) < 0) {
            value[0] = '\0';
            return kErrStringDescriptorRead;
        }
    } else if (std::strcmp(upper, "PRESENT") == 0) {
        // IsPresent takes the device mutex itself.
        lock.unlock();
        const int present = IsPresent();
        lock.lock();
        std::snprintf(value, kTextFieldSize, "%d", present);
        // IsPresent has just set lastError_ to the probe's outcome, which becomes this key's
        // result.
        return lastError_.load();
    } else {
        return kErrUnknownParameter;
    }
    return kOk;
}

int VKDevice::SetDevicePara(const char* key, const char* value) {
    std::lock_guard lock(mutex_);
    const int result = SetDeviceParaLocked(key, value);
    lastError_ = result;
    return result;
}

// Caller holds the device mutex.
int VKDevice::SetDeviceParaLocked(const char* key, const char* value) {
    lastError_ = kOk;
    char upper[vk::kKeyBufferSize];
    if (!g_ToUpperString(key, upper)) return kErrUnknownParameter;
    if (std::strcmp(upper, "TIMEOUT") == 0) {
        // The text is read as a saturating integer; "500" sets 500 ms, while "0", a negative value
        // or one above UINT_MAX is refused and leaves the time-out as it was.
        const std::int64_t timeout = vk::readSaturated(value);
        if (timeout < 1 || timeout > UINT_MAX) return kErrOutOfRange;
        timeoutMs_ = static_cast<unsigned>(timeout);
        return kOk;
    }
    if (std::strcmp(upper, "RESETPIPE") == 0) {
        if (handle_ == nullptr) return kErrNotOpened;
        // Halts are cleared only while the device is in bulk mode; in control mode the reset only
        // marks the input side as possibly busy.
        ResetBulkEndPoints();
        strayMayCome_ = true;
        return kOk;
    }
    if (std::strcmp(upper, "RESETDEVICE") == 0) {
        if (handle_ == nullptr) return kErrNotOpened;
        // Set before the reset is tried, so whatever the reset's outcome, the next request drains
        // first. The transfer mode and endpoints are kept.
        strayMayCome_ = true;
        return libusb_reset_device(handle_) < 0 ? kErrParameterNotAvailable : kOk;
    }
    return kErrUnknownParameter;
}

// The first alternate setting of the first interface is searched; when several bulk endpoints
// share a direction, the last one listed wins. Exchange calls this only while the mode is unknown,
// so it runs once per opening at most.
int VKDevice::GetBulkEndPoints() {
    transferMode_ = kTransferModeUnknown;
    inEndpoint_ = kNoEndpoint;
    outEndpoint_ = kNoEndpoint;
    if (device_ == nullptr || handle_ == nullptr) {
        trace(kTraceDevice, "get bulk end points", "usbdev=NULL or usbdev_hnd=NULL");
        return kErrNotOpened;
    }
    // From here on a failure leaves the device in control mode until it closes.
    transferMode_ = kTransferModeControl;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device_, &descriptor) < 0) return kErrDeviceDescriptorRead;
    if (descriptor.bNumConfigurations == 0) {
        trace(kTraceDevice, "get bulk end points", "no configurations");
        return kErrNoConfiguration;
    }
    libusb_config_descriptor* config = nullptr;
    const int result = libusb_get_config_descriptor(device_, 0, &config);
    if (result < 0 || config == nullptr) {
        trace(kTraceDevice, "get bulk end points", "libusb_get_config_descriptor(0) returned %d", result);
        return kErrConfigDescriptorRead;
    }
    if (config->bNumInterfaces > 0 && config->interface != nullptr &&
        config->interface[0].num_altsetting > 0 && config->interface[0].altsetting != nullptr) {
        const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
        for (int i = 0; i < setting.bNumEndpoints && setting.endpoint != nullptr; ++i) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
            if ((endpoint.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)
                inEndpoint_ = endpoint.bEndpointAddress;
            else
                outEndpoint_ = endpoint.bEndpointAddress;
        }
    }
    trace(kTraceDevice, "get bulk end points", "addrIn=%d addrOut=%d", inEndpoint_, outEndpoint_);
    const bool bulk = inEndpoint_ != kNoEndpoint && outEndpoint_ != kNoEndpoint;
    libusb_free_config_descriptor(config);
    // The detach result is only traced: claiming decides whether the interface can be used.
    trace(kTraceDevice, "get bulk end points", "detach driver returned: %d",
          libusb_detach_kernel_driver(handle_, kInterface));
    const int claimed = libusb_claim_interface(handle_, kInterface);
    if (claimed < 0) {
        trace(kTraceDevice, "get bulk end points", "libusb_claim_interface(0) returned %d", claimed);
        return kErrClaim;
    }
    // Bulk mode only once the interface is ours; a failed claim leaves control mode.
    if (bulk) transferMode_ = kTransferModeBulk;
    return kOk;
}

// The results of clearing the halts are not checked.
void VKDevice::ResetBulkEndPoints() {
    if (transferMode_ != kTransferModeBulk) return;
    libusb_clear_halt(handle_, outEndpoint_);
    libusb_clear_halt(handle_, inEndpoint_);
}

void VKDevice::logBuffer(const char* tag, bool written, const std::uint8_t* data, int count) const {
    traceHexDump(tag, written, data, count);
}

// Reads and throws away what waits on the IN side, in 1 ms reads, until a read finds nothing. With
// a 1000 ms time-out, a reader that keeps streaming ends the drop after about 1000 ms with
// kErrTransmitProcess, and the request is not sent.
int VKDevice::DropWaitingInput() {
    if (!MayWait()) return kOk;
    const bool bulk = transferMode_ == kTransferModeBulk;
    std::uint8_t scratch[kDropChunk];
    // Bounded by time, not by a count of reads: a late answer of any length
    // is read to its end, a reader that never goes quiet ends the drop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        int got = 0;
        int result = 0;
        if (bulk) {
            result = libusb_bulk_transfer(handle_, inEndpoint_, scratch, kDropChunk, &got, kDropTimeoutMs);
        } else {
            result =
                libusb_control_transfer(handle_, kVendorIn, 0, 0, 0, scratch, kDropChunk, kDropTimeoutMs);
            got = result > 0 ? result : 0;
        }
        if (result == LIBUSB_ERROR_NO_DEVICE) return kErrNotPresent;
        // Nothing came: the side is quiet.
        if ((result == LIBUSB_ERROR_TIMEOUT && got == 0) || (!bulk && result == 0)) {
            strayMayCome_ = false;
            // Owed answers are forgotten only after the last read took an answer; otherwise the
            // reader may still be busy with them.
            if (lastReadAnswered_) answersOwed_ = 0;
            return kOk;
        }
        // An overflow dropped a part: read on. Another failure ends the drop
        // with what waits still there: the request must not go out to meet it.
        if (result < 0 && result != LIBUSB_ERROR_OVERFLOW && result != LIBUSB_ERROR_TIMEOUT) {
            trace(kTraceDevice, "drop input", "returned %d: request not sent", result);
            return bulk ? kErrBulkTransfer : kErrControlTransfer;
        }
        trace(kTraceDevice, "drop input", "%d bytes waiting before the request", got);
        // A transfer that ended here was one answer owed, whichever it was.
        const bool ended = result == LIBUSB_ERROR_OVERFLOW || (result >= 0 && got < kDropChunk);
        if (ended && answersOwed_ > 0) --answersOwed_;
        if (std::chrono::steady_clock::now() >= deadline) {
            trace(kTraceDevice, "drop input", "still sending after %u ms: request not sent", timeoutMs_);
            return kErrTransmitProcess;
        }
    }
}

// Draining first keeps a late answer from being taken as this request's answer; when the drain
// fails, nothing is sent.
int VKDevice::Transmit_Bulk(const std::uint8_t* data, int length) {
    if (const int dropped = DropWaitingInput(); dropped < 0) return dropped;
    logBuffer("bulkTransmit", true, data, length);
    int transferred = 0;
    // libusb takes the buffer as non-const for both directions; an OUT transfer only reads it.
    const int result = libusb_bulk_transfer(handle_, outEndpoint_, const_cast<std::uint8_t*>(data), length,
                                            &transferred, timeoutMs_);
    if (result < 0) {
        trace(kTraceDevice, "bulkTransmit", "returned %d", result);
        if (result == LIBUSB_ERROR_TIMEOUT) {
            // A time-out clears the halts on both bulk endpoints before returning.
            ResetBulkEndPoints();
            return kErrTimeout;
        }
        return result == LIBUSB_ERROR_NO_DEVICE ? kErrNotPresent : kErrBulkTransfer;
    }
    return kOk;
}

int VKDevice::Receive_Bulk(std::uint8_t* data, int length) {
    // The whole buffer is zeroed first, so bytes past the returned count read as 0.
    std::memset(data, 0, static_cast<std::size_t>(length));
    int transferred = 0;
    const int result = libusb_bulk_transfer(handle_, inEndpoint_, data, length, &transferred, timeoutMs_);
    if (result < 0) {
        trace(kTraceDevice, "bulkReceive", "returned %d", result);
        if (result == LIBUSB_ERROR_TIMEOUT) {
            ResetBulkEndPoints();
            return kErrTimeout;
        }
        return result == LIBUSB_ERROR_NO_DEVICE ? kErrNotPresent : kErrBulkTransfer;
    }
    logBuffer("bulkReceive ", false, data, transferred);
    return transferred;
}

int VKDevice::Transmit_Ctrl(const std::uint8_t* data, int length) {
    // The length is checked before the drain, so a refused request leaves the bus untouched;
    // NoteWhatMayWait depends on that.
    if (length > kControlLengthLimit) return kErrSendLength;
    if (const int dropped = DropWaitingInput(); dropped < 0) return dropped;
    logBuffer("ctrlTransmit", true, data, length);
    const int result = libusb_control_transfer(handle_, kVendorOut, 0, 0, 0, const_cast<std::uint8_t*>(data),
                                               static_cast<std::uint16_t>(length), timeoutMs_);
    if (result < 0) {
        trace(kTraceDevice, "ctrlTransmit", "returned %d", result);
        if (result == LIBUSB_ERROR_TIMEOUT) return kErrTimeout;
        return result == LIBUSB_ERROR_NO_DEVICE ? kErrNotPresent : kErrControlTransfer;
    }
    return kOk;
}

int VKDevice::Receive_Ctrl(std::uint8_t* data, int length) {
    std::memset(data, 0, static_cast<std::size_t>(length));
    // At most kControlLengthLimit bytes are asked for, however large the buffer; the rest of the
    // buffer stays zero.
    const int asked = length > kControlLengthLimit ? kControlLengthLimit : length;
    const int result = libusb_control_transfer(handle_, kVendorIn, 0, 0, 0, data,
                                               static_cast<std::uint16_t>(asked), timeoutMs_);
    if (result < 0) {
        trace(kTraceDevice, "ctrlReceive", "returned %d", result);
        if (result == LIBUSB_ERROR_TIMEOUT) return kErrTimeout;
        return result == LIBUSB_ERROR_NO_DEVICE ? kErrNotPresent : kErrControlTransfer;
    }
    logBuffer("ctrlReceive ", false, data, result);
    return result;
}

int VKDevice::Exchange(const char* tag, Transfer transfer, const char* interfaceName, const std::uint8_t* tx,
                       int txLength, std::uint8_t* rx, int rxLength) {
    // The name is upper-cased before the lock, so "nubo-rci2" is accepted. A device that is not
    // open is reported before an unknown interface.
    char upper[vk::kKeyBufferSize];
    const bool fits = g_ToUpperString(interfaceName, upper);
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) {
        trace(kTraceDevice, tag, "device not open error");
        lastError_ = kErrNotOpened;
        return kErrNotOpened;
    }
    if (!fits || std::strcmp(upper, VKUSB_INTERFACE_NUBO_RCI2) != 0) {
        lastError_ = kErrUnknownInterface;
        return kErrUnknownInterface;
    }
    int result = kOk;
    // Endpoint discovery is deferred to the first exchange after an opening; its failure ends this
    // exchange with nothing sent.
    if (transferMode_ == kTransferModeUnknown) result = GetBulkEndPoints();
    if (result >= 0) {
        const bool bulk = transferMode_ == kTransferModeBulk;
        bool sent = false;
        if (transfer != Transfer::Read) {
            result = bulk ? Transmit_Bulk(tx, txLength) : Transmit_Ctrl(tx, txLength);
            sent = result >= 0;
        }
        // A failed send skips the read, and the bookkeeping below still runs for every outcome.
        if (result >= 0 && transfer != Transfer::Write)
            result = bulk ? Receive_Bulk(rx, rxLength) : Receive_Ctrl(rx, rxLength);
        NoteWhatMayWait(transfer, sent, result, rxLength);
    }
    if (result < 0) {
        trace(kTraceDevice, tag, "returned %d", result);
        lastError_ = result;
    } else {
        lastError_ = kOk;
    }
    return result;
}

// Keeps the counters DropWaitingInput uses. Example: a Transmit sends, so one answer is owed; a
// Receive of 20 bytes into 64 then pays it, records that a read took an answer, and sets no stray
// flag because 20 is below 64, so the next request needs no drain. A read of 64 into 64 would set
// the flag.
void VKDevice::NoteWhatMayWait(Transfer transfer, bool sent, int result, int rxLength) {
    // The count stops at INT_MAX rather than overflowing.
    if (sent && answersOwed_ < INT_MAX) ++answersOwed_;
    // Refused before anything went out: nothing changed on the bus.
    if (result == kErrSendLength) return;
    // A late answer, or a part of what a failed read met, may still come.
    if (result < 0) {
        strayMayCome_ = true;
        lastReadAnswered_ = false;
        return;
    }
    if (transfer == Transfer::Write) return;
    // The read took one transfer's bytes: one answer owed, or what no count
    // covers. Only a read that ended short of its buffer took its transfer's
    // end; behind one that filled it the rest may wait, and what follows it.
    if (answersOwed_ > 0) --answersOwed_;
    lastReadAnswered_ = true;
    // In control mode only kControlLengthLimit bytes were asked for, so a read of that many counts
    // as filling the buffer even when the buffer is larger.
    const int room = transferMode_ == kTransferModeBulk ? rxLength : std::min(rxLength, kControlLengthLimit);
    if (result >= room) strayMayCome_ = true;
}

int VKDevice::Transceive(const char* interfaceName, const std::uint8_t* tx, int txLength, std::uint8_t* rx,
                         int rxLength) {
    return Exchange("transceive", Transfer::Both, interfaceName, tx, txLength, rx, rxLength);
}

int VKDevice::Transmit(const char* interfaceName, const std::uint8_t* tx, int length) {
    // A write-only exchange reads nothing, so rx is null and its length 0.
    const int result = Exchange("transmit", Transfer::Write, interfaceName, tx, length, nullptr, 0);
    return result < 0 ? result : kOk;
}

int VKDevice::Receive(const char* interfaceName, std::uint8_t* rx, int length) {
    return Exchange("receive", Transfer::Read, interfaceName, nullptr, 0, rx, length);
}

} // namespace vkusb
