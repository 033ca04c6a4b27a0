// The simulated bus's timing and stream faults of a reader's replies, seen
// through the libusb functions it exports: what each IN read after one OUT
// transfer finds, how long a read waits for a reply held back, and the record
// of the faults that struck.
#include <usbsim/usbsim.h>
#include <vktesting/wait_until.h>

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using usbsim::ReplyFault;
using Clock = std::chrono::steady_clock;

constexpr unsigned kTimeoutMs = 40;
const Bytes kAnswer{0xA1, 0xA2};
const Bytes kSurplus{0xEE, 0xEE, 0xEE};

// What one IN read gave: its data, or a libusb error.
struct Read {
    int result = 0;
    Bytes data;
    Clock::duration took{};
    bool operator==(const Read& other) const { return result == other.result && data == other.data; }
};

void PrintTo(const Read& read, std::ostream* os) {
    *os << "result " << read.result << ", " << read.data.size() << " bytes";
}

Read answer(Bytes data) {
    return {0, std::move(data), {}};
}
const Read kTimedOut{LIBUSB_ERROR_TIMEOUT, {}, {}};

class ReplyFaultTest : public testing::Test {
  protected:
    void SetUp() override {
        usbsim::reset();
        usbsim::ReaderProfile profile;
        profile.vendor = 0x1234;
        reader_ = usbsim::plug(profile);
        ASSERT_EQ(libusb_init(nullptr), 0);
        openReader();
    }

    // Opens the reader's device on the bus now and claims its interface.
    void openReader() {
        if (handle_ != nullptr) libusb_close(handle_);
        handle_ = nullptr;
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(nullptr, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle_), 0);
        libusb_free_device_list(list, 1);
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    }

    void TearDown() override {
        if (handle_ != nullptr) libusb_close(handle_);
        libusb_exit(nullptr);
        usbsim::reset();
    }

    // The reader answers every OUT transfer with kAnswer, shaped by `fault`.
    void answerWith(ReplyFault fault) {
        usbsim::setHandler(reader_, [fault](const Bytes&) {
            usbsim::Reply reply(kAnswer);
            reply.fault = fault;
            reply.surplus = kSurplus;
            return reply;
        });
    }

    void send(bool control, unsigned timeout = kTimeoutMs) {
        std::uint8_t request[] = {0x10, 0x20};
        int sent = 0;
        if (control) {
            ASSERT_EQ(libusb_control_transfer(handle_, 0x40, 0, 0, 0, request, 2, timeout), 2);
        } else {
            ASSERT_EQ(libusb_bulk_transfer(handle_, 0x02, request, 2, &sent, timeout), 0);
        }
    }

    Read read(bool control, unsigned timeout = kTimeoutMs) {
        std::uint8_t buffer[16] = {};
        Read r;
        const auto start = Clock::now();
        int got = 0;
        if (control) {
            r.result = libusb_control_transfer(handle_, 0xC0, 0, 0, 0, buffer, sizeof buffer, timeout);
            got = r.result > 0 ? r.result : 0;
            r.result = r.result > 0 ? 0 : r.result;
        } else {
            r.result = libusb_bulk_transfer(handle_, 0x81, buffer, sizeof buffer, &got, timeout);
        }
        r.took = Clock::now() - start;
        r.data.assign(buffer, buffer + got);
        return r;
    }

    static std::vector<ReplyFault> struck() {
        std::vector<ReplyFault> faults;
        for (const usbsim::Struck& s : usbsim::takeStruck())
            faults.push_back(s.fault);
        return faults;
    }

    int reader_ = 0;
    libusb_device_handle* handle_ = nullptr;
};

struct FaultCase {
    const char* name;
    ReplyFault fault;
    bool control;
    std::vector<Read> reads;        // one OUT transfer, then these reads in turn
    std::vector<ReplyFault> struck; // the record after them
    int waitingRead = -1;           // the read that waits out its time-out
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyFaultCaseTest : public ReplyFaultTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(ReplyFaultCaseTest, ReadsAfterOneRequestFindWhatTheFaultMadeOfItsReply) {
    const FaultCase& c = GetParam();
    answerWith(c.fault);
    send(c.control);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        const Read r = read(c.control);
        EXPECT_EQ(r, c.reads[i]);
        if (static_cast<int>(i) == c.waitingRead) {
            EXPECT_GE(r.took, std::chrono::milliseconds(kTimeoutMs)) << "it waits out its time-out";
        }
    }
    EXPECT_EQ(struck(), c.struck);
    EXPECT_TRUE(struck().empty()) << "the record empties";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyFaultCaseTest,
    testing::Values(
        FaultCase{"None", ReplyFault::None, false, {answer(kAnswer), kTimedOut}, {}},
        FaultCase{
            "Late", ReplyFault::Late, false, {kTimedOut, answer(kAnswer), kTimedOut}, {ReplyFault::Late}, 0},
        FaultCase{"Lost", ReplyFault::Lost, false, {kTimedOut, kTimedOut}, {ReplyFault::Lost}, 0},
        FaultCase{"Twice",
                  ReplyFault::Twice,
                  false,
                  {answer(kAnswer), answer(kAnswer), kTimedOut},
                  {ReplyFault::Twice}},
        FaultCase{"Surplus",
                  ReplyFault::Surplus,
                  false,
                  {answer(kAnswer), answer(kSurplus), kTimedOut},
                  {ReplyFault::Surplus}},
        FaultCase{"LateOnControl",
                  ReplyFault::Late,
                  true,
                  {kTimedOut, answer(kAnswer), kTimedOut},
                  {ReplyFault::Late},
                  0},
        FaultCase{"TwiceOnControl",
                  ReplyFault::Twice,
                  true,
                  {answer(kAnswer), answer(kAnswer), kTimedOut},
                  {ReplyFault::Twice}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every read that meets a held reply before it is due fails after its own
// time-out, even one that outlasts the OUT transfer's time-out; the reply comes
// as the last of them gives up. Only a read begun after that takes it.
TEST_F(ReplyFaultTest, AHeldReplyComesAfterTheOutTransfersTimeOutAndTheReadsThatWaitedForIt) {
    answerWith(ReplyFault::Late);
    send(false, 100);
    const auto sent = Clock::now();
    EXPECT_EQ(read(false, 10), kTimedOut);
    EXPECT_EQ(read(false, 10), kTimedOut) << "still before the OUT transfer's time-out";
    const Read outlasting = read(false, 300);
    EXPECT_EQ(outlasting, kTimedOut) << "it began before the reply was due";
    EXPECT_GE(Clock::now() - sent, 300ms);
    EXPECT_EQ(read(false, 10), answer(kAnswer));
    EXPECT_EQ(struck(), std::vector<ReplyFault>{ReplyFault::Late}) << "one fault, struck once";
}

// A reader pulled out ends a read waiting for its held reply, and forgets
// what it had queued: plugged in again, it sends none of it.
TEST_F(ReplyFaultTest, ARemovedReaderEndsAReadWaitingForAHeldReplyAndForgetsItsQueue) {
    answerWith(ReplyFault::Late);
    send(false, 10000);
    usbsim::queueReply(reader_, kSurplus);
    auto waiting = std::async(std::launch::async, [this] { return read(false, 10000); });
    ASSERT_TRUE(vktesting::waitUntil([] { return usbsim::counters().waitingReads == 1; }));
    usbsim::unplug(reader_);
    const Read r = waiting.get();
    EXPECT_EQ(r.result, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_LT(r.took, 5s);
    EXPECT_EQ(usbsim::counters().waitingReads, 0);

    usbsim::replug(reader_);
    openReader();
    EXPECT_EQ(read(false, 10), kTimedOut);
}

} // namespace
