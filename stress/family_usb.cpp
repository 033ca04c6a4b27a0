// libvkusb over the simulated bus: three readers, two of them on a bus that
// behaves like a real one (an idle read waits out its time-out, an answer
// longer than a read stays waiting in packets), that answer every request with
// an answer derived from it, now and then longer than the read's buffer, late,
// lost, twice or with surplus bytes behind it. Every thread scans, opens, sets up, transfers on,
// closes and reopens any of them with the handle it last saw, while readers
// are pulled out and plugged in again, the library's watch thread passes over
// the bus every few milliseconds and its connect and disconnect handlers call
// the library. Every answer a transfer hands over as a success must be its own
// request's, where the library can promise it. The library is loaded for the
// run and unloaded at its end: the bus must then hold nothing the library took
// from it.
#include "families.h"
#include "owed_answers.h"

#include <usbsim/usbsim.h>
#include <vkusb_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace vkstress {
namespace {

using vkusbtest::VkUsbApi;

constexpr int kReaders = 3;
constexpr std::uint32_t kFirstId = 0x5101;
constexpr char kSimLibrary[] = "libvkusb_sim.so";
// VKUSB_OpenDevice for a reader the last scan did not find.
constexpr int kNotScanned = -1140;
constexpr int kTimedOut = -1130;
// The time-outs ("TIMEOUT", ms) the run sets on a reader it opens. A reader
// the watcher brings back under its handle has the library's own, 1000 ms,
// until the run sets one again. A late or lost answer holds the read waiting
// for it that long; its request's OUT transfer and the reads that drop what
// waits before it add to it.
constexpr int kSetTimeoutMs = 100;
constexpr int kLongestTimeoutMs = 1000;
constexpr Millis kTransferLimit{2 * kLongestTimeoutMs + 100};
// libvkusb holds its list mutex for the whole of every call on a reader
// (transfers included) and of every scan, close and watcher pass, and its
// handlers run under the handler mutex that adding and removing handlers
// take: every call waits behind any other on one lane, each as long as a
// transfer at worst.
constexpr Lane kLibraryLane = 1;
constexpr Millis kCallLimit = kTransferLimit;
// One bulk packet of the readers: a read of kReceiveSize bytes takes whole
// packets, so on a real bus the rest of a longer answer waits for the next read.
constexpr std::size_t kReceiveSize = 64;
constexpr std::size_t kLongestRequest = 32;
// Now and then a request whose answer is longer than the read's buffer.
constexpr double kLongRequestChance = 0.1;
constexpr std::size_t kLongestLongRequest = 100;
// The answers and surplus transfers of a reader kept for a success that may be
// another request's answer: some seconds of them, far longer than any answer
// waits (a late one comes as the read waiting for it gives up).
constexpr std::size_t kOwedKept = 2048;

// What a reader does with an answer, by weight: nothing, or one of the bus's faults.
constexpr std::array<usbsim::ReplyFault, 5> kFaultChoice = {
    usbsim::ReplyFault::None, usbsim::ReplyFault::Late, usbsim::ReplyFault::Lost, usbsim::ReplyFault::Twice,
    usbsim::ReplyFault::Surplus};
constexpr std::array<int, 5> kFaultWeights = {88, 3, 3, 3, 3};

// The reader's answer to a request: its length, then its bytes backwards and
// inverted. As unique as the request, and never the request itself.
Bytes answerTo(const Bytes& request) {
    Bytes answer{static_cast<std::uint8_t>(request.size())};
    for (auto it = request.rbegin(); it != request.rend(); ++it)
        answer.push_back(static_cast<std::uint8_t>(~*it));
    return answer;
}

// What the oracle knows of the exchanges on one reader: a Transceive, or a
// pair (a Transmit through the Receive after it). The bytes carry no mark of
// their request (vkusb.h: "An answer that comes only after the next request
// went out cannot be told from that request's answer"), so an answer is
// promised to be its request's own only
// - when no other exchange on the reader ran beside it, for a pair's
//   Receive, and no pair, for a Transceive (a Transceive holds the reader
//   from its request through its answer; between a pair's two calls any
//   other request may go out and either may take the other's answer);
// - and when no earlier answer may still be on its way (one that comes after
//   the next request went out is that request's answer as far as anything
//   can tell).
// Otherwise a success must still be one transfer the reader sent: the answer
// to one of its requests, or surplus bytes behind one.
class ExchangeBook {
  public:
    struct Ticket {
        bool pair = false;
        std::uint64_t begun = 0; // exchanges (a pair) or pairs (a Transceive) begun so far
        bool alone = false;
        bool settled = false;
    };
    enum class Promise { Own, Beside, Unsettled };

    Ticket begin(bool pair) {
        std::lock_guard lock(mutex_);
        Ticket ticket;
        ticket.pair = pair;
        ticket.alone = pair ? running_ == 0 : pairsRunning_ == 0;
        ticket.settled = Clock::now() >= unsettledUntil_;
        ++running_;
        ++begun_;
        if (pair) {
            ++pairsRunning_;
            ++pairsBegun_;
        }
        ticket.begun = pair ? begun_ : pairsBegun_;
        return ticket;
    }

    // `answerAstray`: the exchange's request went out and no read waited for
    // its answer, which may still come.
    Promise end(const Ticket& ticket, bool answerAstray) {
        std::lock_guard lock(mutex_);
        --running_;
        if (ticket.pair) --pairsRunning_;
        if (answerAstray)
            unsettledUntil_ = std::max(unsettledUntil_, Clock::now() + Millis(kLongestTimeoutMs));
        if (!ticket.alone || (ticket.pair ? begun_ : pairsBegun_) != ticket.begun) return Promise::Beside;
        return ticket.settled ? Promise::Own : Promise::Unsettled;
    }

  private:
    std::mutex mutex_; // guards the members below; taken alone
    int running_ = 0;
    int pairsRunning_ = 0;
    std::uint64_t begun_ = 0;
    std::uint64_t pairsBegun_ = 0;
    Clock::time_point unsettledUntil_{};
};

// A transfer's failure that says its request never went out: a handle the
// library does not know or has not open, an unknown interface, a set-up
// (claim, descriptors) that failed.
bool neverSent(int result) {
    constexpr int kCodes[] = {-1108, -1121, -1122, -1123, -1132, -1144, -1145, -1166, -1167};
    return std::find(std::begin(kCodes), std::end(kCodes), result) != std::end(kCodes);
}

// A failure after the request went out that leaves its answer astray: the
// reader may still send it. Not after a time-out (the read waited it out: a
// late answer comes as it gives up, and the next request drops it) nor once
// the reader was pulled out (it forgot what it had to send).
bool answerAstray(int result) {
    constexpr int kGone = -1137;
    return result < 0 && result != kTimedOut && result != kGone;
}

struct Reader {
    std::uint32_t id = 0;
    std::string resource; // "USB reader <id>"
    std::atomic<int> handle{0};
    // Held by the thread that pulls the reader out or plugs it in; guards
    // `simId` and `plugged`. Taken before the simulated bus's own lock, never
    // under another lock of the program.
    std::mutex bus;
    int simId = 0;
    bool plugged = true;
    ExchangeBook exchanges;
    OwedLog owed{kOwedKept}; // what it sent lately, one read's worth of a transfer a piece
};

usbsim::ReaderProfile profile(std::uint32_t id, usbsim::BusTiming timing) {
    usbsim::ReaderProfile p;
    p.vendor = VKUSB_VENDOR_ID;
    p.product = 2;
    p.timing = timing;
    p.maxPacketSize = kReceiveSize;
    char text[16];
    std::snprintf(text, sizeof text, "%X", id);
    p.strings = {{1, text}, {3, "KRN-SIM"}, {5, "ID KRN.SIM200-U"}, {6, "NUBO RCI2"}, {10, "TN-4711"}};
    return p;
}

class UsbStress;
UsbStress* g_stress = nullptr; // the run's, for the handlers (which get no context)

class UsbStress {
  public:
    UsbStress(Run& run, VkUsbApi& api) : run_(run), book_(run, true), api_(api) {
        for (int i = 0; i < kReaders; ++i) {
            Reader& r = readers_[static_cast<std::size_t>(i)];
            r.id = kFirstId + static_cast<std::uint32_t>(i);
            char text[32];
            std::snprintf(text, sizeof text, "USB reader %X", r.id);
            r.resource = text;
            r.simId =
                usbsim::plug(profile(r.id, i == 0 ? usbsim::BusTiming::Immediate : usbsim::BusTiming::Real));
            usbsim::setHandler(r.simId, [&r](const Bytes& out) {
                usbsim::Reply answer = reply(out);
                if (answer.fault != usbsim::ReplyFault::Lost)
                    owe(r, answer.data, answer.fault == usbsim::ReplyFault::Twice ? 2 : 1);
                if (!answer.surplus.empty()) owe(r, answer.surplus, 1);
                return answer;
            });
        }
        // The watch thread passes over the bus every 20 ms while the threads work.
        para(-1, "HOTPLUG-UPDATERATE", "20000");
        para(-1, "HOTPLUG-SUSPEND", "0");
        g_stress = this;
    }
    ~UsbStress() { g_stress = nullptr; }

    // A transfer longer than a read's buffer is read a buffer at a time (the
    // rest waits on a real bus), so each buffer's worth is a piece of its own.
    static void owe(Reader& r, const Bytes& transfer, int times) {
        for (std::size_t at = 0; at < transfer.size(); at += kReceiveSize) {
            const std::size_t end = std::min(transfer.size(), at + kReceiveSize);
            r.owed.add(Bytes(transfer.begin() + static_cast<std::ptrdiff_t>(at),
                             transfer.begin() + static_cast<std::ptrdiff_t>(end)),
                       times);
        }
    }

    void work(Worker& w) {
        while (w.next()) {
            Reader& r = readers_[static_cast<std::size_t>(w.uniform(0, kReaders - 1))];
            // Mostly, what an application does first without a handle: open the reader.
            if (r.handle.load() == 0 && w.chance(0.8)) {
                if (!plugged(r))
                    plug(w, r);
                else
                    open(w, r);
                continue;
            }
            enum {
                Transceive,
                TransmitReceive,
                Open,
                Close,
                Scan,
                ScanAndOpen,
                DeviceHandle,
                DeviceId,
                SetPara,
                Present,
                List,
                ScanList,
                ClearScanList,
                Plug,
                Handler
            };
            static constexpr std::array<int, 15> kWeights = {25, 8, 10, 6, 6, 3, 6, 5, 4, 3, 3, 3, 1, 2, 2};
            switch (w.pick(kWeights)) {
            case Transceive: transceive(w, r); break;
            case TransmitReceive: transmitReceive(w, r); break;
            case Open: open(w, r); break;
            case Close: close(w, r, r.handle.load()); break;
            case Scan: call(w, "VKUSB_Scan", 0, [&] { return api_.Scan(VKUSB_SCAN_ALL, nullptr); }); break;
            case ScanAndOpen: scanAndOpen(w); break;
            case DeviceHandle: deviceHandle(w, r); break;
            case DeviceId: deviceId(w, r); break;
            case SetPara: setPara(w, r); break;
            case Present: present(w, r); break;
            case List: list(w); break;
            case ScanList: scanList(w); break;
            case ClearScanList:
                call(w, "VKUSB_ClearScanList", 0, [&] { return api_.ClearScanList(); });
                break;
            case Plug: plug(w, r); break;
            case Handler: handler(w); break;
            }
        }
    }

    // Removes the handlers, closes every device still open; the list must then be empty.
    void finish(Worker& w) {
        for (bool connect : {true, false}) {
            _VKUSB_EVENT_INIT r = record(connect);
            call(w, "VKUSB_DelEventHandler", 0, [&] { return api_.DelEventHandler(0, &r); });
        }
        para(-1, "HOTPLUG-SUSPEND", "1");
        for (int h = listFirst(w); h > 0; h = listFirst(w)) {
            if (call(w, "VKUSB_CloseDevice", h, [&] { return api_.CloseDevice(h); }) != 0) {
                run_.broken("VKUSB_CloseDevice(" + hex(h) + ") failed for a device the list names");
                break;
            }
        }
        call(w, "VKUSB_ClearScanList", 0, [&] { return api_.ClearScanList(); });
        countStruck();
    }

    static void onConnect(int handle, std::uint32_t id) { g_stress->event("connect", handle, id); }
    static void onDisconnect(int handle, std::uint32_t id) { g_stress->event("disconnect", handle, id); }

  private:
    // One library call from a worker.
    template <typename Body> int call(Worker& w, const char* name, int handle, Body&& body) {
        return w.callOn(kLibraryLane, name, handle, kCallLimit, std::forward<Body>(body));
    }

    int para(int handle, const char* key, const char* value) {
        return api_.SetDevicePara(handle, const_cast<char*>(key), const_cast<char*>(value));
    }

    // The reader's side of a request, on the thread whose OUT transfer brings
    // it: the answer, and now and then one of the bus's faults drawn from that
    // thread's sequence. A reader that sends an answer twice, or bytes behind
    // it, after a read that took the whole answer is not caught (vkusb.h):
    // those two are drawn only for answers that fill the read's buffer, where
    // the library looks for what follows.
    static usbsim::Reply reply(const Bytes& request) {
        usbsim::Reply reply(answerTo(request));
        if (Worker* w = Run::current()) {
            reply.fault = kFaultChoice[w->pick(kFaultWeights)];
            const bool fills = reply.data.size() >= kReceiveSize;
            if (!fills &&
                (reply.fault == usbsim::ReplyFault::Twice || reply.fault == usbsim::ReplyFault::Surplus))
                reply.fault = usbsim::ReplyFault::None;
            if (reply.fault == usbsim::ReplyFault::Surplus)
                reply.surplus = w->bytes(static_cast<std::size_t>(w->uniform(1, 8)));
        }
        return reply;
    }

    // The faults that struck on the bus since the last look.
    void countStruck() {
        for (const usbsim::Struck& s : usbsim::takeStruck())
            run_.countFault(usbsim::faultName(s.fault));
    }

    // On the watch thread: what an application asks when a reader comes or goes.
    void event(const char* what, int handle, std::uint32_t id) {
        if (handle != 0)
            run_.call("VKUSB_IsDevicePresent", handle, kLibraryLane, kCallLimit,
                      [&] { return api_.IsDevicePresent(handle); });
        if (id != 0)
            run_.call("VKUSB_GetDeviceHnd", 0, kLibraryLane, kCallLimit,
                      [&] { return api_.GetDeviceHnd(id); });
        if (handle < 0)
            run_.broken(std::string("the ") + what + " handler was called with handle " + hex(handle));
    }

    // A request no other of the run carries: the tag, then random bytes.
    static Bytes request(Worker& w) {
        Bytes tx = w.run().uniqueTag();
        const std::size_t longest = w.chance(kLongRequestChance) ? kLongestLongRequest : kLongestRequest;
        const Bytes rest = w.bytes(static_cast<std::size_t>(w.uniform(1, static_cast<int>(longest) - 5)));
        tx.insert(tx.end(), rest.begin(), rest.end());
        return tx;
    }

    // A success of `callName` on reader `r`, which answered `tx` with `n`
    // bytes in `rx`.
    void judge(const char* callName, Reader& r, int h, const Bytes& tx, const std::uint8_t* rx, int n,
               ExchangeBook::Promise promise) {
        if (n > static_cast<int>(kReceiveSize)) {
            run_.broken(std::string(callName) + "(" + hex(h) + ") returned " + std::to_string(n) +
                        " for a buffer of " + std::to_string(kReceiveSize));
            return;
        }
        // An answer longer than the buffer: a read that filled it holds the
        // answer's first bytes, and the rest waits on a real bus.
        Bytes own = answerTo(tx);
        if (own.size() > kReceiveSize) own.resize(kReceiveSize);
        const char* reason =
            promise == ExchangeBook::Promise::Beside      ? "beside another exchange on its reader"
            : promise == ExchangeBook::Promise::Unsettled ? "while an earlier answer could still come"
                                                          : nullptr;
        const bool mine = static_cast<std::size_t>(n) == own.size() && std::equal(own.begin(), own.end(), rx);
        if (reason == nullptr || mine) {
            run_.expectAnswer(callName, h, rx, n, own);
        } else if (r.owed.holds(rx, static_cast<std::size_t>(n), Reading::OnePiece)) {
            run_.countMatchedElsewhere(reason);
        } else {
            run_.expectAnswer(std::string(callName) + " (" + reason + ", but no transfer " + r.resource +
                                  " sent)",
                              h, rx, n, own);
        }
    }

    void transceive(Worker& w, Reader& r) {
        const int h = r.handle.load();
        Bytes tx = request(w);
        std::uint8_t rx[kReceiveSize];
        char iface[] = VKUSB_INTERFACE_NUBO_RCI2;
        const ExchangeBook::Ticket ticket = r.exchanges.begin(false);
        const int n = call(w, "VKUSB_Transceive", h, [&] {
            return api_.Transceive(h, iface, 0, tx.data(), static_cast<int>(tx.size()), rx, sizeof rx);
        });
        const ExchangeBook::Promise promise = r.exchanges.end(ticket, !neverSent(n) && answerAstray(n));
        countStruck();
        if (n >= 0) judge("VKUSB_Transceive", r, h, tx, rx, n, promise);
    }

    void transmitReceive(Worker& w, Reader& r) {
        const int h = r.handle.load();
        Bytes tx = request(w);
        char iface[] = VKUSB_INTERFACE_NUBO_RCI2;
        const ExchangeBook::Ticket ticket = r.exchanges.begin(true);
        const int sent = call(w, "VKUSB_Transmit", h, [&] {
            return api_.Transmit(h, iface, tx.data(), static_cast<int>(tx.size()));
        });
        std::uint8_t rx[kReceiveSize];
        int n = sent;
        if (sent == 0) n = call(w, "VKUSB_Receive", h, [&] { return api_.Receive(h, iface, rx, sizeof rx); });
        const bool astray = sent == 0 ? answerAstray(n) : !neverSent(sent) && answerAstray(sent);
        const ExchangeBook::Promise promise = r.exchanges.end(ticket, astray);
        countStruck();
        if (sent == 0 && n >= 0) judge("VKUSB_Receive", r, h, tx, rx, n, promise);
    }

    void opened(Worker& w, Reader& r, const char* call, int h, HandleBook::Stamp before) {
        book_.handedOut(call, h, r.resource, before, false);
        r.handle.store(h);
        const std::string timeout = std::to_string(w.uniform(10, kSetTimeoutMs));
        this->call(w, "VKUSB_SetDevicePara", h, [&] { return para(h, "TIMEOUT", timeout.c_str()); });
    }

    void open(Worker& w, Reader& r) {
        const HandleBook::Stamp before = book_.stamp();
        int h = call(w, "VKUSB_OpenDevice", 0, [&] { return api_.OpenDevice(r.id); });
        if (h == kNotScanned) {
            // What an application does: scan, then open.
            call(w, "VKUSB_Scan", 0, [&] { return api_.Scan(VKUSB_SCAN_ALL, nullptr); });
            h = call(w, "VKUSB_OpenDevice", 0, [&] { return api_.OpenDevice(r.id); });
        }
        if (h > 0) opened(w, r, "VKUSB_OpenDevice", h, before);
    }

    void scanAndOpen(Worker& w) {
        if (call(w, "VKUSB_ScanAndOpen", 0, [&] { return api_.ScanAndOpen(VKUSB_SCAN_ALL, nullptr); }) < 0)
            return;
        for (Reader& r : readers_)
            deviceHandle(w, r);
    }

    void close(Worker& w, Reader& r, int h) {
        if (call(w, "VKUSB_CloseDevice", h, [&] { return api_.CloseDevice(h); }) == 0) {
            book_.closed(h);
            r.handle.compare_exchange_strong(h, 0);
        }
    }

    void deviceHandle(Worker& w, Reader& r) {
        const HandleBook::Stamp before = book_.stamp();
        const int h = call(w, "VKUSB_GetDeviceHnd", 0, [&] { return api_.GetDeviceHnd(r.id); });
        if (h > 0) {
            book_.handedOut("VKUSB_GetDeviceHnd", h, r.resource, before, false);
            r.handle.store(h);
        }
    }

    // A handle answers for the reader it was handed out for.
    void deviceId(Worker& w, Reader& r) {
        const int h = r.handle.load();
        if (h <= 0) return; // 0 names the first open device
        char value[256] = {};
        char key[] = "DEVICE-ID";
        if (call(w, "VKUSB_GetDevicePara", h, [&] { return api_.GetDevicePara(h, key, value); }) != 0) return;
        if (std::strtoul(value, nullptr, 16) != r.id)
            run_.broken("VKUSB_GetDevicePara(" + hex(h) + ", \"DEVICE-ID\") gave " + value +
                        " for a handle of " + r.resource);
    }

    void setPara(Worker& w, Reader& r) {
        const int h = r.handle.load();
        const std::string timeout = std::to_string(w.uniform(10, kSetTimeoutMs));
        if (w.chance(0.5)) {
            call(w, "VKUSB_SetDevicePara", h, [&] { return para(h, "TIMEOUT", timeout.c_str()); });
        } else {
            char value[256] = {};
            char key[] = "TYPENUMBER";
            call(w, "VKUSB_GetDevicePara", h, [&] { return api_.GetDevicePara(h, key, value); });
        }
    }

    void present(Worker& w, Reader& r) {
        const int h = r.handle.load();
        call(w, "VKUSB_IsDevicePresent", h, [&] { return api_.IsDevicePresent(h); });
    }

    int listFirst(Worker& w) {
        return call(w, "VKUSB_GetDeviceList", 0, [&] { return api_.GetDeviceList(0); });
    }

    void list(Worker& w) {
        int h = 0;
        for (int i = 0; i <= 2 * kReaders; ++i) {
            h = call(w, "VKUSB_GetDeviceList", h, [&] { return api_.GetDeviceList(h); });
            if (h <= 0) return;
        }
        run_.broken("VKUSB_GetDeviceList walked more than " + std::to_string(2 * kReaders) + " handles for " +
                    std::to_string(kReaders) + " readers");
    }

    void scanList(Worker& w) {
        const int size = call(w, "VKUSB_GetScanListSize", 0, [&] { return api_.GetScanListSize(); });
        if (size < 0) return;
        const int index = w.uniform(0, size);
        char value[256] = {};
        char key[] = "DEVICEHND";
        call(w, "VKUSB_GetScanListPara", index, [&] { return api_.GetScanListPara(index, key, value); });
    }

    static bool plugged(Reader& r) {
        std::lock_guard lock(r.bus);
        return r.plugged;
    }

    // A reader pulled out, or plugged in again (as a new device on the bus).
    void plug(Worker& w, Reader& r) {
        // The bus records every libusb call: keep the record short through a long run.
        usbsim::clearCalls();
        std::lock_guard lock(r.bus);
        if (!r.plugged) {
            usbsim::replug(r.simId);
            r.plugged = true;
        } else if (w.chance(0.5)) {
            usbsim::unplug(r.simId);
            r.plugged = false;
        } else {
            usbsim::replug(r.simId);
        }
    }

    static _VKUSB_EVENT_INIT record(bool connect) {
        _VKUSB_EVENT_INIT r{};
        r.eventId = connect ? VKUSB_EVENT_CONNECT : VKUSB_EVENT_DISCONNECT;
        r.flag = VKUSB_EVENT_FLAG;
        r.callback = connect ? &UsbStress::onConnect : &UsbStress::onDisconnect;
        return r;
    }

    void handler(Worker& w) {
        _VKUSB_EVENT_INIT r = record(w.chance(0.5));
        if (w.chance(0.6))
            call(w, "VKUSB_AddEventHandler", 0, [&] { return api_.AddEventHandler(0, &r); });
        else
            call(w, "VKUSB_DelEventHandler", 0, [&] { return api_.DelEventHandler(0, &r); });
    }

    Run& run_;
    HandleBook book_;
    VkUsbApi& api_;
    std::array<Reader, kReaders> readers_;
};

// What the library must have given back to the bus once unloaded.
void expectBusReleased(Run& run) {
    const usbsim::Counters c = usbsim::counters();
    const std::pair<const char*, int> held[] = {{"open device handles", c.liveHandles},
                                                {"claimed interfaces", c.claims},
                                                {"configuration descriptors", c.configDescriptors},
                                                {"device lists", c.deviceLists},
                                                {"device references", c.extraReferences},
                                                {"hot-plug registrations", c.hotplugRegistrations},
                                                {"libusb starts without an end", c.inits - c.exits}};
    for (const auto& [what, count] : held) {
        if (count != 0)
            run.broken("after unloading libvkusb the bus still holds " + std::to_string(count) + " " + what);
    }
}

} // namespace

void runUsb(Run& run) {
    usbsim::reset();
    VkUsbApi api;
    if (const std::string error = vkusbtest::loadApi(kSimLibrary, api); !error.empty()) {
        run.broken(std::string("cannot load ") + kSimLibrary + ": " + error);
        return;
    }
    run.setCodeText(api.GetErrorText);
    {
        auto stress = std::make_unique<UsbStress>(run, api);
        drive(run, *stress);
    }
    if (const std::string error = vkusbtest::unloadApi(kSimLibrary, api); !error.empty())
        run.broken("unloading libvkusb: " + error);
    expectBusReleased(run);
    usbsim::reset();
}

} // namespace vkstress
