// Every export called from inside an APDU callback: on the callback's own
// transponder, on another transponder of the same reader and on a transponder
// of another reader (also while that one's callback makes the same call on the
// callback's own), and the exchanges on its own transponder while another
// thread deletes it; in plain and on the authenticated channel. Each call
// returns within its bound with the code vktcl.h gives for it.
#include "tcl_link.h"

#include <vktesting/thread_state.h>
#include <vktesting/wait_until.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const Bytes kKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                    0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};

enum class Call { ApduSync, ApduAsync, ResponseData, Ping, Deselect, Delete, New };
// Whom the callback calls. "Calling back": that transponder's own callback
// runs at the same time and makes the same call on the callback's own
// transponder. "Deleted meanwhile": another thread deletes the callback's own
// transponder while the call waits for the reader, which an exchange of
// another transponder holds.
enum class Target {
    Own,
    Sibling,
    OtherReader,
    SiblingCallingBack,
    OtherReaderCallingBack,
    OwnDeletedMeanwhile
};

const char* callName(Call c) {
    switch (c) {
    case Call::ApduSync: return "VKTCL_Apdu";
    case Call::ApduAsync: return "VKTCL_Apdu with an event record";
    case Call::ResponseData: return "VKTCL_GetResponseData";
    case Call::Ping: return "VKTCL_Ping";
    case Call::Deselect: return "VKTCL_Deselect";
    case Call::Delete: return "VKTCL_DeleteTransponder";
    case Call::New: return "VKTCL_NewTransponder";
    }
    return "?";
}
const char* targetName(Target t) {
    switch (t) {
    case Target::Own: return "its own transponder";
    case Target::Sibling: return "another transponder of its reader";
    case Target::OtherReader: return "a transponder of another reader";
    case Target::SiblingCallingBack: return "another transponder of its reader, whose callback calls back";
    case Target::OtherReaderCallingBack: return "a transponder of another reader, whose callback calls back";
    case Target::OwnDeletedMeanwhile: return "its own transponder, deleted meanwhile by another thread";
    }
    return "?";
}

// Calls of an APDU started inside a callback.
std::atomic<int> g_innerCallbacks{0};
void innerCallback(int, int, int) {
    ++g_innerCallbacks;
}

// What a callback is to call, and what the call gave.
struct Inside {
    Call call = Call::Ping;
    int handle = 0;                  // the transponder; for VKTCL_NewTransponder the reader
    std::atomic<int>* met = nullptr; // callbacks that run; the call waits for `parties` of them
    int parties = 1;
    std::function<void()> beforeCall; // on the callback's thread
    std::atomic<bool> calling{false}; // the call is about to be made
    std::atomic<pid_t> tid{0};        // the callback's thread
    int rc = 1;
    Clock::duration took{};
    std::atomic<bool> done{false};
};

void callInside(void* any, int, int, int) {
    auto* in = static_cast<Inside*>(any);
    in->tid = vktesting::currentThreadId();
    if (in->met != nullptr) {
        ++*in->met;
        vktesting::waitUntil([&] { return in->met->load() >= in->parties; }, std::chrono::seconds(3));
    }
    if (in->beforeCall) in->beforeCall();
    in->calling = true;
    Bytes a = {0x00, 0xCA, 0x01, 0x02};
    _VKTCL_EVENT_INIT event{nullptr, 0, 0, VKTCL_CALLBACK3, reinterpret_cast<void*>(&innerCallback)};
    Bytes out(256);
    const Clock::time_point start = Clock::now();
    int rc = 1;
    switch (in->call) {
    case Call::ApduSync: rc = VKTCL_Apdu(in->handle, a.data(), static_cast<int>(a.size()), nullptr); break;
    case Call::ApduAsync: rc = VKTCL_Apdu(in->handle, a.data(), static_cast<int>(a.size()), &event); break;
    case Call::ResponseData:
        rc = VKTCL_GetResponseData(in->handle, out.data(), static_cast<int>(out.size()));
        break;
    case Call::Ping: rc = VKTCL_Ping(in->handle); break;
    case Call::Deselect: rc = VKTCL_Deselect(in->handle); break;
    case Call::Delete: rc = VKTCL_DeleteTransponder(in->handle); break;
    case Call::New:
        rc = VKTCL_NewTransponder(in->handle, krnsim::Reader::kDefaultBusAddress, 0, 0x21, false, false);
        break;
    }
    in->took = Clock::now() - start;
    in->rc = rc;
    in->done = true;
}

class TclCallbackTable : public TclLinkTest {
  protected:
    // Each call ends within this, many times what it takes here.
    static constexpr auto kCallBound = std::chrono::seconds(2);
    // The card's answer to the exchange that holds the reader while a call
    // waits for it.
    static constexpr auto kSlowAnswer = krnsim::Millis(300);
    const Bytes kSlowApdu = {0xA5, 0x01};

    void SetUp() override {
        TclLinkTest::SetUp();
        // Room for the slow answer and a loaded machine.
        ASSERT_EQ(setPortPara("Timeout", "2000"), 0);
        otherSim_ = std::make_unique<krnsim::Simulator>();
        otherReader_ = VKKRN_NewReader(VKKRN_PLUGIN);
        ASSERT_GT(otherReader_, 0);
        auto* plugIn = new SimPortPlugIn(*otherSim_);
        plugIn->timeoutMs = kTimeoutMs;
        ASSERT_EQ(VKKRN_PI_Install(otherReader_, plugIn), 0);
        otherCard_ = std::make_unique<krnsim::TclCard>(otherSim_->reader());
        otherCard_->install();
    }
    void TearDown() override {
        TclLinkTest::TearDown();
        if (otherReader_ > 0) VKKRN_DeleteReader(otherReader_);
        otherSim_.reset();
        otherCard_.reset();
    }

    void authenticate() {
        for (const auto& [sim, reader] :
             {std::pair(sim_, reader_), std::pair(otherSim_.get(), otherReader_)}) {
            sim->reader().setAuthenticationKey(kKey);
            Bytes key = kKey;
            ASSERT_EQ(VKKRN_0xAE_ReaderAuthent(reader, krnsim::Reader::kDefaultBusAddress, 0x00, 0, 16,
                                               key.data(), 0),
                      0);
        }
    }

    // The code the call gives by vktcl.h: what it gives from any thread.
    static ::testing::AssertionResult expected(Call call, Target target, int rc) {
        bool right = false;
        const bool callsBack =
            target == Target::SiblingCallingBack || target == Target::OtherReaderCallingBack;
        switch (call) {
        case Call::ResponseData:
            // Of the APDU that called back (6 bytes), and of the other one that
            // calls back; none yet on the others.
            right = rc == (target == Target::Own || callsBack ? 6 : -4209);
            break;
        case Call::New: right = rc > 0; break;
        case Call::Deselect:
            // Two deselects of one card: the second finds it halted (status 1).
            right = rc == 0 || (target == Target::SiblingCallingBack && rc == 1);
            break;
        default: right = rc == 0; break;
        }
        // Stopped (-4234); or, when the deletion came before the call looked
        // its handle up, -4223.
        if (target == Target::OwnDeletedMeanwhile) right = rc == -4234 || rc == -4223;
        if (right) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "gave " << rc;
    }

    // Waits for the callback's call; a hang ends the program, as its threads
    // cannot end.
    static void waitDone(const Inside& in, Call call, Target target) {
        if (vktesting::waitUntil([&] { return in.done.load(); }, std::chrono::seconds(10))) return;
        ADD_FAILURE() << "hang: " << callName(call) << " on " << targetName(target)
                      << " inside an APDU callback has not returned after 10 s";
        std::fflush(nullptr);
        std::_Exit(1);
    }

    // One row: fresh transponders, an APDU on the first whose callback calls.
    void row(Call call, Target target) {
        SCOPED_TRACE(std::string(callName(call)) + " on " + targetName(target));
        const int own = newTransponder();
        const int sibling = newTransponder();
        const int other =
            VKTCL_NewTransponder(otherReader_, krnsim::Reader::kDefaultBusAddress, 0, 0x21, false, false);
        ASSERT_GT(other, 0);
        const bool otherReader = target == Target::OtherReader || target == Target::OtherReaderCallingBack;
        const bool callsBack =
            target == Target::SiblingCallingBack || target == Target::OtherReaderCallingBack;
        const int partner = target == Target::Own || target == Target::OwnDeletedMeanwhile ? own
                            : otherReader                                                  ? other
                                                                                           : sibling;
        sim_->reader().log().clear();
        std::atomic<int> met{0};
        Inside in[2];
        in[0].handle = partner;
        in[1].handle = own;
        for (Inside& i : in) {
            i.call = call;
            i.met = callsBack ? &met : nullptr;
            i.parties = 2;
        }
        if (call == Call::New) {
            in[0].handle = otherReader ? otherReader_ : reader_;
            in[1].handle = otherReader ? reader_ : otherReader_;
        }
        // Deleted meanwhile: the call waits for the reader, which another
        // transponder's exchange holds for 300 ms from before the call.
        std::thread holder;
        int holderRc = 1;
        if (target == Target::OwnDeletedMeanwhile) {
            in[0].beforeCall = [&] {
                holder = std::thread([&] {
                    Bytes slow = kSlowApdu;
                    holderRc = VKTCL_Apdu(sibling, slow.data(), static_cast<int>(slow.size()), nullptr);
                });
                sim_->reader().log().waitFor(2, krnsim::Millis(3000));
            };
        }
        const int innerBefore = g_innerCallbacks.load();
        Bytes a = apduOf(4);
        const int starts = callsBack ? 2 : 1;
        for (int k = 0; k < starts; ++k) {
            _VKTCL_EVENT_INIT e{&in[k], 0, 0, VKTCL_CALLBACK4, reinterpret_cast<void*>(&callInside)};
            ASSERT_EQ(VKTCL_Apdu(k == 0 ? own : partner, a.data(), static_cast<int>(a.size()), &e), 0);
        }
        if (target == Target::OwnDeletedMeanwhile) {
            // Once the call waits for the reader (the thread sleeps in it).
            ASSERT_TRUE(vktesting::waitUntil(
                [&] { return in[0].calling.load() && vktesting::threadSleeps(in[0].tid.load()); },
                std::chrono::seconds(5)));
            EXPECT_EQ(VKTCL_DeleteTransponder(own), 0);
            EXPECT_TRUE(in[0].done.load()) << "the deletion returned while the callback ran";
            holder.join();
            EXPECT_EQ(holderRc, 0) << "the exchange that held the reader";
        }
        for (int k = 0; k < starts; ++k) {
            waitDone(in[k], call, target);
            EXPECT_TRUE(expected(call, target, in[k].rc)) << "callback " << k;
            EXPECT_LT(in[k].took, kCallBound) << "callback " << k;
            if (call == Call::New && in[k].rc > 0) {
                EXPECT_EQ(VKTCL_DeleteTransponder(in[k].rc), 0);
            }
        }
        const int started = call == Call::ApduAsync ? starts : 0;
        EXPECT_TRUE(vktesting::waitUntil([&] { return g_innerCallbacks.load() == innerBefore + started; },
                                         std::chrono::seconds(3)));
        for (const int h : {own, sibling, other})
            VKTCL_DeleteTransponder(h); // -4223 for one a callback deleted
        EXPECT_EQ(g_innerCallbacks.load(), innerBefore + started);
        card_->setPresent(true); // after a deselect
        otherCard_->setPresent(true);
    }

    void allRows() {
        card_->setApduHook([this](const Bytes& apdu, std::vector<krnsim::CardAnswer>& answers) {
            if (apdu == kSlowApdu) answers.front().delay = kSlowAnswer;
        });
        for (const Call call : {Call::ApduSync, Call::ApduAsync, Call::ResponseData, Call::Ping,
                                Call::Deselect, Call::Delete, Call::New}) {
            for (const Target target : {Target::Own, Target::Sibling, Target::OtherReader,
                                        Target::SiblingCallingBack, Target::OtherReaderCallingBack})
                row(call, target);
        }
        // The calls that run an exchange on the callback's own transponder,
        // stopped by its deletion before they have the reader.
        for (const Call call : {Call::ApduSync, Call::Ping, Call::Deselect})
            row(call, Target::OwnDeletedMeanwhile);
    }

    std::unique_ptr<krnsim::Simulator> otherSim_;
    std::unique_ptr<krnsim::TclCard> otherCard_;
    int otherReader_ = 0;
};

TEST_P(TclCallbackTable, PlainChannel) {
    allRows();
}

TEST_P(TclCallbackTable, AuthenticatedChannel) {
    authenticate();
    allRows();
    EXPECT_EQ(sim_->reader().authentications(), 1u) << "the channel stayed in step";
    EXPECT_EQ(otherSim_->reader().authentications(), 1u) << "the channel stayed in step";
}

INSTANTIATE_TEST_SUITE_P(Links, TclCallbackTable,
                         ::testing::Values(TclLink::Serial, TclLink::Tcp, TclLink::PlugIn), tclLinkName);

} // namespace
