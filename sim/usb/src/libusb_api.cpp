// The libusb-1.0 functions, answered by the simulated bus from the readers' side.
// Results follow libusb's conventions: LIBUSB_ERROR_NO_DEVICE once a reader is
// unplugged, LIBUSB_ERROR_PIPE for a request the reader stalls, a time-out for an
// IN transfer without data, an overflow for more data than the buffer holds.
#include "bus.h"

#include <algorithm>
#include <cstring>

using namespace usbsim;
using namespace usbsim::detail;

namespace {

using Lock = std::unique_lock<std::mutex>;

// A USB string descriptor holds at most 126 UTF-16 characters.
constexpr std::size_t kMaxStringChars = 126;

// Builds the record entry for one entry point; `reader` stays 0 for calls that belong to no
// reader, such as init or the device list.
Call makeCall(Fn fn, int reader = 0) {
    Call call;
    call.fn = fn;
    call.reader = reader;
    return call;
}

// Appends the finished call to the bus's record and returns the result stored in it, so each entry
// point can end with `return recordCall(call)`. The caller must hold the bus lock, since this
// touches the record and wakes threads waiting on `changed`.
int recordCall(Call call) {
    bus().record.push_back(std::move(call));
    bus().changed.notify_all(); // waitForCalls
    return bus().record.back().result;
}

// A null handle maps to reader 0, the same value used for calls that belong to no reader.
int handleReader(const libusb_device_handle* handle) {
    return handle != nullptr ? readerOf(handle->device) : 0;
}

// A profile without an interface has no endpoints to report, whatever its endpoint list holds.
bool hasEndpoint(const ReaderProfile& profile, unsigned char address) {
    if (!profile.hasInterface) return false;
    return std::any_of(profile.endpoints.begin(), profile.endpoints.end(),
                       [address](const Endpoint& ep) { return ep.address == address; });
}

// The low two bits of bmAttributes give the transfer type, so an interrupt or isochronous endpoint
// at the same address is rejected here.
bool isBulkEndpoint(const ReaderProfile& profile, unsigned char address) {
    if (!profile.hasInterface) return false;
    return std::any_of(profile.endpoints.begin(), profile.endpoints.end(), [address](const Endpoint& ep) {
        return ep.address == address && (ep.attributes & 3) == LIBUSB_TRANSFER_TYPE_BULK;
    });
}

// Only Late and Lost entries carry a `heldUntil` that reads must respect; the other faults are
// delivered as soon as they reach the head.
bool isHeld(const Pending& pending) {
    return pending.fault == ReplyFault::Late || pending.fault == ReplyFault::Lost;
}

// Each entry gets a fresh serial from the bus-wide counter, so takeReply can find it again after
// waiting without the lock, even if entries ahead of it were taken meanwhile.
void queuePending(Reader& reader, std::vector<std::uint8_t> data, ReplyFault fault = ReplyFault::None,
                  Clock::time_point heldUntil = {}) {
    Pending pending;
    pending.data = std::move(data);
    pending.fault = fault;
    pending.heldUntil = heldUntil;
    pending.serial = ++bus().lastSerial;
    reader.replies.push_back(std::move(pending));
    bus().changed.notify_all(); // a read waiting on a Real bus
}

// Hands the bytes of an OUT transfer of `timeout` ms to the reader: its
// handler's reply is queued as its fault shapes it. The handler is test code,
// so it runs without the bus lock.
void deliverOut(Lock& lock, Reader& reader, const std::vector<std::uint8_t>& out, unsigned timeout) {
    // The handler is copied before unlocking, so the call uses a stable copy even if the reader's
    // handler is replaced while the lock is released.
    Handler handler = reader.handler;
    if (!handler) return;
    lock.unlock();
    Reply reply = handler(out);
    lock.lock();
    // Without a time-out of its own the OUT transfer still sets a time for a held reply.
    constexpr unsigned kHoldWithoutTimeoutMs = 1000;
    // The hold is measured from when the handler returns. Example: with timeout 500 a Late reply
    // becomes due 500 ms later; with timeout 0 it becomes due 1000 ms later.
    const Clock::time_point heldUntil =
        Clock::now() + std::chrono::milliseconds(timeout != 0 ? timeout : kHoldWithoutTimeoutMs);
    // An empty reply queues nothing for any fault; only Surplus can still queue its surplus bytes
    // on their own.
    const bool some = !reply.data.empty();
    switch (reply.fault) {
    case ReplyFault::None:
        if (some) queuePending(reader, std::move(reply.data));
        break;
    case ReplyFault::Late:
        if (some) queuePending(reader, std::move(reply.data), ReplyFault::Late, heldUntil);
        break;
    case ReplyFault::Lost:
        // A Lost reply queues an empty placeholder: reads that begin before `heldUntil` wait and
        // time out, and once it is due takeReply drops it, so its bytes never arrive.
        if (some) queuePending(reader, {}, ReplyFault::Lost, heldUntil);
        break;
    case ReplyFault::Twice:
        if (some) {
            // Twice queues a plain copy first and then a second copy tagged Twice, so the fault is
            // recorded only when a read reaches the duplicate.
            queuePending(reader, reply.data);
            queuePending(reader, std::move(reply.data), ReplyFault::Twice);
        }
        break;
    case ReplyFault::Surplus:
        // The regular reply comes first, and the surplus is queued behind it as a separate
        // transfer tagged Surplus.
        if (some) queuePending(reader, std::move(reply.data));
        if (!reply.surplus.empty()) queuePending(reader, std::move(reply.surplus), ReplyFault::Surplus);
        break;
    }
}

enum class ReadKind { Bulk, Control };

// What one IN read with `room` bytes of buffer takes of the transfer at the
// head of the reader's queue, as the reader's bus timing shapes it: `data`
// gets the bytes the read delivers; what the read does not consume stays at
// the head. 0, or LIBUSB_ERROR_OVERFLOW for a bulk read that overflowed.
int takeFromHead(Reader& reader, ReadKind kind, std::size_t room, std::vector<std::uint8_t>& data) {
    // The caller guarantees the queue is not empty; `all` refers to the head entry and is trimmed
    // or popped at the end.
    std::vector<std::uint8_t>& all = reader.replies.front().data;
    int result = 0;
    std::size_t consumed = 0;  // bytes of the transfer this read uses up
    std::size_t delivered = 0; // of them, the bytes the read's buffer gets
    // Immediate timing treats the whole transfer as one unit: a bulk read with too little room
    // gets the first `room` bytes, reports an overflow, and the rest is discarded.
    if (reader.profile.timing == BusTiming::Immediate) {
        consumed = all.size();
        delivered = std::min(all.size(), room);
        if (kind == ReadKind::Bulk && all.size() > room) result = LIBUSB_ERROR_OVERFLOW;
    } else if (kind == ReadKind::Control) {
        // On other timing a control read takes only what fits, and any remaining bytes stay at the
        // head for the next read.
        consumed = delivered = std::min(all.size(), room);
    } else {
        // A bulk read on other timing takes whole packets of maxPacketSize; 0 is treated as 1.
        // Example with 64-byte packets, 150 queued and room 100: the first packet fits (64), the
        // second does not (128 > 100), so 100 bytes are delivered, 128 consumed, an overflow is
        // reported, and 22 bytes stay queued.
        const std::size_t packetSize = std::max<std::size_t>(1, reader.profile.maxPacketSize);
        while (consumed < all.size()) {
            const std::size_t packet = std::min(packetSize, all.size() - consumed);
            // With room 128 and the same 150 bytes, two packets fill the buffer exactly, so the
            // 22-byte packet is left queued and the read succeeds without an overflow.
            if (delivered + packet > room) {
                if (delivered < room) {
                    // The packet does not fit the room left: the read
                    // overflows and the packet's rest is lost.
                    result = LIBUSB_ERROR_OVERFLOW;
                    consumed += packet;
                    delivered = room;
                }
                break;
            }
            consumed += packet;
            delivered += packet;
            // A packet shorter than maxPacketSize can only be the last one, so the loop ends even
            // though the condition would also end it.
            if (packet < packetSize) break; // a short packet ends the transfer
        }
    }
    data.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(delivered));
    // The entry is popped only when the read used all of it; otherwise only the consumed prefix is
    // removed, and the serial and fault stay with the remaining bytes.
    if (consumed >= all.size())
        reader.replies.pop_front();
    else
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(consumed));
    return result;
}

// What an IN read of `timeout` ms (0: none) with `room` bytes of buffer on
// `handle`, begun now, takes: of the first transfer the reader has queued (0 or
// LIBUSB_ERROR_OVERFLOW, see takeFromHead), else LIBUSB_ERROR_TIMEOUT or
// LIBUSB_ERROR_NO_DEVICE. A reply held back that is not due when the read
// begins makes it wait out its time-out (without the bus lock) and fail, and
// comes no sooner than that; a read without a time-out waits until it comes.
// On a Real bus a read that finds nothing queued waits, too, until data comes
// or its time-out has passed.
int takeReply(Lock& lock, const libusb_device_handle* handle, unsigned timeout, ReadKind kind,
              std::size_t room, std::vector<std::uint8_t>& data) {
    Bus& b = bus();
    const libusb_device* device = handle->device;
    Reader& reader = *device->reader;
    // `start` anchors both the time-out and the due check, so a read that loops after waiting
    // keeps its original deadline rather than getting a new one.
    Clock::time_point start = Clock::now();
    for (;;) {
        // The device is checked again on every pass, because each wait below releases the lock and
        // the reader may be unplugged meanwhile.
        if (!device->onBus) return LIBUSB_ERROR_NO_DEVICE;
        if (reader.replies.empty()) {
            // keepSending data is copied, never consumed, so every read with an empty queue gets
            // the same bytes, cut to `room`, and never reports an overflow.
            if (!reader.endless.empty()) {
                data.assign(reader.endless.begin(),
                            reader.endless.begin() +
                                static_cast<std::ptrdiff_t>(std::min(reader.endless.size(), room)));
                return 0;
            }
            if (reader.profile.timing == BusTiming::Immediate) return LIBUSB_ERROR_TIMEOUT;
            // Nothing waits: the reader NAKs the read until it has data.
            const auto something = [device, &reader] {
                return !device->onBus || !reader.replies.empty() || !reader.endless.empty();
            };
            // waitingReads lets the control side see that a read is parked on the bus; it is
            // raised before and lowered after every wait in this function.
            ++b.counts.waitingReads;
            bool came = true;
            if (timeout != 0)
                came = b.changed.wait_until(lock, start + std::chrono::milliseconds(timeout), something);
            else
                b.changed.wait(lock, something);
            --b.counts.waitingReads;
            if (!came) return LIBUSB_ERROR_TIMEOUT;
            // After data arrives the loop starts over, so endless data, a held head or an unplug
            // found then are handled like a fresh read.
            continue;
        }
        Pending& head = reader.replies.front();
        // A held entry counts as due only if its time had come when the read began; one that
        // becomes due during a wait is still not given to that read.
        if (!isHeld(head) || head.heldUntil <= start) {
            if (head.fault == ReplyFault::Lost) {
                reader.replies.pop_front();
                continue;
            }
            // Twice and Surplus entries are recorded in `struck` once, when a read first takes
            // from them, even if a partial read leaves some of their bytes queued.
            if ((head.fault == ReplyFault::Twice || head.fault == ReplyFault::Surplus) && !head.struck) {
                b.struck.push_back({reader.id, head.fault});
                head.struck = true;
            }
            return takeFromHead(reader, kind, room, data);
        }
        // The serial is saved because `head` may stop referring to this entry once the wait
        // releases the lock.
        const std::uint64_t serial = head.serial;
        const Clock::time_point deadline =
            timeout != 0 ? start + std::chrono::milliseconds(timeout) : head.heldUntil;
        ++b.counts.waitingReads;
        // Only an unplug ends this wait early; new data arriving does not, because a held head
        // blocks everything queued behind it.
        b.changed.wait_until(lock, deadline, [device] { return !device->onBus; });
        --b.counts.waitingReads;
        if (!device->onBus) return LIBUSB_ERROR_NO_DEVICE;
        if (timeout == 0) {
            // Resetting `start` to now makes the held entry due on the next pass, so a read
            // without a time-out receives it.
            start = Clock::now();
            continue;
        }
        // The entry may have gone meanwhile (a reset, another read).
        for (Pending& pending : reader.replies) {
            if (pending.serial != serial) continue;
            // Pushing `heldUntil` out to this read's deadline ensures the reply is not delivered
            // before the failed read would have ended, and the entry is recorded in `struck` only
            // once.
            pending.heldUntil = std::max(pending.heldUntil, deadline);
            if (!pending.struck) b.struck.push_back({reader.id, pending.fault});
            pending.struck = true;
        }
        return LIBUSB_ERROR_TIMEOUT;
    }
}

const libusb_version kVersion{1, 0, 26, 0, "", "usbsim"};

} // namespace

extern "C" {

// An injected result replaces `initResult`. A context is created only on success; a null `ctx`
// means the default context, which is counted instead of allocated.
int libusb_init(libusb_context** ctx) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::Init);
    // `enter` can hold this call when it is the blocked target and returns a result only when an
    // injection is due for it.
    int result = enter(lock, 0, Fn::Init).value_or(bus().initResult);
    if (result == 0) {
        if (ctx != nullptr)
            *ctx = new libusb_context;
        else
            ++bus().counts.inits;
    }
    call.value = ctx != nullptr ? 1 : 0;
    call.result = result;
    return recordCall(call);
}

void libusb_exit(libusb_context* ctx) {
    Lock lock(bus().mutex);
    // For void functions an injected result has nothing to return to, so the call still takes
    // effect and is recorded.
    enter(lock, 0, Fn::Exit);
    if (ctx != nullptr) {
        delete ctx;
    } else {
        ++bus().counts.exits;
        // The default context's hot-plug callbacks end with it.
        bus().counts.hotplugRegistrations -= static_cast<int>(bus().hotplugs.size());
        bus().hotplugs.clear();
    }
    Call call = makeCall(Fn::Exit);
    call.value = ctx != nullptr ? 1 : 0;
    recordCall(call);
}

void libusb_set_debug(libusb_context*, int level) {
    Lock lock(bus().mutex);
    enter(lock, 0, Fn::SetDebug);
    Call call = makeCall(Fn::SetDebug);
    call.value = level;
    recordCall(call);
}

const libusb_version* libusb_get_version(void) {
    return &kVersion;
}

// Capabilities not in the map report 0; the map starts with capabilities 0 and 1 set to 1.
int libusb_has_capability(uint32_t capability) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::HasCapability);
    call.value = static_cast<int>(capability);
    const auto it = bus().capabilities.find(capability);
    call.result = enter(lock, 0, Fn::HasCapability).value_or(it != bus().capabilities.end() ? it->second : 0);
    return recordCall(call);
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::GetDeviceList);
    // An injected result returns before `*list` is written, so the caller gets no list to free.
    if (auto injected = enter(lock, 0, Fn::GetDeviceList)) {
        call.result = *injected;
        return recordCall(call);
    }
    std::vector<libusb_device*> attached;
    // Only plugged readers contribute; `readers` keeps unplugged ones with a null device.
    for (const auto& reader : bus().readers) {
        if (reader->device != nullptr) attached.push_back(reader->device);
    }
    // Listed by bus number, then by address, regardless of plug order.
    std::sort(attached.begin(), attached.end(), [](const libusb_device* a, const libusb_device* b) {
        return a->bus != b->bus ? a->bus < b->bus : a->address < b->address;
    });
    // One extra slot holds the null terminator that libusb_free_device_list walks to.
    auto** out = new libusb_device*[attached.size() + 1];
    for (std::size_t i = 0; i < attached.size(); ++i) {
        // Every listed device gets a reference, which the caller releases by freeing the list with
        // `unref_devices` set or by unref'ing each device.
        addReference(attached[i]);
        out[i] = attached[i];
    }
    out[attached.size()] = nullptr;
    *list = out;
    ++bus().counts.deviceLists;
    call.result = static_cast<int>(attached.size());
    return recordCall(call);
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    // A null list returns before locking, so it is neither counted nor recorded.
    if (list == nullptr) return;
    Lock lock(bus().mutex);
    enter(lock, 0, Fn::FreeDeviceList);
    if (unref_devices) {
        for (libusb_device** it = list; *it != nullptr; ++it)
            dropReference(*it);
    }
    delete[] list;
    // deviceLists counts lists handed out and not yet freed.
    --bus().counts.deviceLists;
    Call call = makeCall(Fn::FreeDeviceList);
    call.value = unref_devices;
    recordCall(call);
}

// Reference changes go through neither `enter` nor the record, so they cannot be injected, blocked
// or seen in the call record.
libusb_device* libusb_ref_device(libusb_device* dev) {
    Lock lock(bus().mutex);
    addReference(dev);
    return dev;
}

void libusb_unref_device(libusb_device* dev) {
    if (dev == nullptr) return;
    Lock lock(bus().mutex);
    dropReference(dev);
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::GetDeviceDescriptor, readerOf(dev));
    if (auto injected = enter(lock, call.reader, Fn::GetDeviceDescriptor)) {
        call.result = *injected;
        return recordCall(call);
    }
    const ReaderProfile& profile = dev->reader->profile;
    // Zeroing first leaves every field not set below at 0.
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = profile.deviceClass;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = profile.vendor;
    desc->idProduct = profile.product;
    // String indices 3, 5 and 1 are reported only when the profile defines a string at that index;
    // 0 tells the host there is none.
    desc->iManufacturer = profile.strings.count(3) ? 3 : 0;
    desc->iProduct = profile.strings.count(5) ? 5 : 0;
    desc->iSerialNumber = profile.strings.count(1) ? 1 : 0;
    desc->bNumConfigurations = profile.numConfigurations;
    return recordCall(call);
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                 libusb_config_descriptor** config) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::GetConfigDescriptor, readerOf(dev));
    call.value = config_index;
    if (auto injected = enter(lock, call.reader, Fn::GetConfigDescriptor)) {
        call.result = *injected;
        return recordCall(call);
    }
    const ReaderProfile& profile = dev->reader->profile;
    // Any index below numConfigurations gets the same layout, built from the single profile.
    if (config_index >= profile.numConfigurations) {
        call.result = LIBUSB_ERROR_NOT_FOUND;
        return recordCall(call);
    }
    // The block is heap-allocated, so the pointers between its members stay valid when its
    // unique_ptr is moved into `configs`.
    auto block = std::make_unique<ConfigBlock>();
    for (const Endpoint& ep : profile.endpoints) {
        libusb_endpoint_descriptor d{};
        d.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        d.bDescriptorType = LIBUSB_DT_ENDPOINT;
        d.bEndpointAddress = ep.address;
        d.bmAttributes = ep.attributes;
        // Each endpoint descriptor reports a fixed 64, independent of the profile's maxPacketSize.
        d.wMaxPacketSize = 64;
        block->endpoints.push_back(d);
    }
    block->altsetting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    block->altsetting.bDescriptorType = LIBUSB_DT_INTERFACE;
    block->altsetting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    block->altsetting.bNumEndpoints = static_cast<uint8_t>(block->endpoints.size());
    // `data()` is taken only after the last push_back, so later growth cannot invalidate it.
    block->altsetting.endpoint = block->endpoints.empty() ? nullptr : block->endpoints.data();
    block->interface.altsetting = &block->altsetting;
    block->interface.num_altsetting = 1;
    block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->config.bDescriptorType = LIBUSB_DT_CONFIG;
    block->config.bNumInterfaces = profile.hasInterface ? 1 : 0;
    block->config.bConfigurationValue = profile.configurationValue;
    block->config.interface = profile.hasInterface ? &block->interface : nullptr;
    *config = &block->config;
    // The map key is the exact pointer handed out, and libusb_free_config_descriptor looks the
    // block up by that pointer.
    bus().configs.emplace(&block->config, std::move(block));
    return recordCall(call);
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config == nullptr) return;
    Lock lock(bus().mutex);
    enter(lock, 0, Fn::FreeConfigDescriptor);
    // A pointer this bus did not hand out, or one already freed, aborts the process instead of
    // being ignored.
    if (bus().configs.erase(config) == 0) {
        std::fprintf(stderr, "usbsim: free of an unknown configuration descriptor %p\n",
                     static_cast<void*>(config));
        std::abort();
    }
    recordCall(makeCall(Fn::FreeConfigDescriptor));
}

// Bus number and address are read without `enter` or a record entry.
uint8_t libusb_get_bus_number(libusb_device* dev) {
    Lock lock(bus().mutex);
    return dev->bus;
}

uint8_t libusb_get_device_address(libusb_device* dev) {
    Lock lock(bus().mutex);
    return dev->address;
}

int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::Open, readerOf(dev));
    if (auto injected = enter(lock, call.reader, Fn::Open)) {
        call.result = *injected;
        return recordCall(call);
    }
    // Checked after injection, so an injected success returns no handle even for an unplugged
    // device.
    if (!dev->onBus) {
        call.result = LIBUSB_ERROR_NO_DEVICE;
        return recordCall(call);
    }
    auto* handle = new libusb_device_handle;
    handle->device = dev;
    // The handle keeps its own reference, so the device object outlives an unplug until
    // libusb_close drops it.
    addReference(dev);
    ++bus().counts.liveHandles;
    *dev_handle = handle;
    return recordCall(call);
}

void libusb_close(libusb_device_handle* dev_handle) {
    if (dev_handle == nullptr) return;
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::Close, handleReader(dev_handle));
    enter(lock, call.reader, Fn::Close);
    // The kernel lets go of interfaces still claimed when a handle closes.
    bus().counts.claims -= static_cast<int>(dev_handle->claimed.size());
    call.value = static_cast<int>(dev_handle->claimed.size());
    dropReference(dev_handle->device);
    delete dev_handle;
    --bus().counts.liveHandles;
    recordCall(call);
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                       unsigned char* data, int length) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::GetStringDescriptor, handleReader(dev_handle));
    call.value = desc_index;
    call.length = length;
    if (auto injected = enter(lock, call.reader, Fn::GetStringDescriptor)) {
        call.result = *injected;
        return recordCall(call);
    }
    const Reader& reader = *dev_handle->device->reader;
    const auto it = reader.profile.strings.find(desc_index);
    // Unplug is checked first, then the parameters, then whether the string exists; a missing
    // string stalls as a real device would.
    if (!dev_handle->device->onBus)
        call.result = LIBUSB_ERROR_NO_DEVICE;
    else if (desc_index == 0 || length < 1)
        call.result = LIBUSB_ERROR_INVALID_PARAM;
    else if (it == reader.profile.strings.end())
        call.result = LIBUSB_ERROR_PIPE;
    else {
        // One byte is kept for the terminating NUL. Example: length 10 and a 20-character string
        // give n = 9, data[9] = 0, result 9.
        const std::size_t n =
            std::min({it->second.size(), kMaxStringChars, static_cast<std::size_t>(length - 1)});
        std::memcpy(data, it->second.data(), n);
        data[n] = 0;
        call.result = static_cast<int>(n);
    }
    return recordCall(call);
}

int libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::SetConfiguration, handleReader(dev_handle));
    call.value = configuration;
    if (auto injected = enter(lock, call.reader, Fn::SetConfiguration)) {
        call.result = *injected;
        return recordCall(call);
    }
    Reader& reader = *dev_handle->device->reader;
    // -1 is accepted in addition to 1 through numConfigurations; any configuration change fails
    // with BUSY while this handle has an interface claimed.
    if (!dev_handle->device->onBus)
        call.result = LIBUSB_ERROR_NO_DEVICE;
    else if (configuration != -1 && (configuration < 1 || configuration > reader.profile.numConfigurations))
        call.result = LIBUSB_ERROR_NOT_FOUND;
    else if (!dev_handle->claimed.empty())
        call.result = LIBUSB_ERROR_BUSY;
    else
        reader.activeConfiguration = configuration;
    return recordCall(call);
}

int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::ClaimInterface, handleReader(dev_handle));
    call.value = interface_number;
    if (auto injected = enter(lock, call.reader, Fn::ClaimInterface)) {
        call.result = *injected;
        return recordCall(call);
    }
    const ReaderProfile& profile = dev_handle->device->reader->profile;
    // Only interface 0 exists, and only when the profile has one. Claiming it again succeeds
    // without changing the count, because the set insert returns false.
    if (!dev_handle->device->onBus)
        call.result = LIBUSB_ERROR_NO_DEVICE;
    else if (interface_number != 0 || !profile.hasInterface)
        call.result = LIBUSB_ERROR_NOT_FOUND;
    else if (dev_handle->claimed.insert(interface_number).second)
        ++bus().counts.claims;
    return recordCall(call);
}

int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::ReleaseInterface, handleReader(dev_handle));
    call.value = interface_number;
    if (auto injected = enter(lock, call.reader, Fn::ReleaseInterface)) {
        call.result = *injected;
        return recordCall(call);
    }
    // The claim is released and counted down even when the device is gone; NO_DEVICE is reported
    // only after that.
    if (dev_handle->claimed.erase(interface_number) == 0)
        call.result = LIBUSB_ERROR_NOT_FOUND;
    else {
        --bus().counts.claims;
        if (!dev_handle->device->onBus) call.result = LIBUSB_ERROR_NO_DEVICE;
    }
    return recordCall(call);
}

int libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::DetachKernelDriver, handleReader(dev_handle));
    call.value = interface_number;
    // No kernel driver is bound to a reader's vendor interface.
    call.result = enter(lock, call.reader, Fn::DetachKernelDriver).value_or(LIBUSB_ERROR_NOT_FOUND);
    if (!dev_handle->device->onBus) call.result = LIBUSB_ERROR_NO_DEVICE;
    return recordCall(call);
}

int libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                         int length, int* actual_length, unsigned int timeout) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::BulkTransfer, handleReader(dev_handle));
    call.endpoint = endpoint;
    call.length = length;
    call.timeout = timeout;
    // The length is zeroed before injection, so an injected result leaves it at 0.
    if (actual_length != nullptr) *actual_length = 0;
    if (auto injected = enter(lock, call.reader, Fn::BulkTransfer)) {
        call.result = *injected;
        return recordCall(call);
    }
    Reader& reader = *dev_handle->device->reader;
    if (!dev_handle->device->onBus) {
        call.result = LIBUSB_ERROR_NO_DEVICE;
    } else if (length < 0 || (length > 0 && data == nullptr)) {
        call.result = LIBUSB_ERROR_INVALID_PARAM;
    } else if (!isBulkEndpoint(reader.profile, endpoint)) {
        call.result = LIBUSB_ERROR_IO;
    } else if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        // An OUT transfer always reports its full length as sent; the handler's reply is queued
        // for later IN reads, not returned here.
        call.data.assign(data, data + length);
        if (actual_length != nullptr) *actual_length = length;
        const std::vector<std::uint8_t> out = call.data;
        deliverOut(lock, reader, out, timeout);
    } else {
        std::vector<std::uint8_t> reply;
        // The buffer length is the read's room; on overflow the bytes that fit are still copied
        // and counted in `actual_length`.
        call.result =
            takeReply(lock, dev_handle, timeout, ReadKind::Bulk, static_cast<std::size_t>(length), reply);
        if (call.result == 0 || call.result == LIBUSB_ERROR_OVERFLOW) {
            if (!reply.empty()) std::memcpy(data, reply.data(), reply.size());
            if (actual_length != nullptr) *actual_length = static_cast<int>(reply.size());
        }
    }
    return recordCall(call);
}

int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                            uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                            unsigned int timeout) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::ControlTransfer, handleReader(dev_handle));
    call.requestType = request_type;
    call.request = bRequest;
    call.length = wLength;
    call.timeout = timeout;
    if (auto injected = enter(lock, call.reader, Fn::ControlTransfer)) {
        call.result = *injected;
        return recordCall(call);
    }
    Reader& reader = *dev_handle->device->reader;
    // Only requests with bRequest, wValue and wIndex all zero reach the reader; all other requests
    // stall.
    const bool vendorRequest = bRequest == 0 && wValue == 0 && wIndex == 0;
    if (!dev_handle->device->onBus) {
        call.result = LIBUSB_ERROR_NO_DEVICE;
    } else if (wLength > 0 && data == nullptr) {
        call.result = LIBUSB_ERROR_INVALID_PARAM;
    } else if (request_type == 0x40 && vendorRequest) {
        call.data.assign(data, data + wLength);
        // A control OUT returns the number of bytes sent, not 0.
        call.result = wLength;
        const std::vector<std::uint8_t> out = call.data;
        deliverOut(lock, reader, out, timeout);
    } else if (request_type == 0xC0 && vendorRequest) {
        std::vector<std::uint8_t> reply;
        // The reader sends at most what the request's length field asks for.
        call.result = takeReply(lock, dev_handle, timeout, ReadKind::Control, wLength, reply);
        // Control reads never overflow (takeFromHead cuts them to wLength), so a success returns
        // the byte count and any remaining bytes stay queued.
        if (call.result == 0) {
            if (!reply.empty()) std::memcpy(data, reply.data(), reply.size());
            call.result = static_cast<int>(reply.size());
        }
    } else {
        call.result = LIBUSB_ERROR_PIPE;
    }
    return recordCall(call);
}

int libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::ClearHalt, handleReader(dev_handle));
    call.endpoint = endpoint;
    if (auto injected = enter(lock, call.reader, Fn::ClearHalt)) {
        call.result = *injected;
        return recordCall(call);
    }
    if (!dev_handle->device->onBus)
        call.result = LIBUSB_ERROR_NO_DEVICE;
    else if (!hasEndpoint(dev_handle->device->reader->profile, endpoint))
        call.result = LIBUSB_ERROR_NOT_FOUND;
    return recordCall(call);
}

int libusb_reset_device(libusb_device_handle* dev_handle) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::ResetDevice, handleReader(dev_handle));
    if (auto injected = enter(lock, call.reader, Fn::ResetDevice)) {
        call.result = *injected;
        return recordCall(call);
    }
    // A reset only reports whether the device is still on the bus; it leaves the reader's queue as
    // it is.
    if (!dev_handle->device->onBus) call.result = LIBUSB_ERROR_NO_DEVICE;
    return recordCall(call);
}

int libusb_hotplug_register_callback(libusb_context*, int events, int flags, int vendor_id, int product_id,
                                     int dev_class, libusb_hotplug_callback_fn cb_fn, void* user_data,
                                     libusb_hotplug_callback_handle* callback_handle) {
    Lock lock(bus().mutex);
    Call call = makeCall(Fn::HotplugRegister);
    call.value = events;
    call.flags = flags;
    call.vendor = vendor_id;
    call.product = product_id;
    call.deviceClass = dev_class;
    call.userData = user_data;
    if (auto injected = enter(lock, 0, Fn::HotplugRegister)) {
        call.result = *injected;
        return recordCall(call);
    }
    // Events must be non-empty and only arrival and departure bits; `flags` is recorded but not
    // acted on here.
    if (cb_fn == nullptr || events == 0 ||
        (events & ~(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)) != 0) {
        call.result = LIBUSB_ERROR_INVALID_PARAM;
        return recordCall(call);
    }
    Hotplug hotplug;
    // Handles start at 1 and are never reused, since the counter only grows.
    hotplug.handle = ++bus().lastHotplugHandle;
    hotplug.events = events;
    hotplug.vendor = vendor_id;
    hotplug.product = product_id;
    hotplug.deviceClass = dev_class;
    hotplug.callback = cb_fn;
    hotplug.userData = user_data;
    bus().hotplugs.push_back(hotplug);
    ++bus().counts.hotplugRegistrations;
    if (callback_handle != nullptr) *callback_handle = hotplug.handle;
    call.handle = hotplug.handle;
    return recordCall(call);
}

void libusb_hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle callback_handle) {
    Lock lock(bus().mutex);
    enter(lock, 0, Fn::HotplugDeregister);
    auto& hotplugs = bus().hotplugs;
    const auto it = std::find_if(hotplugs.begin(), hotplugs.end(),
                                 [callback_handle](const Hotplug& h) { return h.handle == callback_handle; });
    // An unknown handle changes nothing but is still recorded.
    if (it != hotplugs.end()) {
        hotplugs.erase(it);
        --bus().counts.hotplugRegistrations;
    }
    Call call = makeCall(Fn::HotplugDeregister);
    call.handle = callback_handle;
    recordCall(call);
}

} // extern "C"
