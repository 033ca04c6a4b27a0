// Two threads, each with a transponder of its own on one reader: each APDU
// gets the response of its own request, in plain and on the authenticated
// channel, and the port time-out that waiting-time requests raise is the one
// the caller set once both are done.
#include "tcl_link.h"

#include <vktesting/thread_state.h>
#include <vktesting/wait_until.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using krnsim::CardAnswer;

const Bytes kKey = {0x60, 0x3D, 0xEB, 0x10, 0x15, 0xCA, 0x71, 0xBE, 0x2B, 0x73, 0xAE,
                    0xF0, 0x85, 0x7D, 0x77, 0x81, 0x1F, 0x35, 0x2C, 0x07, 0x3B, 0x61,
                    0x08, 0xD7, 0x2D, 0x98, 0x10, 0xA3, 0x09, 0x14, 0xDF, 0xF4};

// What one thread's APDUs came to: the count of right responses, and the first
// thing that went otherwise.
struct Outcome {
    int right = 0;
    std::string wrong;
};

// `count` APDUs on `h`, each of its own content (the thread's `seed` and the
// round), every response compared with the echo its own APDU gets; `stop`: no
// more after the first that goes otherwise.
Outcome runApdus(int h, std::uint8_t seed, int count, bool stop) {
    Outcome outcome;
    Bytes out(4096);
    for (int i = 0; i < count; ++i) {
        Bytes a(20);
        for (std::size_t k = 0; k < a.size(); ++k)
            a[k] = static_cast<std::uint8_t>(seed + 7 * i + k);
        const int rc = VKTCL_Apdu(h, a.data(), static_cast<int>(a.size()), nullptr);
        const int n = VKTCL_GetResponseData(h, out.data(), static_cast<int>(out.size()));
        a.push_back(0x90);
        a.push_back(0x00);
        if (rc == 0 && n == static_cast<int>(a.size()) && std::equal(a.begin(), a.end(), out.begin())) {
            ++outcome.right;
            continue;
        }
        if (!outcome.wrong.empty()) continue;
        outcome.wrong =
            "round " + std::to_string(i) + ": result " + std::to_string(rc) + ", response " +
            std::to_string(n) +
            (n > 0 ? " bytes: " + ::testing::PrintToString(Bytes(out.begin(), out.begin() + n)) : "");
        if (stop) break;
    }
    return outcome;
}

class TclOneReader : public TclLinkTest {
  protected:
    int authenticate() {
        sim_->reader().setAuthenticationKey(kKey);
        Bytes key = kKey;
        return VKKRN_0xAE_ReaderAuthent(reader_, krnsim::Reader::kDefaultBusAddress, 0x00, 0, 16, key.data(),
                                        0);
    }

    // Two threads, `count` APDUs each on a transponder of its own.
    void twoThreads(int count, bool stop) {
        const int first = newTransponder();
        const int second = newTransponder();
        Outcome outcomes[2];
        std::thread other([&] { outcomes[1] = runApdus(second, 0x80, count, stop); });
        outcomes[0] = runApdus(first, 0x01, count, stop);
        other.join();
        for (const Outcome& o : outcomes) {
            EXPECT_EQ(o.wrong, "");
            EXPECT_EQ(o.right, count);
        }
        EXPECT_EQ(VKTCL_DeleteTransponder(first), 0);
        EXPECT_EQ(VKTCL_DeleteTransponder(second), 0);
    }
};

TEST_P(TclOneReader, TwoTranspondersInTwoThreads) {
    card_->setChainingSize(8); // three answer blocks for each APDU
    {
        SCOPED_TRACE("plain");
        twoThreads(40, true);
    }
    SCOPED_TRACE("authenticated");
    ASSERT_EQ(authenticate(), 0);
    twoThreads(40, true);
    EXPECT_EQ(sim_->reader().authentications(), 1u);
}

// Each APDU's card asks for 586 ms first; its data come 40 ms later. However
// the two threads' exchanges meet, the reader's time-out is the caller's 150
// ms once they are done.
TEST_P(TclOneReader, WaitingTimesOfTwoTransponders) {
    card_->setWaitingTimes({{10, 7, krnsim::Millis(40)}});
    twoThreads(6, false);
    EXPECT_EQ(portTimeout(), kTimeoutMs);
    if (kind_ == TclLink::PlugIn) {
        // Raised and set back in turn: never restored to a raised value.
        const std::vector<int> set = plugIn_->setTimeouts();
        for (std::size_t i = 0; i < set.size(); ++i)
            EXPECT_EQ(set[i], i % 2 == 0 ? 586 : kTimeoutMs)
                << "value " << i << " of " << ::testing::PrintToString(set);
    }
}

struct Stopped {
    std::atomic<int> calls{0};
    std::atomic<int> result{0};
};
void recordStopped(void* any, int, int result, int) {
    auto* stopped = static_cast<Stopped*>(any);
    stopped->result = result;
    ++stopped->calls;
}

// A worker that waits for the reader while another transponder's exchange runs
// is stopped by the deletion of its transponder at once: it calls back with
// -4234 and sends nothing.
TEST_P(TclOneReader, DeletionWhileWaitingForTheReader) {
    ASSERT_EQ(setPortPara("Timeout", "1000"), 0);
    card_->setResponseTime(krnsim::Millis(400));
    const int busy = newTransponder();
    const int waiting = newTransponder();
    std::atomic<bool> busyDone{false};
    const Bytes a = apduOf(8, 0x11);
    std::thread exchange([&] {
        EXPECT_EQ(apdu(busy, a), 0);
        busyDone = true;
    });
    ASSERT_TRUE(sim_->reader().log().waitFor(1, krnsim::Millis(3000))); // the reader has the request
    Stopped stopped;
    _VKTCL_EVENT_INIT e{&stopped, 0, 0, 4, reinterpret_cast<void*>(&recordStopped)};
    Bytes b = apduOf(8, 0x22);
    ASSERT_EQ(VKTCL_Apdu(waiting, b.data(), static_cast<int>(b.size()), &e), 0);
    EXPECT_EQ(VKTCL_DeleteTransponder(waiting), 0);
    EXPECT_FALSE(busyDone.load()) << "the deletion waited for the other exchange";
    EXPECT_EQ(stopped.calls.load(), 1);
    EXPECT_EQ(stopped.result.load(), -4234);
    exchange.join();
    EXPECT_EQ(response(busy), echoed(a));
    ASSERT_EQ(card_->apdus().size(), 1u);
    EXPECT_EQ(card_->apdus()[0], a);
}

// One thread sends APDUs back to back on one transponder; another asks once,
// for an APDU and then for a ping, on a second transponder of the same reader.
// Turns are taken in the order asked: the one asking is overtaken by at most
// one of the stream's exchanges that asked after it.
TEST_P(TclOneReader, AWaitingExchangeIsNotOvertakenByAStream) {
    static constexpr int kStreamLength = 40;
    const int streaming = newTransponder();
    const int asking = newTransponder();
    const Bytes askedApdu = {0xA5, 0x5A, 0x01};
    for (const bool ping : {false, true}) {
        SCOPED_TRACE(ping ? "ping" : "APDU");
        card_->clearAirLog();
        std::atomic<int> begun{0}; // the stream's APDUs begun
        std::atomic<bool> stop{false};
        std::thread stream([&] {
            for (int i = 0; i < kStreamLength && !stop.load(); ++i) {
                Bytes a = {0x5E, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
                begun = i + 1;
                EXPECT_EQ(VKTCL_Apdu(streaming, a.data(), static_cast<int>(a.size()), nullptr), 0);
            }
        });
        ASSERT_TRUE(vktesting::waitUntil([&] { return begun.load() >= 3; }, std::chrono::seconds(5)));
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        int result = 1;
        std::thread asker([&] {
            tid = vktesting::currentThreadId();
            result = ping ? VKTCL_Ping(asking) : apdu(asking, askedApdu);
            done = true;
        });
        // Once it waits in the library (or is through), the stream's APDUs begun
        // from now on asked after it.
        vktesting::waitUntil([&] { return done.load() || (tid.load() != 0 && vktesting::threadSleeps(tid)); },
                             std::chrono::seconds(5));
        const int askedBefore = begun.load();
        asker.join();
        stop = true;
        stream.join();
        EXPECT_EQ(result, 0);
        // The stream's APDUs numbered askedBefore and up that the card had
        // before the asked exchange.
        int overtaken = 0;
        bool seen = false;
        for (const krnsim::AirBlock& b : card_->airLog()) {
            if (b.fromCard) continue;
            if (ping ? b.kind == krnsim::AirBlock::Kind::Presence : b.payload == askedApdu) {
                seen = true;
                break;
            }
            if (b.kind == krnsim::AirBlock::Kind::I && b.payload.size() == 3 && b.payload[0] == 0x5E &&
                (b.payload[1] << 8 | b.payload[2]) >= askedBefore)
                ++overtaken;
        }
        EXPECT_TRUE(seen);
        EXPECT_LE(overtaken, 1) << "overtaken by " << overtaken << " exchanges that asked after it";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, TclOneReader,
                         ::testing::Values(TclLink::Serial, TclLink::Tcp, TclLink::PlugIn), tclLinkName);

} // namespace
