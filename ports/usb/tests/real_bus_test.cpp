// Exchanges with a reader on a bus that behaves like a real one: a read with
// nothing waiting waits out its time-out, and an answer longer than a read's
// buffer stays waiting in packets. What waits on the reader's IN side before a
// request is read only where something may wait, until nothing comes, within
// one time-out of the reader.
#include "vkusb_fixture.h"

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vkusbtest {
namespace {

constexpr std::uint32_t kId = 0x4711;
using Bytes = std::vector<std::uint8_t>;
using usbsim::Fn;

// Requests with this first byte are not answered.
constexpr std::uint8_t kUnanswered = 0xEE;
// A request with this first byte is answered by a stale answer of 64 KiB that
// comes after its read's time-out.
constexpr std::uint8_t kLateLong = 0xDD;
// Requests with this first byte get their own answer, after the time-out of
// every read that waits for it from the start.
constexpr std::uint8_t kLate = 0xCC;
// A request with this first byte is answered with kTwiceLength bytes, sent
// twice: longer than one packet of the reader (512 bytes), so a read of one
// packet's room fills its buffer and leaves the rest waiting.
constexpr std::uint8_t kTwiceLong = 0xBB;
constexpr std::size_t kPacket = 512;
constexpr std::size_t kTwiceLength = kPacket + 8;

// Every request's own answer: its first byte and that byte inverted.
Bytes ownAnswer(std::uint8_t tag) {
    return {tag, static_cast<std::uint8_t>(~tag)};
}

struct Mode {
    const char* name;
    bool bulk;
};

void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

class RealBusTest : public VkUsbTest, public testing::WithParamInterface<Mode> {
  protected:
    void SetUp() override {
        VkUsbTest::SetUp();
        usbsim::ReaderProfile profile = readerProfile(kId);
        profile.timing = usbsim::BusTiming::Real;
        if (!GetParam().bulk) profile.endpoints = {};
        reader_ = usbsim::plug(profile);
        handle_ = scanAndOpen(kId);
        ASSERT_GT(handle_, 0);
        ASSERT_EQ(api.setPara(handle_, "TIMEOUT", "50"), 0);
        usbsim::setHandler(reader_, [](const Bytes& out) {
            if (out[0] == kUnanswered) return usbsim::Reply();
            if (out[0] == kLateLong) {
                usbsim::Reply late(Bytes(65536, 0x5A));
                late.fault = usbsim::ReplyFault::Late;
                return late;
            }
            if (out[0] == kTwiceLong) {
                usbsim::Reply twice(Bytes(kTwiceLength, kTwiceLong));
                twice.fault = usbsim::ReplyFault::Twice;
                return twice;
            }
            usbsim::Reply answer(ownAnswer(out[0]));
            if (out[0] == kLate) answer.fault = usbsim::ReplyFault::Late;
            return answer;
        });
    }

    int transmit(std::uint8_t tag) {
        std::uint8_t tx[] = {tag};
        return api.Transmit(handle_, const_cast<char*>(kInterface), tx, 1);
    }
    // A receive with room for more than an answer: the bytes read, or the failure.
    Bytes receive(int expected) {
        Bytes rx(16);
        const int result = api.Receive(handle_, const_cast<char*>(kInterface), rx.data(), 16);
        EXPECT_EQ(result, expected);
        rx.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
        return rx;
    }
    int transceive(std::uint8_t tag, Bytes& rx) {
        std::uint8_t tx[] = {tag};
        const int result = api.Transceive(handle_, const_cast<char*>(kInterface), 0, tx, 1, rx.data(),
                                          static_cast<int>(rx.size()));
        rx.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
        return result;
    }
    // An exchange with room for more than its answer: the answer's bytes.
    Bytes exchange(std::uint8_t tag, std::size_t room = 16) {
        Bytes rx(room);
        EXPECT_EQ(transceive(tag, rx), 2);
        return rx;
    }

    // The transfers on the bus since the last clearCalls: true for a write.
    std::vector<bool> transfers() const {
        std::vector<bool> writes;
        const bool bulk = GetParam().bulk;
        for (const usbsim::Call& call : usbsim::calls(bulk ? Fn::BulkTransfer : Fn::ControlTransfer))
            writes.push_back(bulk ? (call.endpoint & LIBUSB_ENDPOINT_IN) == 0 : call.requestType == 0x40);
        return writes;
    }

    int reader_ = 0;
    int handle_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Modes, RealBusTest, testing::Values(Mode{"Bulk", true}, Mode{"Control", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// After an exchange that ended clean nothing waits: the request goes out at
// once and its answer is read, two transfers. Where something may wait (the
// device just opened or reset, a read that timed out, failed or filled its
// buffer, a transmit whose answer was not received) it is read first, until a
// read finds nothing.
TEST_P(RealBusTest, ARequestIsPrecededByAReadOnlyWhereSomethingMayWait) {
    struct Before {
        const char* name;
        std::function<void()> step;
        bool readFirst;
    };
    const std::uint8_t transmitted[] = {0x33};
    char iface[] = "NUBO-RCI2";
    const std::vector<Before> rows = {
        {"the device just opened", [] {}, true},
        {"an exchange that ended clean", [&] { exchange(0x31); }, false},
        {"a transmit and a receive that ended clean",
         [&] {
             EXPECT_EQ(api.Transmit(handle_, iface, const_cast<std::uint8_t*>(transmitted), 1), 0);
             Bytes rx(16);
             EXPECT_EQ(api.Receive(handle_, iface, rx.data(), 16), 2);
         },
         false},
        {"a read that timed out",
         [&] {
             Bytes rx(16);
             EXPECT_EQ(transceive(kUnanswered, rx), -1130);
         },
         true},
        {"a read that filled its buffer", [&] { exchange(0x32, 2); }, true},
        {"a read that failed",
         [&] {
             usbsim::injectResult(reader_, GetParam().bulk ? Fn::BulkTransfer : Fn::ControlTransfer, 2,
                                  LIBUSB_ERROR_PIPE);
             Bytes rx(16);
             EXPECT_LT(transceive(0x34, rx), 0);
         },
         true},
        {"a transmit whose answer was not received",
         [&] { EXPECT_EQ(api.Transmit(handle_, iface, const_cast<std::uint8_t*>(transmitted), 1), 0); },
         true},
        {"a device reset", [&] { EXPECT_EQ(api.setPara(handle_, "RESETDEVICE", "1"), 0); }, true},
    };
    std::uint8_t tag = 0x40;
    for (const Before& row : rows) {
        SCOPED_TRACE(std::string("after ") + row.name);
        row.step();
        usbsim::clearCalls();
        ++tag;
        EXPECT_EQ(exchange(tag), ownAnswer(tag));
        const std::vector<bool> writes = transfers();
        if (row.readFirst) {
            ASSERT_GE(writes.size(), 3u);
            EXPECT_FALSE(writes.front()) << "a read first";
            EXPECT_EQ(std::count(writes.begin(), writes.end(), true), 1);
        } else {
            EXPECT_EQ(writes, (std::vector<bool>{true, false})) << "the request and its answer alone";
        }
    }
}

// An answer of 64 KiB that comes after its read gave up waits in 128 packets:
// none of it reaches the next request, which gets its own answer.
TEST_P(RealBusTest, AStaleAnswerOfSixtyFourKiBNeverReachesALaterRequest) {
    Bytes rx(65536);
    EXPECT_EQ(transceive(kLateLong, rx), -1130);
    for (std::uint8_t tag : {0x51, 0x52}) {
        rx.assign(65536, 0);
        EXPECT_EQ(transceive(tag, rx), 2);
        EXPECT_TRUE(rx == ownAnswer(tag)) << "the answer's first byte " << int(rx.empty() ? -1 : rx[0]);
    }
}

// A request that goes out between a transmit and its receive, or a second
// transmit, can leave an answer waiting that the receive does not take: it
// takes one answer, the transmit's or the other's, and the other one waits
// (its read gave up behind the transmit's late answer, or no read of it came
// yet, or the reader held back an answer and those behind it longer than the
// reads waited). Behind the rest of an answer whose read filled its buffer a copy may
// wait that a receive of that rest does not take. What a receive took settles
// no more than one answer: the next exchange, and the one after, get their own
// answers. So does an exchange after a read that drops what waits failed: its
// request is not sent, and what waited stays for the next drop.
TEST_P(RealBusTest, WhatAReceiveOrAFailedDropLeavesWaitingReachesNoLaterRequest) {
    const int failed = GetParam().bulk ? -1139 : -1180;
    struct Row {
        const char* name;
        std::function<void()> steps;
    };
    const std::vector<Row> rows = {
        {"a transceive's read gave up behind the transmit's late answer, which the receive took",
         [&] {
             EXPECT_EQ(transmit(kLate), 0);
             Bytes rx(16);
             EXPECT_EQ(transceive(0x71, rx), -1130);
             EXPECT_EQ(receive(2), ownAnswer(kLate));
         }},
        {"the receive gave up behind its transmit's late answer, another transmit's receive took it",
         [&] {
             EXPECT_EQ(transmit(kLate), 0);
             EXPECT_EQ(transmit(0x72), 0);
             receive(-1130);
             EXPECT_EQ(receive(2), ownAnswer(kLate));
         }},
        {"requests whose reads gave up behind an answer held back longer than their time-out, then a receive "
         "took that answer",
         [&] {
             // The reader holds the transmit's answer back for 500 ms, and the
             // answers after it behind it, while reads wait 50 ms each.
             ASSERT_EQ(api.setPara(handle_, "TIMEOUT", "500"), 0);
             const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
             EXPECT_EQ(transmit(kLate), 0);
             ASSERT_EQ(api.setPara(handle_, "TIMEOUT", "50"), 0);
             Bytes rx(16);
             EXPECT_EQ(transceive(0x74, rx), -1130);
             rx.assign(16, 0);
             EXPECT_EQ(transceive(0x75, rx), -1130);
             EXPECT_EQ(transmit(0x76), 0);
             ASSERT_LT(std::chrono::steady_clock::now(), heldUntil) << "the machine was too slow to hold it";
             std::this_thread::sleep_until(heldUntil + std::chrono::milliseconds(20));
             EXPECT_EQ(receive(2), ownAnswer(kLate));
         }},
        {"a transceive's read filled its buffer, a receive took the rest, the reader sent the answer twice",
         [&] {
             Bytes rx(kPacket);
             EXPECT_EQ(transceive(kTwiceLong, rx), static_cast<int>(kPacket));
             EXPECT_EQ(receive(static_cast<int>(kTwiceLength - kPacket)).size(), kTwiceLength - kPacket);
         }},
        {"a read that drops what waits failed",
         [&] {
             Bytes rx(16);
             EXPECT_EQ(transceive(kLate, rx), -1130);
             usbsim::injectResult(reader_, GetParam().bulk ? Fn::BulkTransfer : Fn::ControlTransfer, 1,
                                  LIBUSB_ERROR_PIPE);
             usbsim::clearCalls();
             rx.assign(16, 0);
             EXPECT_EQ(transceive(0x73, rx), failed) << "answered with " << testing::PrintToString(rx);
             const std::vector<bool> writes = transfers();
             EXPECT_EQ(std::count(writes.begin(), writes.end(), true), 0) << "the request was sent";
         }},
    };
    std::uint8_t tag = 0x80;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row begins with nothing left of the rows before: the first
        // request after a reset drops what waits.
        ASSERT_EQ(api.setPara(handle_, "RESETDEVICE", "1"), 0);
        row.steps();
        for (int i = 0; i < 2; ++i) {
            ++tag;
            Bytes rx(kPacket); // room for a whole packet of what may wait
            EXPECT_EQ(transceive(tag, rx), 2);
            EXPECT_TRUE(rx == ownAnswer(tag)) << rx.size() << " bytes, the first "
                                              << int(rx.empty() ? -1 : rx[0]) << " for request " << int(tag);
        }
    }
}

// A reader whose IN side does not go quiet within one time-out: the request is
// not sent and fails with -1138; once the reader is quiet again, requests go
// out and get their own answers.
TEST_P(RealBusTest, AReaderThatKeepsSendingForAWholeTimeOutGetsNoRequest) {
    Bytes rx(16);
    EXPECT_EQ(transceive(kUnanswered, rx), -1130);
    usbsim::keepSending(reader_, {0x77, 0x77});
    usbsim::clearCalls();
    rx.assign(16, 0);
    EXPECT_EQ(transceive(0x61, rx), -1138);
    EXPECT_EQ(api.lastError(), -1138);
    const std::vector<bool> writes = transfers();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), true), 0) << "the request was sent";
    usbsim::keepSending(reader_, {}, false);
    EXPECT_EQ(exchange(0x62), ownAnswer(0x62));
}

} // namespace
} // namespace vkusbtest
