// Exchanges with a reader on a bus that behaves like a real one: a read with
// nothing waiting waits out its time-out, and an answer longer than a read's
// buffer stays waiting in packets. What waits on the reader's IN side before a
// request is read only where something may wait, until nothing comes, within
// one time-out of the reader.
#include "vkusb_fixture.h"

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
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
            return usbsim::Reply(ownAnswer(out[0]));
        });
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
