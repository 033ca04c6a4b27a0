// The transparent exchange's reply as the caller gets it, in plain and on the
// authenticated channel (AES-128 and AES-256), through the exports of
// libvkkrn.so against the simulated reader on loopback TCP (libvktcp) and on a
// pseudo-terminal (libvkcom): rxSize bounds the reply written to the caller, and
// a read that brings several frames (replies completed by a quiet line) hands
// them all over.
#include "sim_reader_test.h"

#include <krnsim/fault.h>
#include <krnsim/frame.h>
#include <vkkrn.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using krnsim::Bytes;
using krnsim::Form;

constexpr std::uint8_t kAdr = 1;

const Bytes kKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15,
                    0x88, 0x09, 0xCF, 0x4F, 0x3C, 0x60, 0x3D, 0xEB, 0x10, 0x15, 0xCA,
                    0x71, 0xBE, 0x2B, 0x73, 0xAE, 0xF0, 0x85, 0x7D, 0x77, 0x81};

struct Channel {
    const char* name;
    int keyType; // -1: plain
};
const Channel kChannels[] = {{"plain", -1}, {"AES-128", 0}, {"AES-256", 2}};

// A frame in the caller's form: bytes, or "%02X" text.
Bytes written(const Bytes& frame, int hex) {
    if (hex == 0) return frame;
    const std::string text = hexText(frame);
    return Bytes(text.begin(), text.end());
}

enum class Call { SendTransparent, TransmitReceive };

class Transparent : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        sim().setAuthenticationKey(kKey);
    }

    // Opens the channel (nothing for plain); each opening counts one handshake.
    void open(const Channel& channel) {
        if (channel.keyType < 0) return;
        Bytes key = kKey;
        ASSERT_EQ(VKKRN_0xAE_ReaderAuthent(reader_, kAdr, 0x00, static_cast<unsigned char>(channel.keyType),
                                           32, key.data(), 0),
                  0);
        ++handshakes_;
    }

    // One exchange of `frame`, given and received in the caller's form (bytes,
    // or hex text both ways): the result, and in `out` what was written to rx
    // (up to the result's length).
    int exchange(Call call, Bytes frame, int rxSize, int hex, Bytes& out) {
        Bytes rx(static_cast<std::size_t>(rxSize) + 16, 0xEE);
        int n = 0;
        if (call == Call::SendTransparent) {
            Bytes tx = written(frame, hex);
            n = VKKRN_SendTransparent(reader_, tx.data(), static_cast<int>(tx.size()), rx.data(), rxSize, 0,
                                      hex);
        } else {
            EXPECT_EQ(VKKRN_Transmit(reader_, frame.data(), static_cast<int>(frame.size()), 0, 0), 0);
            n = VKKRN_Receive(reader_, rx.data(), rxSize, hex);
        }
        out.assign(rx.begin(), rx.begin() + (n > 0 ? n : 0));
        if (n > 0 && hex != 0) {
            EXPECT_EQ(rx[static_cast<std::size_t>(n)], 0) << "the closing zero";
        }
        return n;
    }

    // The channel is in step: a command of the reader gets its own reply, and
    // the simulated reader saw no handshake beyond those the test made.
    void expectInStep() {
        Bytes request = {0x10, 0x20, 0x30};
        Bytes reply(16, 0);
        int replyLen = 0;
        EXPECT_EQ(VKKRN_0xB2_ISOCmd(reader_, kAdr, request.data(), 3, reply.data(), &replyLen, 0), 0);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + replyLen), request);
        EXPECT_EQ(sim().authentications(), handshakes_);
    }

    // Runs `body` for every channel (plain first, then each opened in turn), both
    // ways of receiving and both forms.
    void eachWay(const std::function<void(Call call, int hex)>& body) {
        for (const Channel& channel : kChannels) {
            SCOPED_TRACE(channel.name);
            open(channel);
            for (const Call call : {Call::SendTransparent, Call::TransmitReceive}) {
                for (const int hex : {0, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << (call == Call::SendTransparent ? "send" : "receive") << " hex " << hex);
                    body(call, hex);
                }
            }
        }
    }

    std::size_t handshakes_ = 0;
};

// 0xB2 echoes its data: each request gets a reply of its own content.
Bytes echoRequest(int round) {
    return krnsim::buildRequest(
        Form::Standard, kAdr, 0xB2,
        Bytes{static_cast<std::uint8_t>(round), 0xA5, static_cast<std::uint8_t>(~round)});
}
Bytes echoReply(const Bytes& request) {
    return krnsim::buildReply(Form::Standard, kAdr, 0xB2, 0x00,
                              Bytes(request.begin() + 3, request.end() - 2));
}

TEST_P(Transparent, RxSizeBoundsTheReplyTheCallerGets) {
    int round = 0;
    eachWay([&](Call call, int hex) {
        for (const int delta : {-1, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "rxSize " << delta);
            const Bytes request = echoRequest(++round);
            const Bytes reply = written(echoReply(request), hex);
            // Hex text needs its closing zero.
            const int needed = static_cast<int>(reply.size()) + (hex != 0 ? 1 : 0);
            Bytes out;
            const int n = exchange(call, request, needed + delta, hex, out);
            if (delta < 0) {
                EXPECT_EQ(n, -4070);
                EXPECT_EQ(lastError(), -4070);
            } else {
                EXPECT_EQ(n, static_cast<int>(reply.size()));
                EXPECT_EQ(out, reply);
                EXPECT_EQ(lastError(), 0);
            }
            expectInStep();
        }
    });
}

// Replies completed by a quiet line: a read brings every frame that came before
// the line fell quiet, and the caller gets them all, one after another, each
// deciphered on the authenticated channel.
TEST_P(Transparent, AReadOfSeveralFramesHandsThemAllOver) {
    if (link_->kind() == LinkKind::Tcp) {
        ASSERT_EQ(setPort("USENUBO", "0"), 0);
        ASSERT_EQ(setPort("CHARTIMEOUT", "20"), 0);
    } else {
        ASSERT_EQ(setPort("UseNUBO", "0"), 0);
        ASSERT_EQ(setPort("BAUD", "115200"), 0) << "a character time of 9 ms, not 104";
    }
    // Three answers in one write to a 0xB3 request, each of the request's data
    // and its place; the last is cut short when the request asks for it.
    sim().setHandler(0xB3, [](const krnsim::Request& r, krnsim::ConnectionContext&) {
        std::vector<krnsim::TimedAnswer> answers;
        for (std::uint8_t i = 0; i < 3; ++i) {
            krnsim::TimedAnswer a;
            a.answer.status = i < 2 ? 0x94 : 0x00;
            a.answer.data = r.data;
            a.answer.data.push_back(i);
            a.sameWrite = i > 0;
            if (i == 2 && r.data.at(0) == 0xCC) a.fault = krnsim::Fault::truncate(3);
            answers.push_back(std::move(a));
        }
        return krnsim::Reply::frames(std::move(answers));
    });
    // A whole frame, then bytes that are no whole frame: refused, and the line
    // is in step for the next exchange.
    Bytes out;
    EXPECT_EQ(exchange(Call::SendTransparent, krnsim::buildRequest(Form::Standard, kAdr, 0xB3, Bytes{0xCC}),
                       0x10001, 0, out),
              -4030);
    EXPECT_EQ(lastError(), -4030);
    expectInStep();

    int round = 0;
    eachWay([&](Call call, int hex) {
        const Bytes data = {static_cast<std::uint8_t>(++round), 0x5A};
        Bytes frames;
        for (std::uint8_t i = 0; i < 3; ++i) {
            Bytes d = data;
            d.push_back(i);
            const Bytes f = krnsim::buildReply(Form::Standard, kAdr, 0xB3, i < 2 ? 0x94 : 0x00, d);
            frames.insert(frames.end(), f.begin(), f.end());
        }
        const Bytes expected = written(frames, hex);
        const int n =
            exchange(call, krnsim::buildRequest(Form::Standard, kAdr, 0xB3, data), 0x10001, hex, out);
        EXPECT_EQ(n, static_cast<int>(expected.size()));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(lastError(), 0);
        expectInStep();
    });
}

INSTANTIATE_TEST_SUITE_P(Links, Transparent, ::testing::Values(LinkKind::Tcp, LinkKind::Pty),
                         [](const auto& info) { return std::string(linkName(info.param)); });

} // namespace
