// Configuring an opened reader, the transfer set-up (bulk or vendor control
// transfers), exchanges and their failures.
#include "vkusb_fixture.h"

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace vkusbtest {
namespace {

constexpr std::uint32_t kId = 0x4711;
using Bytes = std::vector<std::uint8_t>;
using usbsim::Fn;

// Keeps the endpoint of each recorded call in the order recorded, so a call sequence can be
// compared with a plain list such as {0x81, 0x02, 0x81}.
std::vector<int> endpointsOf(const std::vector<usbsim::Call>& calls) {
    std::vector<int> endpoints;
    for (const auto& call : calls)
        endpoints.push_back(call.endpoint);
    return endpoints;
}

class TransferTest : public VkUsbTest {
  protected:
    // Plugs a reader, scans and opens it.
    int open(const usbsim::ReaderProfile& profile) {
        // Each call plugs a fresh simulated reader and overwrites reader_, so later injectResult
        // and setHandler calls reach only the last reader plugged. EXPECT rather than ASSERT lets
        // a failed open return its handle value to the caller, whose own checks then fail.
        reader_ = usbsim::plug(profile);
        const int handle = scanAndOpen(kId);
        EXPECT_GT(handle, 0);
        return handle;
    }
    // The default profile from readerProfile(kId) is used as is; the no-argument open is what the
    // tests below expect to run in bulk mode.
    int open() { return open(readerProfile(kId)); }

    // The whole of rx is offered as room for the answer, and rx is not resized afterwards: callers
    // compare only the prefix the returned count covers. The interface name is kInterface and the
    // third argument is always 0.
    int transceive(int handle, const Bytes& tx, Bytes& rx) {
        return api.Transceive(handle, const_cast<char*>(kInterface), 0, const_cast<std::uint8_t*>(tx.data()),
                              static_cast<int>(tx.size()), rx.data(), static_cast<int>(rx.size()));
    }

    int reader_ = 0;
};

// --- Configuration at open ------------------------------------------------------

TEST_F(TransferTest, OnlyAConfigurationOtherThanOneIsSetToOne) {
    // Indexed by configuration value, 1 and 2, so index 0 stays unused.
    int readers[3] = {};
    // Two readers with two configurations each: kId + 1 already in configuration 1, kId + 2 in
    // configuration 2.
    for (const std::uint8_t value : {1, 2}) {
        usbsim::ReaderProfile profile = readerProfile(kId + value);
        profile.numConfigurations = 2;
        profile.configurationValue = value;
        readers[value] = usbsim::plug(profile);
    }
    ASSERT_EQ(api.Scan(VKUSB_SCAN_ALL, nullptr), 0);
    EXPECT_GT(api.OpenDevice(kId + 1), 0);
    EXPECT_GT(api.OpenDevice(kId + 2), 0);
    // Exactly one SetConfiguration is expected: the reader in configuration 2 is moved to 1, and
    // the one already in 1 is left alone.
    const auto sets = usbsim::calls(Fn::SetConfiguration);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].reader, readers[2]);
    EXPECT_EQ(sets[0].value, 1);
}

// fn names the libusb step made to fail while the device is configured at open; expected is the
// code both OpenDevice and lastError must then return.
struct ConfigFailure {
    const char* name;
    Fn fn;
    int expected;
};

// Test names carry the case; gtest prints the case by its name too.
void PrintTo(const ConfigFailure& c, std::ostream* os) {
    *os << c.name;
}

class ConfigFailureTest : public TransferTest, public testing::WithParamInterface<ConfigFailure> {};

TEST_P(ConfigFailureTest, AFailedConfigurationClosesAndASecondOpenWorks) {
    usbsim::ReaderProfile profile = readerProfile(kId);
    profile.numConfigurations = 2;
    profile.configurationValue = 2;
    reader_ = usbsim::plug(profile);
    ASSERT_EQ(api.Scan(VKUSB_SCAN_ALL, nullptr), 0);
    // The injection hits only the first call of that step, so the reopen below makes the same call
    // again without the fault.
    usbsim::injectResult(reader_, GetParam().fn, 1, LIBUSB_ERROR_IO);
    EXPECT_EQ(api.OpenDevice(kId), GetParam().expected);
    EXPECT_EQ(api.lastError(), GetParam().expected);
    // No libusb handle stays open after the failed open, and the device list reads 0.
    EXPECT_EQ(usbsim::counters().liveHandles, 0) << "the unconfigured handle is closed";
    EXPECT_EQ(api.GetDeviceList(0), 0);

    // The failed attempt left the reader in configuration 2, so the second open must set the
    // configuration again before an exchange works.
    const int handle = api.OpenDevice(kId);
    ASSERT_GT(handle, 0);
    EXPECT_FALSE(usbsim::calls(Fn::SetConfiguration).empty());
    answerEvery(reader_, {0x01});
    Bytes rx(8);
    EXPECT_EQ(transceive(handle, {0xAA}, rx), 1);
}

// A failed descriptor read maps to -1167 and a failed SetConfiguration to -1104.
INSTANTIATE_TEST_SUITE_P(Steps, ConfigFailureTest,
                         testing::Values(ConfigFailure{"DescriptorRead", Fn::GetConfigDescriptor, -1167},
                                         ConfigFailure{"SetConfiguration", Fn::SetConfiguration, -1104}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Transfer set-up ----------------------------------------------------------------

TEST_F(TransferTest, ABulkPairIsDrivenWithBulkTransfers) {
    const int handle = open();
    // The handler answers each request with its bytes reversed: {1, 2, 3} gets {3, 2, 1}.
    usbsim::setHandler(reader_, [](const Bytes& out) { return Bytes{out.rbegin(), out.rend()}; });
    usbsim::clearCalls();
    // Prefilled with 0xEE, so zeros past the answer show that the read buffer was cleared before
    // the read.
    Bytes rx(16, 0xEE);
    EXPECT_EQ(transceive(handle, {1, 2, 3}, rx), 3);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 3), (Bytes{3, 2, 1}));
    EXPECT_EQ(Bytes(rx.begin() + 3, rx.end()), Bytes(13, 0)) << "the read buffer is zeroed first";
    // A short read drops what waits before the request goes out.
    const auto bulk = usbsim::calls(Fn::BulkTransfer);
    // Three bulk transfers in order: a 1 ms read on IN endpoint 0x81 that drops what waits since
    // the open, the 3-byte write to OUT endpoint 0x02 with the default 1000 ms time-out, then the
    // answer read asking for all 16 bytes of room.
    ASSERT_EQ(bulk.size(), 3u);
    EXPECT_EQ(bulk[0].endpoint, 0x81);
    EXPECT_EQ(bulk[0].timeout, 1u);
    EXPECT_EQ(bulk[1].endpoint, 0x02);
    EXPECT_EQ(bulk[1].length, 3);
    EXPECT_EQ(bulk[1].timeout, 1000u);
    EXPECT_EQ(bulk[2].endpoint, 0x81);
    EXPECT_EQ(bulk[2].length, 16);
    // The interface is claimed once, after detaching the kernel driver once, and no control
    // transfer is used while a bulk pair exists.
    EXPECT_EQ(usbsim::calls(Fn::ClaimInterface).size(), 1u);
    EXPECT_EQ(usbsim::calls(Fn::DetachKernelDriver).size(), 1u);
    EXPECT_TRUE(usbsim::calls(Fn::ControlTransfer).empty());
    EXPECT_EQ(api.lastError(), 0);

    // The set-up runs once.
    Bytes again(4);
    // No clearCalls ran since the first exchange, so a ClaimInterface count still at 1 shows that
    // the set-up does not run again.
    EXPECT_EQ(transceive(handle, {9}, again), 1);
    EXPECT_EQ(usbsim::calls(Fn::ClaimInterface).size(), 1u);
}

struct EndpointCase {
    const char* name;
    std::vector<usbsim::Endpoint> endpoints;
};

// Test names carry the case; gtest prints the case by its name too.
void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlModeTest : public TransferTest, public testing::WithParamInterface<EndpointCase> {};

// Each endpoint list here lacks an IN and OUT bulk pair, so the exchange must go through vendor
// control transfers.
TEST_P(ControlModeTest, WithoutABulkPairVendorRequestsCarryTheBytes) {
    usbsim::ReaderProfile profile = readerProfile(kId);
    profile.endpoints = GetParam().endpoints;
    const int handle = open(profile);
    // Answers with the length of the request, so {5, 6} gets {2}.
    usbsim::setHandler(reader_,
                       [](const Bytes& out) { return Bytes{static_cast<std::uint8_t>(out.size())}; });
    usbsim::clearCalls();
    Bytes rx(32, 0xEE);
    EXPECT_EQ(transceive(handle, {5, 6}, rx), 1);
    EXPECT_EQ(rx[0], 2);
    const auto control = usbsim::calls(Fn::ControlTransfer);
    ASSERT_EQ(control.size(), 3u);
    // By the USB request-type encoding, 0xC0 is a vendor device-to-host request and 0x40 a vendor
    // host-to-device request. The order is the 1 ms drop read, the write with request 0 and 2
    // bytes, then the read asking for the full 32 bytes of room.
    EXPECT_EQ(control[0].requestType, 0xC0) << "what waits is dropped first";
    EXPECT_EQ(control[0].timeout, 1u);
    EXPECT_EQ(control[1].requestType, 0x40);
    EXPECT_EQ(control[1].request, 0);
    EXPECT_EQ(control[1].length, 2);
    EXPECT_EQ(control[1].timeout, 1000u);
    EXPECT_EQ(control[2].requestType, 0xC0);
    EXPECT_EQ(control[2].length, 32);
    EXPECT_TRUE(usbsim::calls(Fn::BulkTransfer).empty());
    EXPECT_EQ(usbsim::calls(Fn::ClaimInterface).size(), 1u) << "the claim is tried in control mode too";
}

// InterruptPair has an IN and OUT endpoint of transfer type 3, interrupt, which does not count as
// a bulk pair.
INSTANTIATE_TEST_SUITE_P(Endpoints, ControlModeTest,
                         testing::Values(EndpointCase{"InOnly", {usbsim::kBulkIn}},
                                         EndpointCase{"OutOnly", {usbsim::kBulkOut}},
                                         EndpointCase{"None", {}},
                                         EndpointCase{"InterruptPair", {{0x83, 3}, {0x04, 3}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, AFailedClaimLeavesControlModeUntilClose) {
    const int handle = open();
    // The claim fails with BUSY during the set-up run by the first exchange, and that exchange
    // reports -1145 without any bulk transfer.
    usbsim::injectResult(reader_, Fn::ClaimInterface, 1, LIBUSB_ERROR_BUSY);
    Bytes rx(8);
    EXPECT_EQ(transceive(handle, {1}, rx), -1145);
    EXPECT_EQ(api.lastError(), -1145);
    EXPECT_TRUE(usbsim::calls(Fn::BulkTransfer).empty());

    usbsim::clearCalls();
    answerEvery(reader_, {7});
    // Later exchanges on the same handle fall back to control transfers (drop read, write, read)
    // and never try the claim again.
    EXPECT_EQ(transceive(handle, {1}, rx), 1);
    EXPECT_EQ(usbsim::calls(Fn::ControlTransfer).size(), 3u);
    EXPECT_TRUE(usbsim::calls(Fn::ClaimInterface).empty()) << "no second set-up";

    // Closing resets the mode: the next open runs the set-up again.
    EXPECT_EQ(api.CloseDevice(handle), 0);
    // After CloseDevice the handle's mode is reset, so this open runs the set-up again; with the
    // claim no longer failing, the next exchange uses three bulk transfers.
    const int again = api.OpenDevice(kId);
    ASSERT_GT(again, 0);
    usbsim::clearCalls();
    EXPECT_EQ(transceive(again, {1}, rx), 1);
    EXPECT_EQ(usbsim::calls(Fn::BulkTransfer).size(), 3u);
}

TEST_F(TransferTest, AFailedSetUpDescriptorReadLeavesControlMode) {
    const int handle = open();
    // A failed configuration-descriptor read during the set-up gives -1167 and, like a failed
    // claim, leaves the handle in control mode.
    usbsim::injectResult(reader_, Fn::GetConfigDescriptor, 1, LIBUSB_ERROR_IO);
    Bytes rx(8);
    EXPECT_EQ(transceive(handle, {1}, rx), -1167);
    answerEvery(reader_, {7});
    EXPECT_EQ(transceive(handle, {1}, rx), 1);
    EXPECT_EQ(usbsim::calls(Fn::ControlTransfer).size(), 3u);
}

// --- Transfer errors ----------------------------------------------------------------

struct TransferError {
    const char* name;
    bool bulk;
    // The preceding exchange ended clean, so no drop read comes before the write, and call 1 is
    // the write and call 2 the read.
    int failingCall; // 1 the write, 2 the read (no read before the write: the exchange before ended clean)
    int libusbResult;
    int expected;
    // Only a bulk time-out clears halts, first on OUT endpoint 0x02 and then on IN endpoint 0x81.
    // The other cases expect none.
    std::vector<int> halts; // endpoints cleared, in order
};

// Test names carry the case; gtest prints the case by its name too.
void PrintTo(const TransferError& c, std::ostream* os) {
    *os << c.name;
}

class TransferErrorTest : public TransferTest, public testing::WithParamInterface<TransferError> {};

TEST_P(TransferErrorTest, LibusbResultsMapToCodesAndTheReaderStaysUsable) {
    const TransferError& c = GetParam();
    usbsim::ReaderProfile profile = readerProfile(kId);
    if (!c.bulk) profile.endpoints = {};
    const int handle = open(profile);
    const Fn fn = c.bulk ? Fn::BulkTransfer : Fn::ControlTransfer;
    Bytes rx(8);
    answerEvery(reader_, {1});
    // The first exchange runs the set-up and ends clean, so the failing exchange starts straight
    // with its write.
    EXPECT_EQ(transceive(handle, {1}, rx), 1) << "set-up done";
    usbsim::clearCalls();
    usbsim::injectResult(reader_, fn, c.failingCall, c.libusbResult);
    EXPECT_EQ(transceive(handle, {1}, rx), c.expected);
    EXPECT_EQ(api.lastError(), c.expected);
    int deviceError = 0;
    char text[64];
    // Reads the handle's own last error and text, which must carry the same code as the global
    // lastError.
    api.GetLastError(handle, &deviceError, text);
    EXPECT_EQ(deviceError, c.expected);
    // A failed write leaves one call, a failed read two: the read is skipped once the write fails.
    EXPECT_EQ(usbsim::calls(fn).size(), static_cast<std::size_t>(c.failingCall))
        << "a failed write skips the read";
    EXPECT_EQ(endpointsOf(usbsim::calls(Fn::ClearHalt)), c.halts);

    // Still open and usable.
    usbsim::setHandler(reader_, [](const Bytes&) { return Bytes{3, 3}; });
    // Only at least one byte is required: the exchange after a failure may first drop what waits,
    // and the answer is {3, 3}.
    Bytes fresh(8);
    const int count = transceive(handle, {1}, fresh);
    EXPECT_GE(count, 1);
}

// The mapping covers time-out to -1130 and no device to -1137. Stall and overflow give -1139 in
// bulk mode and -1180 in control mode.
INSTANTIATE_TEST_SUITE_P(
    Results, TransferErrorTest,
    testing::Values(TransferError{"BulkWriteTimeout", true, 1, LIBUSB_ERROR_TIMEOUT, -1130, {0x02, 0x81}},
                    TransferError{"BulkReadTimeout", true, 2, LIBUSB_ERROR_TIMEOUT, -1130, {0x02, 0x81}},
                    TransferError{"BulkWriteNoDevice", true, 1, LIBUSB_ERROR_NO_DEVICE, -1137, {}},
                    TransferError{"BulkReadNoDevice", true, 2, LIBUSB_ERROR_NO_DEVICE, -1137, {}},
                    TransferError{"BulkWriteStall", true, 1, LIBUSB_ERROR_PIPE, -1139, {}},
                    TransferError{"BulkReadOverflow", true, 2, LIBUSB_ERROR_OVERFLOW, -1139, {}},
                    TransferError{"ControlWriteTimeout", false, 1, LIBUSB_ERROR_TIMEOUT, -1130, {}},
                    TransferError{"ControlReadTimeout", false, 2, LIBUSB_ERROR_TIMEOUT, -1130, {}},
                    TransferError{"ControlWriteNoDevice", false, 1, LIBUSB_ERROR_NO_DEVICE, -1137, {}},
                    TransferError{"ControlReadStall", false, 2, LIBUSB_ERROR_PIPE, -1180, {}},
                    TransferError{"ControlReadOverflow", false, 2, LIBUSB_ERROR_OVERFLOW, -1180, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 10-byte answer does not fit the 4-byte buffer, and in bulk mode that is reported as -1139,
// the same code as a libusb overflow.
TEST_F(TransferTest, AReplyLongerThanTheBufferOverflowsInBulkMode) {
    const int handle = open();
    answerEvery(reader_, Bytes(10, 0x55));
    Bytes rx(4);
    EXPECT_EQ(transceive(handle, {1}, rx), -1139);
}

TEST_F(TransferTest, AnUnpluggedReaderIsNotPresentUntilRescanned) {
    const int handle = open();
    Bytes rx(4);
    answerEvery(reader_, {4});
    ASSERT_EQ(transceive(handle, {1}, rx), 1);
    // After the unplug an exchange gives -1137, and the handle reads as not present while
    // lastError stays 0.
    usbsim::unplug(reader_);
    EXPECT_EQ(transceive(handle, {1}, rx), -1137);
    EXPECT_EQ(api.IsDevicePresent(handle), 0);
    EXPECT_EQ(api.lastError(), 0);
    // Replugging alone is not enough: only a new Scan makes the same handle present and usable
    // again.
    usbsim::replug(reader_);
    EXPECT_EQ(api.Scan(VKUSB_SCAN_ALL, nullptr), 0);
    EXPECT_EQ(api.IsDevicePresent(handle), 1);
    EXPECT_EQ(transceive(handle, {1}, rx), 1);
}

// An answer later than its read's time-out, and an answer sent twice or bytes
// behind an answer whose read filled its buffer (more may follow), wait on the
// reader's IN side when the next request goes out: none of them may pass for
// that request's answer, whether it goes out through VKUSB_Transceive or
// VKUSB_Transmit. (Behind a read that ended short of its buffer nothing is
// looked for: vkusb.h says so.)
struct StaleInputCase {
    const char* name;
    // The fault the simulated reader applies to every odd-numbered request's answer. bulk picks
    // bulk or control mode.
    usbsim::ReplyFault fault;
    bool bulk;
};

// Test names carry the case; gtest prints the case by its name too.
void PrintTo(const StaleInputCase& c, std::ostream* os) {
    *os << c.name;
}

class StaleInputTest : public TransferTest, public testing::WithParamInterface<StaleInputCase> {};

TEST_P(StaleInputTest, WhatWaitsBeforeARequestGoesOutIsNoAnswerToIt) {
    const StaleInputCase& c = GetParam();
    usbsim::ReaderProfile profile = readerProfile(kId);
    if (!c.bulk) profile.endpoints = {};
    const int handle = open(profile);
    ASSERT_EQ(api.setPara(handle, "TIMEOUT", "50"), 0);
    // Every answer is the request's byte twice; odd requests' answers go wrong.
    int requests = 0;
    // requests counts every request the handler sees. The 1st and 3rd are odd, so they get the
    // fault plus the surplus bytes {0xEE, 0xEE}, and the 2nd and 4th answer cleanly.
    usbsim::setHandler(reader_, [&requests, &c](const Bytes& out) {
        usbsim::Reply reply(Bytes{out[0], out[0]});
        if (++requests % 2 == 1) {
            reply.fault = c.fault;
            reply.surplus = {0xEE, 0xEE};
        }
        return reply;
    });
    // A late answer makes its read time out (-1130). A doubled answer or one with surplus still
    // fills the 2-byte buffer exactly, giving 2.
    const int faulty = c.fault == usbsim::ReplyFault::Late ? -1130 : 2;
    char iface[] = "NUBO-RCI2";
    // The buffer is exactly the answer's size, so a read fills it, and whatever follows must be
    // dropped before the next request.
    Bytes full(2); // room for the answer alone
    Bytes rx(8);
    EXPECT_EQ(transceive(handle, {1}, full), faulty);
    EXPECT_EQ(transceive(handle, {2}, rx), 2);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 2), (Bytes{2, 2})) << "the answer to a transceive";
    EXPECT_EQ(transceive(handle, {3}, full), faulty);
    std::uint8_t tx[] = {4};
    EXPECT_EQ(api.Transmit(handle, iface, tx, 1), 0);
    EXPECT_EQ(api.Receive(handle, iface, rx.data(), 8), 2);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 2), (Bytes{4, 4})) << "the answer to a transmit";
    // Two faults must have struck, one for each odd request, which shows that the stale bytes
    // really were waiting.
    EXPECT_EQ(usbsim::takeStruck().size(), 2u) << "both faults took place";
}

INSTANTIATE_TEST_SUITE_P(Faults, StaleInputTest,
                         testing::Values(StaleInputCase{"LateBulk", usbsim::ReplyFault::Late, true},
                                         StaleInputCase{"TwiceBulk", usbsim::ReplyFault::Twice, true},
                                         StaleInputCase{"SurplusBulk", usbsim::ReplyFault::Surplus, true},
                                         StaleInputCase{"LateControl", usbsim::ReplyFault::Late, false},
                                         StaleInputCase{"TwiceControl", usbsim::ReplyFault::Twice, false},
                                         StaleInputCase{"SurplusControl", usbsim::ReplyFault::Surplus,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Control transfers carry at most 0xFFFF bytes: a longer read asks for 0xFFFF, a
// longer write is refused before anything is sent.
TEST_F(TransferTest, ControlTransferLengthsStayWithinSixteenBits) {
    usbsim::ReaderProfile profile = readerProfile(kId);
    profile.endpoints = {};
    const int handle = open(profile);
    char iface[] = "NUBO-RCI2";
    // 65537 bytes is just above 0xFFFF + 1, and filled with 0x11 so that zeroing is visible in the
    // checks below.
    Bytes big(65537, 0x11);
    usbsim::queueReply(reader_, Bytes(3, 0x22));
    // The receive asks for 0xFFFF bytes at most and gets the 3 queued ones. Zeros at index 3 and
    // at the last index show the whole 65537-byte buffer was cleared, not just the part asked for.
    EXPECT_EQ(api.Receive(handle, iface, big.data(), 65537), 3);
    ASSERT_EQ(usbsim::calls(Fn::ControlTransfer).size(), 1u);
    EXPECT_EQ(usbsim::calls(Fn::ControlTransfer)[0].length, 0xFFFF);
    EXPECT_EQ(big[3], 0) << "the whole buffer is zeroed";
    EXPECT_EQ(big[65536], 0);

    usbsim::clearCalls();
    // A 65536-byte write is refused with -1135 by both Transmit and Transceive before any
    // transfer, while 65535 bytes still go out.
    EXPECT_EQ(api.Transmit(handle, iface, big.data(), 65536), -1135);
    EXPECT_EQ(api.lastError(), -1135);
    Bytes rx(8);
    EXPECT_EQ(api.Transceive(handle, iface, 0, big.data(), 65536, rx.data(), 8), -1135);
    EXPECT_TRUE(usbsim::calls(Fn::ControlTransfer).empty());
    EXPECT_EQ(api.Transmit(handle, iface, big.data(), 65535), 0);
    // What waited since the opening is settled by no receive (it takes one
    // transfer of it), only by the read that drops what waits.
    const auto control = usbsim::calls(Fn::ControlTransfer);
    // The receive above did not settle what waited since the open, so the transmit still starts
    // with a drop read.
    ASSERT_EQ(control.size(), 2u) << "the read that drops what waits, the write";
    EXPECT_EQ(control[0].requestType, 0xC0);
    EXPECT_EQ(control[1].requestType, 0x40);
    EXPECT_EQ(control[1].length, 0xFFFF);
}

TEST_F(TransferTest, BulkTransfersTakeAnyLength) {
    const int handle = open();
    Bytes big(70000);
    // The bytes run 0, 1, ... 255 and wrap, giving 70000 bytes, more than one control transfer can
    // carry.
    std::iota(big.begin(), big.end(), 0);
    // An echo handler: the answer must equal the request byte for byte, showing that bulk mode has
    // no 0xFFFF limit.
    usbsim::setHandler(reader_, [](const Bytes& out) { return out; });
    Bytes rx(70000);
    EXPECT_EQ(transceive(handle, big, rx), 70000);
    EXPECT_EQ(rx, big);
}

TEST_F(TransferTest, TransmitAndReceiveSplitTheExchange) {
    const int handle = open();
    // The interface name is given in lower case and still accepted.
    char iface[] = "nubo-rci2";
    std::uint8_t tx[] = {1, 2, 3, 4};
    usbsim::clearCalls();
    EXPECT_EQ(api.Transmit(handle, iface, tx, 4), 0);
    EXPECT_EQ(api.lastError(), 0);
    usbsim::queueReply(reader_, {9, 8, 7});
    std::uint8_t rx[16];
    EXPECT_EQ(api.Receive(handle, iface, rx, 16), 3);
    // After a successful receive, lastError holds the byte count, 3, while a successful transceive
    // leaves it at 0.
    EXPECT_EQ(api.lastError(), 3) << "the byte count is kept as last error";
    EXPECT_EQ(endpointsOf(usbsim::calls(Fn::BulkTransfer)), (std::vector<int>{0x81, 0x02, 0x81}))
        << "the transmit drops what waits, then writes; the receive reads once";
    answerEvery(reader_, {1});
    EXPECT_EQ(api.Transceive(handle, iface, 2, tx, 4, rx, 16), 1);
    EXPECT_EQ(api.lastError(), 0);
}

TEST_F(TransferTest, TheTimeoutParameterReachesTheRequestAndItsRead) {
    const int handle = open();
    // The parameter key is accepted in mixed case. The 250 ms reaches both the write and the
    // answer read, while the drop read stays at 1 ms.
    EXPECT_EQ(api.setPara(handle, "Timeout", "250"), 0);
    usbsim::clearCalls();
    Bytes rx(4);
    // Nothing answers here, so the answer read times out after the write.
    EXPECT_EQ(transceive(handle, {1}, rx), -1130);
    const auto bulk = usbsim::calls(Fn::BulkTransfer);
    ASSERT_EQ(bulk.size(), 3u);
    EXPECT_EQ(bulk[0].timeout, 1u) << "the read that drops what waits";
    EXPECT_EQ(bulk[1].timeout, 250u);
    EXPECT_EQ(bulk[2].timeout, 250u);
}

struct InterfaceCase {
    const char* name;
    std::string interfaceName;
    int expected;
};

// Test names carry the case; gtest prints the case by its name too.
void PrintTo(const InterfaceCase& c, std::ostream* os) {
    *os << c.name;
}

class InterfaceNameTest : public TransferTest, public testing::WithParamInterface<InterfaceCase> {};

TEST_P(InterfaceNameTest, OnlyTheHostProtocolInterfaceIsServed) {
    const int handle = open();
    usbsim::setHandler(reader_, [](const Bytes&) { return Bytes{1}; });
    usbsim::clearCalls();
    std::string name = GetParam().interfaceName;
    std::uint8_t tx[] = {1};
    std::uint8_t rx[4];
    EXPECT_EQ(api.Transceive(handle, name.data(), 0, tx, 1, rx, 4), GetParam().expected);
    // A successful Transmit returns 0 rather than a byte count, so the expected value is mapped
    // from a successful transceive's 1.
    EXPECT_EQ(api.Transmit(handle, name.data(), tx, 1), GetParam().expected == 1 ? 0 : GetParam().expected);
    // For a rejected name, Receive fails with the same -1132, and not one bulk transfer is made by
    // any of the three calls.
    if (GetParam().expected < 0) {
        EXPECT_EQ(api.Receive(handle, name.data(), rx, 4), GetParam().expected);
        EXPECT_TRUE(usbsim::calls(Fn::BulkTransfer).empty());
    }
}

// Matching ignores case, but length must be exact: a shorter name, an empty one, long ones and the
// correct name padded with spaces to 128 characters are all rejected with -1132.
INSTANTIATE_TEST_SUITE_P(
    Names, InterfaceNameTest,
    testing::Values(InterfaceCase{"Exact", "NUBO-RCI2", 1}, InterfaceCase{"LowerCase", "nubo-rci2", 1},
                    InterfaceCase{"MixedCase", "Nubo-Rci2", 1}, InterfaceCase{"Shorter", "NUBO-RCI", -1132},
                    InterfaceCase{"Empty", "", -1132}, InterfaceCase{"Long127", std::string(127, 'N'), -1132},
                    InterfaceCase{"Long128", std::string(128, 'N'), -1132},
                    InterfaceCase{"PaddedTo128", "NUBO-RCI2" + std::string(119, ' '), -1132},
                    InterfaceCase{"Long4096", std::string(4096, 'N'), -1132}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vkusbtest
