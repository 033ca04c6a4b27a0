// libvktcl: two transponders on each of two readers of libvkkrn (one on a TCP
// port, one on a serial port) in front of simulated T=CL cards. A thread
// claims a transponder for each exchange it makes and the response it fetches
// after it: APDUs on its own thread and on the library's worker (whose callback
// fetches the response, and may delete its transponder or start the next APDU),
// pings, deselects. Threads that find a transponder claimed ping or deselect it
// under its owner, or now and then delete it or its reader. The cards hold
// answer blocks back, lose answers, ask for waiting time and drop the
// connection, as each APDU drew (tcl_apdus.h).
//
// Promises checked: every response fetched after an APDU that reported 0 is that
// APDU's own, byte for byte; an APDU reports 0 only once its card's whole answer
// is out; every asynchronous start that returned 0 calls back exactly once, and
// no other.
#include "families.h"
#include "sim_parts.h"
#include "tcl_apdus.h"

#include <krnsim/reader_model.h>
#include <krnsim/tcl_card.h>
#include <vkcom/vizer.h>
#include <vkkrn.h>
#include <vktcl.h>
#include <vktcp.h>

#include <condition_variable>
#include <deque>
#include <memory>

namespace vkstress {
namespace {

constexpr int kReaders = 2;
// The reader library's own codes, for the calls the family makes to it.
const CodeBook kReaderCodes = codeBook(Family::Krn);
constexpr int kPerReader = 2;
constexpr int kTransponders = kReaders * kPerReader;
// The reply time-out of the ports ("Timeout", ms), drawn per port from this
// range and set before the port has a reader. A waiting-time request raises it
// to 300 ms for the exchange (the library's least raised time-out).
constexpr int kShortestTimeoutMs = 100;
constexpr int kLongestTimeoutMs = 180;
constexpr int kRaisedTimeoutMs = 300;
// One exchange: up to 2 request blocks (the readers take 256 bytes), each with
// up to 5 answers (a waiting-time request and 4 response blocks), each read
// waiting up to the raised time-out, and as many again read and dropped after a
// late one; before it, what a cancelled exchange left on the line. An
// exchange also waits for the reader's turn behind one of the reader's other
// transponder, which may run on the library's worker, where no call counts it.
constexpr Millis kExchangeLimit{2 * (2 * 2 * 5 + 5) * kRaisedTimeoutMs};
constexpr Millis kCallLimit{1000};
// A TCP disconnection waits up to half a second for the connection's end.
constexpr Millis kDisconnectLimit{1500};
// Room for any response: a longer one than its own is a broken promise too.
constexpr std::size_t kResponseRoom = 4096;
// The reader library's code for a reader handle it does not know.
constexpr int kNoSuchReader = -4023;
// A reader whose exchanges failed this often in a row gets a new line.
constexpr int kFailuresBeforeReconnect = 3;

class TclStress;

struct TclReader {
    int index = 0;
    bool tcp = true;
    std::string resource;
    // The card answers on the simulator's thread: it goes after the simulator.
    std::unique_ptr<krnsim::TclCard> card;
    krnsim::Simulator sim;
    int tcpPort = 0;
    int comNumber = 0;
    std::string link;
    std::atomic<int> port{0};
    std::atomic<int> reader{0};
    std::atomic<int> timeoutMs{kLongestTimeoutMs};
    std::atomic<bool> lineDown{false}; // the card dropped the connection
    std::atomic<int> failures{0};      // exchanges that failed in a row
    // Held by the thread that deletes the reader, closes its port, opens it
    // again and makes a new reader; guards `pty`. First in the program's lock
    // order: the calls it makes meanwhile take the handle book's and the run's locks.
    std::mutex lifecycle;
    krnsim::ConnectionId pty = 0;

    // Exchanges of the reader's transponders take turns.
    Lane lane() const { return reinterpret_cast<Lane>(this); }
};

struct Transponder {
    std::size_t reader = 0; // index of its reader slot
    std::string resource;
    std::atomic<int> handle{0};
    std::atomic<int> readerHandle{0}; // the reader it was opened on
    // Claimed by the thread (or the APDU callback) that exchanges on it and
    // fetches the response.
    std::atomic<bool> busy{false};
    // Calls of other threads that take its response away (pings, deselects,
    // deletions): counted when they begin and when they end, and those under
    // way. A response is safe from them while neither changes nor is above 0.
    std::atomic<unsigned> intrusions{0};
    std::atomic<int> intruding{0};
    // Deletions of its handle by a thread that does not hold it, begun.
    std::atomic<unsigned> deletions{0};
    bool intrudedSince(unsigned count) const { return intrusions.load() != count || intruding.load() > 0; }
    template <typename Call> void intrude(Call&& call) {
        intruding.fetch_add(1);
        intrusions.fetch_add(1);
        call();
        intrusions.fetch_add(1);
        intruding.fetch_sub(1);
    }
    // The claim holder's own: the last APDU whose response was fetched whole,
    // and the intrusions then.
    Bytes lastApdu;
    unsigned lastIntrusions = 0;
    bool lastValid = false;
};

// One asynchronous start: what its callback does, and how often it came.
struct Pending {
    enum Action : int { Nothing, Delete, Chain };
    TclStress* owner = nullptr;
    Transponder* slot = nullptr;
    TclReader* reader = nullptr;
    int handle = 0;
    Bytes apdu;
    unsigned intrusions = 0; // the slot's when it started
    unsigned deletions = 0;  // the slot's when it started
    Action action = Nothing;
    bool chained = false;          // started from a callback
    std::atomic<int> started{-1};  // -1 not yet known, else 0 or 1: VKTCL_Apdu returned 0
    std::atomic<int> callbacks{0}; // callbacks that came
    std::atomic<int> returned{0};  // callbacks that are done with this record
};

class TclStress {
  public:
    explicit TclStress(Run& run) : run_(run), book_(run), apdus_(run) {
        std::string key = "PORTPREFIX";
        std::string prefix = dir_.prefix();
        VIZER_SetPortPara(0, key.data(), prefix.data());
        for (int i = 0; i < kReaders; ++i) {
            TclReader& r = readers_[static_cast<std::size_t>(i)];
            r.index = i;
            r.tcp = i == 0;
            r.resource = "reader " + std::to_string(i);
            r.card = std::make_unique<krnsim::TclCard>(r.sim.reader());
            r.card->install();
            apdus_.attach(
                *r.card, i, [&r] { return r.timeoutMs.load(); }, [&r] { r.lineDown.store(true); });
            // Buffers of 256 bytes each way: longer APDUs are chained both ways.
            krnsim::Bytes info = krnsim::ReaderModel::defaultReaderInfo();
            info[7] = 0x01;
            info[8] = 0x00;
            info[9] = 0x01;
            info[10] = 0x00;
            r.sim.reader().setReaderInfo(0, info);
            if (r.tcp) {
                r.tcpPort = r.sim.listenTcp().port;
            } else {
                r.comNumber = i + 1;
                r.link = dir_.link(r.comNumber);
                r.pty = r.sim.openPty(r.link).connection;
            }
        }
        for (int i = 0; i < kTransponders; ++i) {
            Transponder& t = transponders_[static_cast<std::size_t>(i)];
            t.reader = static_cast<std::size_t>(i % kReaders);
            t.resource = "transponder " + std::to_string(i);
        }
    }

    void start(Worker& w) {
        for (TclReader& r : readers_)
            reconnect(w, r);
        for (Transponder& t : transponders_)
            newTransponder(w, t);
    }

    void work(Worker& w) {
        while (w.next()) {
            Transponder* t = claim(w);
            // Mostly, a thread that finds every transponder held waits a little
            // for one.
            if (t == nullptr && w.chance(0.8)) {
                std::unique_lock lock(claimMutex_);
                claimFreed_.wait_for(lock, Millis(100), [&] { return (t = claim(w)) != nullptr; });
            }
            if (t == nullptr)
                intrude(w, transponders_[static_cast<std::size_t>(w.uniform(0, kTransponders - 1))]);
            else if (owned(w, *t))
                release(*t);
        }
    }

    // Deletes every transponder (cancelling the APDUs under way), every reader
    // and port; then every start that returned 0 must have called back once.
    void finish(Worker& w) {
        closing_.store(true);
        for (int h = VKTCL_GetTransponderList(0); h > 0; h = VKTCL_GetTransponderList(0)) {
            if (w.call("VKTCL_DeleteTransponder", h, kExchangeLimit,
                       [&] { return VKTCL_DeleteTransponder(h); }) != 0) {
                run_.broken("VKTCL_DeleteTransponder(" + hex(h) +
                            ") failed for a transponder the list names");
                break;
            }
        }
        for (TclReader& r : readers_) {
            deleteReader(w, r, r.reader.exchange(0));
            closePort(w, r, r.port.exchange(0));
        }
        const auto deadline = Clock::now() + kExchangeLimit + run_.options().margin;
        while (!allCalledBack() && Clock::now() < deadline)
            std::this_thread::sleep_for(Millis(10));
        std::lock_guard lock(pendingMutex_);
        for (const Pending& p : pending_) {
            const int calls = p.callbacks.load();
            if (p.started.load() == 1 && calls != 1)
                run_.broken("the asynchronous APDU on " + hex(p.handle) +
                            " whose start returned 0 called back " + std::to_string(calls) + " times");
            if (p.started.load() == 0 && calls != 0)
                run_.broken("the asynchronous APDU on " + hex(p.handle) + " whose start failed called back " +
                            std::to_string(calls) + " times");
        }
    }

    static void onApdu(void* any, int handle, int result, int length) {
        auto& p = *static_cast<Pending*>(any);
        p.owner->calledBack(p, handle, result, length);
        p.returned.fetch_add(1);
    }

  private:
    TclReader& readerOf(const Transponder& t) { return readers_[t.reader]; }

    // A transponder no one else holds, claimed; null when every one is held.
    Transponder* claim(Worker& w) {
        const int first = w.uniform(0, kTransponders - 1);
        for (int i = 0; i < kTransponders; ++i) {
            Transponder& t = transponders_[static_cast<std::size_t>((first + i) % kTransponders)];
            if (!t.busy.exchange(true)) return &t;
        }
        return nullptr;
    }

    void release(Transponder& t) {
        t.busy.store(false);
        { std::lock_guard lock(claimMutex_); }
        claimFreed_.notify_all();
    }

    // One operation on a claimed transponder; false when its claim went on to
    // an APDU's callback.
    bool owned(Worker& w, Transponder& t) {
        TclReader& r = readerOf(t);
        const int h = t.handle.load();
        // What an application does with a transponder it has not, or whose
        // reader is gone or has a new line: open one (mostly).
        const bool stale = lineLost(r) || r.reader.load() != t.readerHandle.load();
        if (h == 0 || (stale && w.chance(0.8))) {
            newTransponder(w, t);
            return true;
        }
        enum {
            Apdu,
            AsyncApdu,
            Ping,
            Deselect,
            Response,
            New,
            Delete,
            Reconnect,
            DeleteReader,
            Drop,
            List,
            LastError
        };
        static constexpr std::array<int, 12> kWeights = {34, 30, 8, 2, 3, 2, 2, 1, 1, 1, 2, 1};
        switch (w.pick(kWeights)) {
        case Apdu: apdu(w, t, h); break;
        case AsyncApdu: return !asyncApdu(w, t, h);
        case Ping:
            t.lastValid = false;
            ping(w, t, h);
            break;
        case Deselect:
            t.lastValid = false;
            deselect(w, t, h);
            break;
        case Response: responseAgain(w, t, h); break;
        case New: newTransponder(w, t); break;
        case Delete: deleteTransponder(w, t, h); break;
        case Reconnect: reconnect(w, r); break;
        case DeleteReader: deleteReader(w, r, r.reader.load()); break;
        case Drop: queueDrop(w, r.sim.reader()); break;
        case List: list(w); break;
        case LastError: lastError(w); break;
        }
        return true;
    }

    // One operation on a transponder another thread holds: it takes the
    // owner's response away (the owner then accepts a failed fetch).
    void intrude(Worker& w, Transponder& t) {
        TclReader& r = readerOf(t);
        const int h = t.handle.load();
        enum { Ping, Deselect, Delete, DeleteReader, List, LastError };
        static constexpr std::array<int, 6> kWeights = {20, 2, 4, 1, 5, 2};
        std::size_t what = w.pick(kWeights);
        if (h == 0 && what <= Delete) what = List;
        switch (what) {
        case Ping: t.intrude([&] { ping(w, t, h); }); break;
        case Deselect: t.intrude([&] { deselect(w, t, h); }); break;
        case Delete: deleteUnder(w, t, h); break;
        case DeleteReader: deleteReader(w, r, r.reader.load()); break;
        case List: list(w); break;
        case LastError: lastError(w); break;
        }
    }

    void apdu(Worker& w, Transponder& t, int h) {
        TclReader& r = readerOf(t);
        const Bytes a = apdus_.make(w, r.index, h);
        const unsigned intrusions = t.intrusions.load();
        t.lastValid = false;
        const int rc = w.callOn(r.lane(), "VKTCL_Apdu", h, kExchangeLimit, [&] {
            return VKTCL_Apdu(h, const_cast<unsigned char*>(a.data()), static_cast<int>(a.size()), nullptr);
        });
        apdus_.ended(a, h, rc);
        if (rc != 0) {
            afterFailure(w, t, rc);
            return;
        }
        r.failures.store(0);
        fetch("VKTCL_GetResponseData after VKTCL_Apdu", t, h, a, intrusions);
        apdus_.expectAnswerOut("VKTCL_Apdu", h, *r.card, a);
    }

    // The response of `a`, which reported 0 on `h`: its own, unless a call of
    // another thread took it away meanwhile. On any thread (the claim holder's).
    void fetch(const std::string& name, Transponder& t, int h, const Bytes& a, unsigned intrusions) {
        std::vector<unsigned char> out(kResponseRoom);
        const int n =
            run_.call("VKTCL_GetResponseData", h, static_cast<Lane>(static_cast<unsigned>(h)), kCallLimit,
                      [&] { return VKTCL_GetResponseData(h, out.data(), static_cast<int>(out.size())); });
        if (n >= 0) {
            apdus_.expectResponse(name, h, a, out.data(), n);
            t.lastApdu = a;
            t.lastIntrusions = intrusions;
            t.lastValid = true;
        } else if (!t.intrudedSince(intrusions)) {
            run_.broken(name + "(" + hex(h) + ") gave " + std::to_string(n) +
                        " after the APDU reported 0, with no other call on the transponder meanwhile");
        }
    }

    // The response fetched again: the same as before while nothing took it away.
    void responseAgain(Worker& w, Transponder& t, int h) {
        if (t.lastValid && !t.intrudedSince(t.lastIntrusions)) {
            fetch("VKTCL_GetResponseData once more", t, h, t.lastApdu, t.lastIntrusions);
            return;
        }
        std::vector<unsigned char> out(static_cast<std::size_t>(w.uniform(1, 400)));
        const int n = w.call("VKTCL_GetResponseData", h, kCallLimit, [&] {
            return VKTCL_GetResponseData(h, out.data(), static_cast<int>(out.size()));
        });
        if (n > static_cast<int>(out.size()))
            run_.broken("VKTCL_GetResponseData(" + hex(h) + ") returned " + std::to_string(n) +
                        " for a buffer of " + std::to_string(out.size()));
    }

    // After a failed exchange, what an application does: a new transponder
    // when its reader is gone, or (in newTransponder) a new line when the
    // card dropped the old one or the reader keeps failing.
    void afterFailure(Worker& w, Transponder& t, int rc) {
        TclReader& r = readerOf(t);
        r.failures.fetch_add(1);
        if (rc == kNoSuchReader || lineLost(r)) newTransponder(w, t);
    }

    static bool lineLost(const TclReader& r) {
        return r.reader.load() == 0 || r.lineDown.load() || r.failures.load() >= kFailuresBeforeReconnect;
    }

    // Starts an APDU on the library's worker; true when its claim of `t`
    // went on to the callback.
    bool asyncApdu(Worker& w, Transponder& t, int h) {
        TclReader& r = readerOf(t);
        static constexpr std::array<int, 3> kActions = {70, 10, 20};
        Pending* p = book(t, h, static_cast<Pending::Action>(w.pick(kActions)), false);
        p->apdu = apdus_.make(w, r.index, h);
        t.lastValid = false;
        const int rc =
            start(*p, [&](auto&& body) { return w.call("VKTCL_Apdu (asynchronous)", h, kCallLimit, body); });
        if (rc != 0) {
            afterFailure(w, t, rc);
            return false;
        }
        // Now and then the transponder is deleted under its own APDU.
        if (w.chance(0.1)) {
            deleteUnder(w, t, h);
        }
        return true;
    }

    // Starts `p`'s APDU through `call` (a watched call); its result.
    template <typename Call> int start(Pending& p, Call&& call) {
        _VKTCL_EVENT_INIT e{};
        e.pAny = &p;
        e.uiFlag = VKTCL_CALLBACK4;
        e.callback = reinterpret_cast<void*>(&TclStress::onApdu);
        const int rc = call([&] {
            return VKTCL_Apdu(p.handle, const_cast<unsigned char*>(p.apdu.data()),
                              static_cast<int>(p.apdu.size()), &e);
        });
        p.started.store(rc == 0 ? 1 : 0);
        if (rc != 0) apdus_.ended(p.apdu, p.handle, rc);
        return rc;
    }

    Pending* book(Transponder& t, int h, Pending::Action action, bool chained) {
        std::lock_guard lock(pendingMutex_);
        Pending& p = pending_.emplace_back();
        p.owner = this;
        p.slot = &t;
        p.reader = &readerOf(t);
        p.handle = h;
        p.intrusions = t.intrusions.load();
        p.deletions = t.deletions.load();
        p.action = action;
        p.chained = chained;
        return &p;
    }

    // On the APDU worker, holding the claim of p.slot.
    void calledBack(Pending& p, int handle, int result, int length) {
        const int calls = p.callbacks.fetch_add(1) + 1;
        if (calls > 1)
            run_.broken("the asynchronous APDU on " + hex(p.handle) + " called back again (result " +
                        std::to_string(result) + ")");
        if (handle != p.handle)
            run_.broken("the asynchronous APDU on " + hex(p.handle) + " called back for " + hex(handle));
        run_.expectDocumented("the APDU callback", handle, result);
        if (length < 0)
            run_.broken("the APDU callback of " + hex(handle) + " got a response length of " +
                        std::to_string(length));
        apdus_.ended(p.apdu, p.handle, result);
        Transponder& t = *p.slot;
        if (result == 0 && calls == 1 && !closing_.load())
            fetch("VKTCL_GetResponseData in the APDU callback", t, p.handle, p.apdu, p.intrusions);
        if (result == 0) {
            p.reader->failures.store(0);
            const bool cancelled = t.deletions.load() != p.deletions;
            apdus_.expectAnswerOut("the APDU callback", p.handle, *p.reader->card, p.apdu,
                                   cancelled ? " (its transponder was deleted while it ran)" : "");
        }
        if (closing_.load() || calls > 1) {
            if (calls == 1) release(t);
            return;
        }
        switch (p.action) {
        case Pending::Nothing: break;
        case Pending::Delete: {
            const int h = p.handle;
            const int rc = run_.call("VKTCL_DeleteTransponder in the APDU callback", h, p.reader->lane(),
                                     kExchangeLimit, [&] { return VKTCL_DeleteTransponder(h); });
            if (rc == 0) {
                book_.closed(h);
                int expected = h;
                t.handle.compare_exchange_strong(expected, 0);
            }
            break;
        }
        case Pending::Chain:
            if (!p.chained && chain(p)) return;
            break;
        }
        release(t);
    }

    // The next APDU, started from a callback, with a plain request (the
    // library's thread has no random sequence of its own); true when it
    // started, and the claim went on to it.
    bool chain(Pending& previous) {
        Pending* p = book(*previous.slot, previous.handle, Pending::Nothing, true);
        p->intrusions = previous.intrusions;
        p->deletions = previous.deletions;
        p->apdu = apdus_.makePlain(previous.reader->index, previous.handle);
        // Its response takes the place of the one the callback fetched.
        previous.slot->lastValid = false;
        return start(*p, [&](auto&& body) {
                   return run_.call("VKTCL_Apdu (asynchronous) in the APDU callback", p->handle,
                                    static_cast<Lane>(static_cast<unsigned>(p->handle)), kCallLimit, body);
               }) == 0;
    }

    bool allCalledBack() {
        std::lock_guard lock(pendingMutex_);
        for (const Pending& p : pending_) {
            if (p.started.load() == 1 && p.returned.load() == 0) return false;
            if (p.callbacks.load() != p.returned.load()) return false;
        }
        return true;
    }

    void ping(Worker& w, Transponder& t, int h) {
        w.callOn(readerOf(t).lane(), "VKTCL_Ping", h, kExchangeLimit, [&] { return VKTCL_Ping(h); });
    }

    // The card halts on a deselect; the application selects it again, which
    // the simulated card does by being woken.
    void deselect(Worker& w, Transponder& t, int h) {
        TclReader& r = readerOf(t);
        w.callOn(r.lane(), "VKTCL_Deselect", h, kExchangeLimit, [&] { return VKTCL_Deselect(h); });
        r.card->setPresent(true);
    }

    void lastError(Worker& w) {
        int code = 0;
        char text[VKTCL_TEXT_SIZE];
        if (w.call("VKTCL_GetLastError", 0, kCallLimit, [&] { return VKTCL_GetLastError(&code, text); }) == 0)
            run_.expectDocumented("VKTCL_GetLastError's code", 0, code);
    }

    void newTransponder(Worker& w, Transponder& t) {
        TclReader& r = readerOf(t);
        // Without a reader, or with a line the card dropped or that keeps
        // failing, an application makes the line anew first.
        if (lineLost(r)) reconnect(w, r);
        const int reader = r.reader.load();
        const HandleBook::Stamp before = book_.stamp();
        const int h = w.callOn(r.lane(), "VKTCL_NewTransponder", reader, kExchangeLimit, [&] {
            return VKTCL_NewTransponder(reader, kBusAddress, 0, 0x21, false, false);
        });
        if (h <= 0) {
            r.failures.fetch_add(1);
            return;
        }
        r.failures.store(0);
        book_.handedOut("VKTCL_NewTransponder", h, t.resource, before, true);
        t.readerHandle.store(reader);
        t.lastValid = false;
        if (const int old = t.handle.exchange(h); old > 0) deleteTransponder(w, t, old);
    }

    // Deletes `h` under whoever holds it (cancelling an APDU that runs).
    void deleteUnder(Worker& w, Transponder& t, int h) {
        t.deletions.fetch_add(1);
        t.intrude([&] { deleteTransponder(w, t, h); });
    }

    void deleteTransponder(Worker& w, Transponder& t, int h) {
        if (w.callOn(readerOf(t).lane(), "VKTCL_DeleteTransponder", h, kExchangeLimit,
                     [&] { return VKTCL_DeleteTransponder(h); }) == 0) {
            book_.closed(h);
            t.handle.compare_exchange_strong(h, 0);
        }
    }

    void list(Worker& w) {
        int h = 0;
        for (int i = 0; i < 64; ++i) {
            const HandleBook::Stamp before = book_.stamp();
            h = w.call("VKTCL_GetTransponderList", h, kCallLimit,
                       [&] { return VKTCL_GetTransponderList(h); });
            if (h <= 0) return;
            book_.listed("VKTCL_GetTransponderList", h, before);
        }
        run_.broken("VKTCL_GetTransponderList walked more than 64 transponders");
    }

    void deleteReader(Worker& w, TclReader& r, int h) {
        if (w.callOn(
                r.lane(), "VKKRN_DeleteReader", h, kExchangeLimit, [&] { return VKKRN_DeleteReader(h); },
                &kReaderCodes) == 0)
            r.reader.compare_exchange_strong(h, 0);
    }

    static void closePort(Worker& w, TclReader& r, int port) {
        vkstress::closePort(w, r.tcp, port, kDisconnectLimit);
    }

    // A new line to the reader: delete it, close its port, open the port again
    // (a new pty in place of one that hung up) with a new time-out, make a new
    // reader. Its transponders stay on the old one until they are opened anew.
    void reconnect(Worker& w, TclReader& r) {
        const int seen = r.reader.load();
        std::lock_guard lock(r.lifecycle);
        // Another thread made a new line meanwhile.
        if (r.reader.load() != seen && r.reader.load() != 0) return;
        r.lineDown.store(false);
        r.failures.store(0);
        deleteReader(w, r, r.reader.load());
        closePort(w, r, r.port.exchange(0));
        if (!r.tcp && !serving(r.sim, r.pty)) r.pty = r.sim.openPty(r.link).connection;
        const int timeout = w.uniform(kShortestTimeoutMs, kLongestTimeoutMs);
        const int port = openPort(w, r.tcp, r.tcpPort, r.comNumber, Millis(timeout), kCallLimit);
        if (port <= 0) return;
        r.timeoutMs.store(timeout);
        r.port.store(port);
        const int h = w.callTo(kReaderCodes, "VKKRN_NewReader", port, kCallLimit,
                               [&] { return VKKRN_NewReader(port); });
        if (h > 0) r.reader.store(h);
    }

    Run& run_;
    HandleBook book_;
    ApduBook apdus_;
    LinkDir dir_;
    std::atomic<bool> closing_{false};
    std::array<TclReader, kReaders> readers_;
    std::array<Transponder, kTransponders> transponders_;
    std::mutex claimMutex_; // with claimFreed_: a thread waits for a free transponder; taken alone
    std::condition_variable claimFreed_;
    std::mutex pendingMutex_; // guards the list pending_ (not its entries' atomics); taken alone
    std::deque<Pending> pending_;
};

} // namespace

void runTcl(Run& run) {
    auto stress = std::make_unique<TclStress>(run);
    drive(run, *stress);
}

} // namespace vkstress
