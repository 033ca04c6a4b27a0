// How a reader's IN side meets the host's reads on a Real bus: a read with
// nothing waiting waits out its time-out (or until data comes), a transfer
// longer than a read's buffer goes out in packets and its rest waits for the
// next read; and a reader that keeps sending.
#include <usbsim/usbsim.h>

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr unsigned char kIn = 0x81;

Bytes counting(std::size_t n, std::uint8_t from = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), from);
    return bytes;
}

class BusTimingTest : public testing::Test {
  protected:
    void plug(usbsim::BusTiming timing, bool bulk = true) {
        usbsim::reset();
        usbsim::ReaderProfile profile;
        profile.vendor = 0x1234;
        profile.timing = timing;
        if (!bulk) profile.endpoints = {};
        reader_ = usbsim::plug(profile);
        ASSERT_EQ(libusb_init(nullptr), 0);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(nullptr, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle_), 0);
        libusb_free_device_list(list, 1);
    }
    void TearDown() override {
        if (handle_ != nullptr) libusb_close(handle_);
        libusb_exit(nullptr);
        usbsim::reset();
    }

    // One bulk IN read of `room` bytes: the result, and the bytes it delivered.
    int bulkRead(std::size_t room, Bytes& data, unsigned timeout = 1000) {
        data.assign(room, 0);
        int got = -1;
        const int result =
            libusb_bulk_transfer(handle_, kIn, data.data(), static_cast<int>(room), &got, timeout);
        data.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
        return result;
    }

    int reader_ = 0;
    libusb_device_handle* handle_ = nullptr;
};

TEST_F(BusTimingTest, AReadWithNothingWaitingWaitsOutItsTimeOutOnARealBusOnly) {
    for (const usbsim::BusTiming timing : {usbsim::BusTiming::Immediate, usbsim::BusTiming::Real}) {
        const bool real = timing == usbsim::BusTiming::Real;
        SCOPED_TRACE(real ? "real" : "immediate");
        plug(timing);
        Bytes data;
        const auto start = Clock::now();
        EXPECT_EQ(bulkRead(64, data, 40), LIBUSB_ERROR_TIMEOUT);
        if (real) {
            EXPECT_GE(Clock::now() - start, 40ms);
        }
        std::uint8_t byte = 0;
        EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, 0, 0, 0, &byte, 1, 20), LIBUSB_ERROR_TIMEOUT);
        libusb_close(handle_);
        handle_ = nullptr;
        libusb_exit(nullptr);
    }
}

TEST_F(BusTimingTest, AWaitingReadTakesDataThatComesMeanwhile) {
    plug(usbsim::BusTiming::Real);
    std::thread sender([this] {
        while (usbsim::counters().waitingReads == 0)
            std::this_thread::yield();
        usbsim::queueReply(reader_, {1, 2, 3});
    });
    Bytes data;
    EXPECT_EQ(bulkRead(64, data, 60000), 0);
    EXPECT_EQ(data, (Bytes{1, 2, 3}));
    sender.join();
}

TEST_F(BusTimingTest, ATransferLongerThanTheBufferGoesOutInPacketsAndItsRestWaits) {
    plug(usbsim::BusTiming::Real);
    const Bytes reply = counting(2000); // packets of 512, 512, 512 and 464 bytes
    usbsim::queueReply(reader_, reply);
    usbsim::queueReply(reader_, {0xAA});
    Bytes data;
    EXPECT_EQ(bulkRead(512, data), 0);
    EXPECT_EQ(data, Bytes(reply.begin(), reply.begin() + 512));
    // Room for 600: one more packet fits whole, the next overflows the read
    // and its rest is lost; the last, short packet waits.
    EXPECT_EQ(bulkRead(600, data), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(data, Bytes(reply.begin() + 512, reply.begin() + 1112));
    EXPECT_EQ(bulkRead(4096, data), 0);
    EXPECT_EQ(data, Bytes(reply.begin() + 1536, reply.end()));
    EXPECT_EQ(bulkRead(4096, data), 0) << "the next transfer starts a read of its own";
    EXPECT_EQ(data, Bytes{0xAA});

    // Immediate: one read takes the transfer whole or overflows, the rest lost.
    TearDown();
    plug(usbsim::BusTiming::Immediate);
    usbsim::queueReply(reader_, reply);
    EXPECT_EQ(bulkRead(512, data), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(bulkRead(4096, data, 20), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(BusTimingTest, AVendorControlReadTakesItsLengthAndTheRestWaits) {
    plug(usbsim::BusTiming::Real, false);
    const Bytes reply = counting(70);
    usbsim::queueReply(reader_, reply);
    Bytes data(30);
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, 0, 0, 0, data.data(), 30, 1000), 30);
    EXPECT_EQ(data, Bytes(reply.begin(), reply.begin() + 30));
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, 0, 0, 0, data.data(), 30, 1000), 30);
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, 0, 0, 0, data.data(), 30, 1000), 10);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 10), Bytes(reply.begin() + 60, reply.end()));
}

TEST_F(BusTimingTest, AReaderThatKeepsSendingNeverGoesQuietUntilStopped) {
    plug(usbsim::BusTiming::Real);
    usbsim::keepSending(reader_, {7, 7});
    Bytes data;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bulkRead(512, data, 20), 0);
        EXPECT_EQ(data, (Bytes{7, 7}));
    }
    usbsim::queueReply(reader_, {1});
    EXPECT_EQ(bulkRead(512, data, 20), 0) << "queued transfers go first";
    EXPECT_EQ(data, Bytes{1});
    usbsim::keepSending(reader_, {}, false);
    EXPECT_EQ(bulkRead(512, data, 20), LIBUSB_ERROR_TIMEOUT);
}

} // namespace
