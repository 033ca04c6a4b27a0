// How replies are completed: by their length field ("USENUBO" 1) or by a quiet
// line ("USENUBO" 0), against a scripted peer.
#include "peer_fixture.h"

#include <cerrno>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using vktcp_test::advancedFrame;
using vktcp_test::Bytes;
using vktcp_test::GuardedBuffer;
using vktcp_test::request;
using vktcp_test::Script;
using vktcp_test::standardFrame;

using Clock = std::chrono::steady_clock;

// Copies the first n bytes of a frame, with n no larger than its size; head(kStd9, 3) is the
// 3-byte start that the gap and overlong-head cases send on its own.
Bytes head(const Bytes& frame, std::size_t n) {
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
}
// Copies from `from` to the end; tail(kStd9, 3) is the other 6 bytes, so head and tail at one cut
// rebuild the whole 9-byte frame.
Bytes tail(const Bytes& frame, std::size_t from) {
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
}

// One row of the length-framing table. `expected` above 0 is the frame length transceive must
// return, and below 0 is the code it must return and lastError() must then give. charTimeoutMs is
// handed to set as text.
struct FramingCase {
    const char* what;
    Script answer;
    int bufferSize;
    const char* charTimeoutMs;
    int expected;
    Bytes expectedBytes; // the buffer's first bytes when a frame is expected
    bool peerHangsUp;    // the connection ends in the case
    bool reset;          // the peer hangs up with RST
    int socketError;     // expected LASTSOCKETERROR, -1: not checked
};

// Built once and shared by several rows; kAdvLargest fills the 65535-byte buffer of its row
// exactly.
const Bytes kStd9 = standardFrame(9);
const Bytes kStd32 = standardFrame(0x20);
const Bytes kAdv300 = advancedFrame(300);
const Bytes kAdvLargest = advancedFrame(65535);

// The overlong rows give a buffer smaller than the frame, for example a 32-byte standard frame
// into 16 bytes or a 300-byte advanced frame into 299, which is one byte short. The one- and
// two-byte buffers cannot even hold the frame's head.
std::vector<FramingCase> lengthCases() {
    return {
        {"standard", Script::reply(kStd9), 64, "40", 9, kStd9, false, false, -1},
        {"shortest standard", Script::reply(standardFrame(5)), 64, "40", 5, standardFrame(5), false, false,
         -1},
        {"exact fit", Script::reply(standardFrame(16)), 16, "40", 16, standardFrame(16), false, false, -1},
        {"advanced", Script::reply(kAdv300), 400, "40", 300, kAdv300, false, false, -1},
        {"largest advanced", Script::reply(kAdvLargest), 65535, "40", 65535, kAdvLargest, false, false, -1},
        {"gaps below the character time-out", Script().sendInChunks(standardFrame(20), 3, 5ms), 64, "400", 20,
         standardFrame(20), false, false, -1},
        {"gap above the character time-out",
         Script().send(head(kStd9, 3)).pause(400ms).send(tail(kStd9, 3)),
         64,
         "30",
         -1230,
         {},
         false,
         false,
         -1},
        {"silence", Script::silence(), 64, "40", -1230, {}, false, false, -1},
        {"head 0", Script::reply({0, 0, 0x52, 0, 0}), 64, "40", -1232, {}, false, false, 0},
        {"head 1", Script::reply({1, 0, 0x52}), 64, "40", -1232, {}, false, false, 0},
        {"head 3", Script::reply({3, 0, 0x52}), 64, "40", -1232, {}, false, false, 0},
        {"head 4", Script::reply({4, 0, 0x52, 0}), 64, "40", -1232, {}, false, false, 0},
        {"advanced length 6", Script::reply({2, 0, 6, 0, 0x52, 0}), 64, "40", -1232, {}, false, false, 0},
        {"advanced length 0", Script::reply({2, 0, 0}), 64, "40", -1232, {}, false, false, 0},
        {"overlong standard", Script::reply(kStd32), 16, "40", -1270, {}, false, false, -1},
        {"overlong advanced", Script::reply(kAdv300), 299, "40", -1270, {}, false, false, -1},
        {"buffer of one byte", Script::reply(kStd9), 1, "40", -1270, {}, false, false, -1},
        {"buffer of two bytes", Script::reply(kStd9), 2, "40", -1270, {}, false, false, -1},
        {"overlong head, then silence",
         Script::reply(head(kStd32, 3)),
         16,
         "40",
         -1270,
         {},
         false,
         false,
         -1},
        {"overlong head, then FIN",
         Script().send(head(kStd32, 3)).close(),
         16,
         "40",
         -1270,
         {},
         true,
         false,
         -1},
        {"FIN mid-frame", Script().send(head(kStd9, 5)).close(), 64, "40", -1232, {}, true, false, 0},
        {"RST mid-frame",
         Script().send(head(kStd9, 5)).pause(20ms).close(),
         64,
         "40",
         -1232,
         {},
         true,
         true,
         ECONNRESET},
    };
}

class LengthFraming : public vktcp_test::PeerTest {};

// Each case opens its own connection and peer and tears both down at the end of its iteration, so
// no case sees another's leftover input or settings.
TEST_F(LengthFraming, CompletesRepliesByTheirLengthField) {
    for (const FramingCase& c : lengthCases()) {
        SCOPED_TRACE(c.what);
        vksim::TcpPeerOptions options;
        // Set before open(), which takes the options by move, so the RST row's peer gets
        // resetOnClose from the start.
        options.resetOnClose = c.reset;
        open(std::move(options));
        set("CHARTIMEOUT", c.charTimeoutMs);
        peer->expect(c.answer);
        GuardedBuffer buffer(static_cast<std::size_t>(c.bufferSize));
        const auto start = Clock::now();
        EXPECT_EQ(transceive(request(), buffer), c.expected);
        // The 3 s bound catches a read that never ends, such as the overlong head followed by
        // silence.
        EXPECT_LT(Clock::now() - start, 3s) << "the read must end";
        if (c.expected > 0) {
            EXPECT_EQ(buffer.first(c.expectedBytes.size()), c.expectedBytes);
        }
        // A refused overlong reply leaves the buffer untouched; GuardedBuffer starts all zero.
        if (c.expected == -1270) {
            EXPECT_TRUE(buffer.allZero());
        }
        if (c.expected < 0) {
            EXPECT_EQ(lastError(), c.expected);
        }
        if (c.socketError >= 0) {
            EXPECT_EQ(std::stoi(api.para(handle, "LASTSOCKETERROR")), c.socketError);
        }
        // Rows whose peer hangs up have no connection left to exchange a follow-up frame on.
        if (!c.peerHangsUp) {
            // Waits until the peer has played its whole script, so the frame pushed next comes
            // after every byte of this case's answer.
            ASSERT_TRUE(connection().waitIdle(5s));
            GuardedBuffer next(64);
            // The overlong rows share the success branch: their reply is consumed whole, so a
            // plain receive gets the following frame. The remaining failures can leave part of a
            // reply behind, which only a new transceive drops.
            if (c.expected > 0 || c.expected == -1270) {
                // The whole reply was taken: a frame pushed now is the next one read.
                connection().play(Script::reply(standardFrame(9, 0x77)));
                EXPECT_EQ(receive(next), 9);
            } else {
                // What is left of a refused reply is dropped by the next exchange.
                peer->expect(Script::reply(standardFrame(9, 0x77)));
                EXPECT_EQ(transceive(request(), next), 9);
            }
            EXPECT_EQ(next.first(9), standardFrame(9, 0x77));
        }
        // Zeroing the handle and resetting the peer leave the fixture ready for the next case's
        // open().
        EXPECT_EQ(api.DisConnect(handle), 0);
        handle = 0;
        peer.reset();
    }
}

// The 9-byte and 40-byte frames come as one reply; transceive returns 9 although the 512-byte
// buffer could hold all 49 bytes, and the 40 stay for receive.
TEST_F(LengthFraming, FramesInARowStayQueuedForTheNextReceive) {
    open();
    const Bytes second = advancedFrame(40, 0x33);
    Bytes both = standardFrame(9);
    both.insert(both.end(), second.begin(), second.end());
    peer->expect(Script::reply(both));
    GuardedBuffer buffer(512);
    EXPECT_EQ(transceive(request(), buffer), 9);
    EXPECT_EQ(buffer.first(9), standardFrame(9));
    EXPECT_EQ(receive(buffer), 40);
    EXPECT_EQ(buffer.first(40), second);
}

TEST_F(LengthFraming, InputWaitingBeforeTheRequestIsDroppedAndTheReplyReadWhole) {
    open();
    // A whole frame and the head of another wait in the socket before the request.
    Bytes stale = standardFrame(9, 0x01);
    // Three bytes of a 20-byte frame: if they were kept, the reply's first bytes would be read as
    // that frame's remaining 17.
    const Bytes cut = head(standardFrame(20, 0x02), 3);
    stale.insert(stale.end(), cut.begin(), cut.end());
    connection().play(Script::reply(stale));
    ASSERT_TRUE(connection().waitIdle(5s)); // on loopback, sent is queued at our end
    // The reply and a frame behind it come in one segment.
    Bytes answer = standardFrame(12, 0x03);
    const Bytes behind = standardFrame(9, 0x04);
    answer.insert(answer.end(), behind.begin(), behind.end());
    peer->expect(Script::reply(answer));
    GuardedBuffer buffer(64);
    // A return of 12 rather than the stale 9 shows the waiting input was dropped before the reply
    // was read.
    EXPECT_EQ(transceive(request(), buffer), 12);
    EXPECT_EQ(buffer.first(12), standardFrame(12, 0x03));
    EXPECT_EQ(receive(buffer), 9) << "the frame behind the reply stays queued";
    EXPECT_EQ(buffer.first(9), behind);
}

// With TIMEOUT 100 against a 400 ms pause the first exchange times out; waitIdle makes the late
// frame arrive before request 2, so the second transceive must drop it.
TEST_F(LengthFraming, ALateReplyIsDroppedByTheNextTransceive) {
    open();
    set("TIMEOUT", "100");
    // Scripts are queued in order: this one answers request 1, the next one request 2.
    peer->expect(Script().pause(400ms).send(standardFrame(9, 0x01)));
    peer->expect(Script::reply(standardFrame(9, 0x02)));
    GuardedBuffer buffer(64);
    EXPECT_EQ(transceive(request(1), buffer), -1230);
    ASSERT_TRUE(connection().waitIdle(5s)); // the late reply has been sent
    EXPECT_EQ(transceive(request(2), buffer), 9);
    EXPECT_EQ(buffer.first(9), standardFrame(9, 0x02)) << "the answer to the second request";
}

// No waitIdle here: with TIMEOUT 200 and a 300 ms pause the late frame arrives about 100 ms after
// the time-out, while the second transceive is already waiting.
TEST_F(LengthFraming, ALateReplyStillOnItsWayIsNotTakenByTheNextTransceive) {
    open();
    set("TIMEOUT", "200");
    // The late reply comes after the next request has been asked for.
    peer->expect(Script().pause(300ms).send(standardFrame(9, 0x01)));
    peer->expect(Script::reply(standardFrame(9, 0x02)));
    GuardedBuffer buffer(64);
    EXPECT_EQ(transceive(request(1), buffer), -1230);
    EXPECT_EQ(transceive(request(2), buffer), 9);
    EXPECT_EQ(buffer.first(9), standardFrame(9, 0x02)) << "the answer to the second request";
}

// The window is waited out whatever comes in it: a frame nobody waits for that
// comes first does not end it, and the late answer after it is dropped too.
TEST_F(LengthFraming, ALateReplyAfterOtherInputInItsWindowIsNotTakenByTheNextTransceive) {
    open();
    set("TIMEOUT", "200");
    set("CHARTIMEOUT", "20");
    // 250 ms after the first request a stray frame, the late answer 80 ms later;
    // the reader answers the second request 100 ms after it came.
    peer->expect(Script().pause(250ms).send(standardFrame(9, 0x07)).pause(80ms).send(standardFrame(9, 0x01)));
    // The 80 ms gap before the late answer is far above CHARTIMEOUT 20, so the stray frame and the
    // late answer arrive as two separate frames.
    peer->expect(Script().pause(100ms).send(standardFrame(9, 0x02)));
    GuardedBuffer buffer(64);
    EXPECT_EQ(transceive(request(1), buffer), -1230);
    EXPECT_EQ(transceive(request(2), buffer), 9);
    EXPECT_EQ(buffer.first(9), standardFrame(9, 0x02)) << "the answer to the second request";
}

// A receive after a timed-out transceive drops nothing: the late frame is its result. TIMEOUT goes
// to 5000 so the receive outlasts the 400 ms pause.
TEST_F(LengthFraming, ALateReplyIsWhatTheNextReceiveGets) {
    open();
    set("TIMEOUT", "100");
    peer->expect(Script().pause(400ms).send(standardFrame(9, 0x01)));
    GuardedBuffer buffer(64);
    EXPECT_EQ(transceive(request(1), buffer), -1230);
    set("TIMEOUT", "5000");
    EXPECT_EQ(receive(buffer), 9);
    EXPECT_EQ(buffer.first(9), standardFrame(9, 0x01));
}

class QuietFraming : public vktcp_test::PeerTest {};

TEST_F(QuietFraming, CompletesRepliesWhenTheLineStaysQuiet) {
    // Twelve distinct values with no length head, so the bytes left over from a short buffer can
    // be told apart.
    const Bytes twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* what;
        Script answer;
        int bufferSize;
        int expected;
        std::size_t rest; // bytes a following Receive gets
    };
    // For "longer than the buffer" 10 of the 12 bytes fill the buffer, and rest 2 means bytes 11
    // and 12 wait for the next Receive.
    const Case cases[] = {
        {"quiet after the bytes", Script::reply(twelve), 64, 12, 0},
        {"longer than the buffer", Script::reply(twelve), 10, 10, 2},
        {"exactly the buffer", Script::reply(twelve), 12, 12, 0},
        {"chunks below the character time-out", Script().sendInChunks(twelve, 4, 5ms), 64, 12, 0},
        {"nothing", Script::silence(), 64, -1230, 0},
        {"end of stream after bytes", Script().send(twelve).close(), 64, -1232, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        set("USENUBO", "0");
        // Only the chunked case raises CHARTIMEOUT to 400, keeping its 5 ms gaps far below the
        // character time-out.
        if (c.what == std::string("chunks below the character time-out")) set("CHARTIMEOUT", "400");
        // A failed exchange first, so that the last error is not 0.
        GuardedBuffer buffer(static_cast<std::size_t>(c.bufferSize));
        // With nothing sent this receive returns -1230 and sets the last error, so the checks
        // below can tell an error that was cleared from one that was left in place.
        EXPECT_EQ(receive(buffer), -1230);
        peer->expect(c.answer);
        EXPECT_EQ(transceive(request(), buffer), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(buffer.first(c.expected), Bytes(twelve.begin(), twelve.begin() + c.expected));
        }
        // A quiet end with room left clears the error. With "exactly the buffer", 12 bytes into 12
        // equals bufferSize, so the -1230 from the first receive stays.
        if (c.expected > 0 && c.expected < c.bufferSize) {
            EXPECT_EQ(lastError(), 0) << "a quiet end clears it";
        }
        if (c.expected == c.bufferSize) {
            EXPECT_EQ(lastError(), -1230) << "a full buffer leaves it";
        }
        if (c.expected < 0) {
            EXPECT_EQ(lastError(), c.expected);
        }
        // Only "longer than the buffer" has a rest: a second Receive returns 2 and the buffer
        // starts with the last two bytes of `twelve`.
        if (c.rest > 0) {
            EXPECT_EQ(receive(buffer), static_cast<int>(c.rest));
            EXPECT_EQ(buffer.first(c.rest),
                      Bytes(twelve.end() - static_cast<std::ptrdiff_t>(c.rest), twelve.end()));
        }
        EXPECT_EQ(api.DisConnect(handle), 0);
        handle = 0;
        peer.reset();
    }
}

} // namespace
