// Chained APDUs on a reader whose port completes a reply by a quiet line
// (libvktcp's "USENUBO" 0, libvkcom's "UseNUBO" 0) instead of its length field:
// one read then brings several answer frames, which libvktcl splits itself.
// The APDUs get the same responses as with length-field framing, in plain and
// on the authenticated channel (AES-128 and AES-256), over the port libraries
// libvkkrn loads at run time.
#include "tcl_link.h"

#include <functional>
#include <string>

namespace {

using krnsim::TclCard;

// 32 key bytes; key type 0 uses the first 16.
const Bytes kKey = {0x8E, 0x73, 0xB0, 0xF7, 0xDA, 0x0E, 0x64, 0x52, 0xC8, 0x10, 0xF3,
                    0x2B, 0x80, 0x90, 0x79, 0xE5, 0x62, 0xF8, 0xEA, 0xD2, 0x52, 0x2C,
                    0x6B, 0x7B, 0x60, 0x3D, 0xEB, 0x10, 0x15, 0xCA, 0x71, 0xBE};

class SeveralFrames : public TclLinkTest {
  protected:
    void SetUp() override {
        TclLinkTest::SetUp();
        sim_->reader().setAuthenticationKey(kKey);
        // A quiet line after a character time of 9 ms, not 104 (at 9600 baud).
        if (GetParam() == TclLink::Serial) {
            ASSERT_EQ(setPortPara("BAUD", "115200"), 0);
        }
    }
    int authenticate(int keyType) {
        Bytes key = kKey;
        return VKKRN_0xAE_ReaderAuthent(reader_, krnsim::Reader::kDefaultBusAddress, 0x00,
                                        static_cast<unsigned char>(keyType), 32, key.data(), 0);
    }
    std::string framing() {
        char key[] = "USENUBO";
        char value[128] = {};
        EXPECT_EQ(VKKRN_PI_GetPortPara(reader_, key, value), 0);
        return value;
    }
};

TEST_P(SeveralFrames, ChainedApdusGetTheirResponsesWhateverThePortsFraming) {
    struct Row {
        const char* name;
        std::function<void(TclCard&)> arrange;
        Bytes apdu;
    };
    const Row rows[] = {
        // 102 response bytes in three answer blocks, sent in one go.
        {"chained response", [](TclCard& c) { c.setChainingSize(40); }, apduOf(100, 0x11)},
        // Three request blocks (602 bytes with CID and NAD), 16 answer blocks.
        {"chained both ways", [](TclCard& c) { c.setChainingSize(40); }, apduOf(600, 3)},
        // A waiting-time request alone, then the chained data after the 150 ms
        // base time-out.
        {"waiting time, then chained",
         [](TclCard& c) {
             c.setChainingSize(30);
             c.setWaitingTimes({{10, 7, krnsim::Millis(kTimeoutMs + 100)}});
         },
         apduOf(70, 0x40)},
    };
    struct Channel {
        const char* name;
        int keyType; // -1: plain
    };
    std::size_t handshakes = 0;
    for (const Channel channel : {Channel{"plain", -1}, Channel{"AES-128", 0}, Channel{"AES-256", 2}}) {
        SCOPED_TRACE(channel.name);
        if (channel.keyType >= 0) {
            ASSERT_EQ(authenticate(channel.keyType), 0);
            ++handshakes;
        }
        for (const char* nubo : {"1", "0"}) {
            SCOPED_TRACE(std::string("USENUBO ") + nubo);
            ASSERT_EQ(setPortPara("USENUBO", nubo), 0);
            const int h = newTransponder(true, true, 5);
            for (const Row& row : rows) {
                SCOPED_TRACE(row.name);
                card_->setChainingSize(0);
                card_->setWaitingTimes({});
                row.arrange(*card_);
                EXPECT_EQ(apdu(h, row.apdu), 0);
                EXPECT_EQ(response(h), echoed(row.apdu));
                ASSERT_FALSE(card_->apdus().empty());
                EXPECT_EQ(card_->apdus().back(), row.apdu);
                EXPECT_EQ(portTimeout(), kTimeoutMs);
                EXPECT_EQ(framing(), nubo) << "the port's framing is the application's";
            }
            EXPECT_EQ(VKTCL_DeleteTransponder(h), 0);
        }
    }
    EXPECT_EQ(sim_->reader().authentications(), handshakes) << "the channel stayed in step";
}

INSTANTIATE_TEST_SUITE_P(Links, SeveralFrames, ::testing::Values(TclLink::Tcp, TclLink::Serial), tclLinkName);

} // namespace
