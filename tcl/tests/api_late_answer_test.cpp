// Answers that come after the port's time-out: the APDU they belong to fails,
// and they are never part of a later response. The card is late with one of
// the three answer blocks of the first APDU; the next APDU gets its own
// response, and a reader command after it its own reply, in plain and on the
// authenticated channel.
#include "tcl_link.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using krnsim::CardAnswer;

const Bytes kKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                    0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const Bytes kVersion = {0x01, 0x02, 0x03, 0x4B, 0x00, 0x10, 0x00, 0x10, 0x00};

class TclLateAnswers : public TclLinkTest {
  protected:
    // Later than the time-out, well within a second one.
    static constexpr int kLateMs = kTimeoutMs + 70;

    // The next APDU whose response comes in three blocks has block `late` late.
    void lateOnce(std::size_t late) {
        auto armed = std::make_shared<std::atomic<bool>>(true);
        card_->setFaultHook([armed, late](std::vector<CardAnswer>& a) {
            if (a.size() == 3 && armed->exchange(false)) a[late].delay = krnsim::Millis(kLateMs);
        });
    }

    void versionStillAnswers() {
        unsigned char version[64] = {};
        EXPECT_EQ(VKKRN_0x65_SoftVersion(reader_, krnsim::Reader::kDefaultBusAddress, version, 0), 0);
        EXPECT_EQ(Bytes(version, version + kVersion.size()), kVersion);
    }

    // One row for each answer block of the first APDU that comes late.
    void lateBlockRows(int h, std::uint8_t seed) {
        card_->setChainingSize(8); // 22 response bytes: blocks of 8, 8 and 6
        for (std::size_t late = 0; late < 3; ++late) {
            SCOPED_TRACE("late block " + std::to_string(late));
            lateOnce(late);
            const Bytes first = apduOf(20, static_cast<std::uint8_t>(seed + 0x10 * late));
            // Late by 70 ms past the time-out; a machine that stalls the
            // reading thread for longer sees it in time, and then the APDU
            // has its own whole response.
            const int result = apdu(h, first);
            if (result == 0) {
                EXPECT_EQ(response(h), echoed(first)) << "the late block came in time";
            } else {
                EXPECT_EQ(result, timeoutCode());
            }
            const Bytes second = apduOf(10, static_cast<std::uint8_t>(seed + 0x10 * late + 0x80));
            EXPECT_EQ(apdu(h, second), 0);
            EXPECT_EQ(response(h), echoed(second));
            ASSERT_GE(card_->apdus().size(), 2u);
            EXPECT_EQ(card_->apdus().back(), second);
            versionStillAnswers();
            EXPECT_EQ(portTimeout(), kTimeoutMs);
        }
        card_->setFaultHook({});
    }
};

TEST_P(TclLateAnswers, PlainChannel) {
    lateBlockRows(newTransponder(), 0x01);
}

TEST_P(TclLateAnswers, AuthenticatedChannel) {
    sim_->reader().setAuthenticationKey(kKey);
    Bytes key = kKey;
    ASSERT_EQ(
        VKKRN_0xAE_ReaderAuthent(reader_, krnsim::Reader::kDefaultBusAddress, 0x00, 0, 16, key.data(), 0), 0);
    lateBlockRows(newTransponder(true, true, 4), 0x02);
    EXPECT_EQ(sim_->reader().authentications(), 1u);
}

// Later than twice the time-out: the failed APDU's drain has ended before its
// answers come, and the next APDU, sent at once, meets them. It gets its own
// response, or, when the late block was the first, the failed APDU's whole one
// (the protocol carries nothing that tells them apart); never a mix. Once its
// own answers have come, the port drops them when the next request goes out, so
// every later APDU and command gets its own answer on every link, also after a
// quiet line.
TEST_P(TclLateAnswers, AnswersAfterTheDrain) {
    static constexpr int kVeryLateMs = 2 * kTimeoutMs + 75; // halfway into the next APDU's time-out
    const int h = newTransponder();
    card_->setChainingSize(8); // 22 response bytes: blocks of 8, 8 and 6
    for (std::size_t late = 0; late < 3; ++late) {
        SCOPED_TRACE("late block " + std::to_string(late));
        auto armed = std::make_shared<std::atomic<bool>>(true);
        card_->setFaultHook([armed, late](std::vector<CardAnswer>& a) {
            if (a.size() == 3 && armed->exchange(false)) a[late].delay = krnsim::Millis(kVeryLateMs);
        });
        const std::uint8_t seed = static_cast<std::uint8_t>(0x10 * late);
        const Bytes first = apduOf(20, seed);
        EXPECT_EQ(apdu(h, first), timeoutCode());
        const Bytes second = apduOf(10, static_cast<std::uint8_t>(seed + 0x80));
        EXPECT_EQ(apdu(h, second), 0);
        // The limit vktcl.h states: a late first block and the rest after it
        // are taken for the next APDU's own.
        const Bytes got = response(h);
        if (late != 0 || got != echoed(first)) {
            EXPECT_EQ(got, echoed(second));
        }
        // A quiet line: every answer the card sent has come.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTimeoutMs));
        for (std::uint8_t k = 0; k < 3; ++k) {
            SCOPED_TRACE("next APDU " + std::to_string(k));
            const Bytes next = apduOf(12, static_cast<std::uint8_t>(seed + 0x40 + 0x10 * k));
            EXPECT_EQ(apdu(h, next), 0);
            EXPECT_EQ(response(h), echoed(next));
        }
        versionStillAnswers();
        EXPECT_EQ(portTimeout(), kTimeoutMs);
    }
    card_->setFaultHook({});
}

// Later than twice the time-out no exchange waits for the answers any more; on
// the authenticated channel they then put the channel out of step. Once they
// have come, a new authentication brings it back (the port drops what waits on
// the line when the request goes out), and the next APDU gets its own response.
TEST_P(TclLateAnswers, AuthenticatedChannelAfterAnswersLaterThanTwiceTheTimeOut) {
    sim_->reader().setAuthenticationKey(kKey);
    Bytes key = kKey;
    auto authenticate = [&] {
        return VKKRN_0xAE_ReaderAuthent(reader_, krnsim::Reader::kDefaultBusAddress, 0x00, 0, 16, key.data(),
                                        0);
    };
    ASSERT_EQ(authenticate(), 0);
    const int h = newTransponder();
    card_->setChainingSize(8);
    static constexpr int kVeryLateMs = 4 * kTimeoutMs;
    auto armed = std::make_shared<std::atomic<bool>>(true);
    card_->setFaultHook([armed](std::vector<CardAnswer>& a) {
        if (a.size() == 3 && armed->exchange(false)) a[1].delay = krnsim::Millis(kVeryLateMs);
    });
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(apdu(h, apduOf(20, 0x05)), timeoutCode());
    // What the caller does: waits until the card's late answers have come, then
    // authenticates again.
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(kVeryLateMs + kTimeoutMs));
    ASSERT_EQ(authenticate(), 0);
    const Bytes next = apduOf(10, 0x60);
    EXPECT_EQ(apdu(h, next), 0);
    EXPECT_EQ(response(h), echoed(next));
    versionStillAnswers();
}

INSTANTIATE_TEST_SUITE_P(Links, TclLateAnswers,
                         ::testing::Values(TclLink::Serial, TclLink::Tcp, TclLink::PlugIn), tclLinkName);

} // namespace
