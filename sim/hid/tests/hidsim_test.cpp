// The simulated hidapi through the real hidapi header: the registry, report
// forms, unplug, faults, records and counters.
#include <hidsim/hidsim.h>

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// Answers every output report with the same bytes, reversed, in two reports.
class MirrorModel : public hidsim::Model {
  public:
    // Records each report and the count of reports still unread, then answers with the bytes
    // reversed followed by a one-byte 0xEE report.
    std::vector<hidsim::Report> output(std::span<const std::uint8_t> report, std::size_t unread) override {
        seen.emplace_back(report.begin(), report.end());
        unreadSeen.push_back(unread);
        hidsim::Report back(report.rbegin(), report.rend());
        return {back, {0xEE}};
    }
    std::vector<hidsim::Report> seen;
    std::vector<std::size_t> unreadSeen;
};

// Every profile shares vendor and strings and leaves the path empty, so plug assigns /dev/hidrawN
// in plug order.
hidsim::DeviceProfile profile(std::uint16_t product, bool numbered) {
    hidsim::DeviceProfile p;
    p.vendor = 0x1234;
    p.product = product;
    p.manufacturer = L"Maker";
    p.productName = L"Thing";
    p.serial = L"0001";
    p.numberedReports = numbered;
    return p;
}

class HidsimTest : public ::testing::Test {
  protected:
    void SetUp() override { hidsim::reset(); }
    // Each test must close its handles and free its enumerations. Tests that provoke violations
    // call reset at their end to clear them, after closing, since reset keeps liveHandles.
    void TearDown() override {
        EXPECT_EQ(hidsim::counters().liveHandles, 0);
        EXPECT_EQ(hidsim::counters().enumerations, 0);
        EXPECT_TRUE(hidsim::violations().empty());
    }
};

TEST_F(HidsimTest, EnumeratesInPlugOrderAndOpensByIdsOrPath) {
    int first = hidsim::plug(profile(0x10, false), nullptr);
    int second = hidsim::plug(profile(0x20, false), nullptr);
    hidsim::plug(profile(0x30, false), nullptr);
    // Device 3 is unplugged, so enumeration and open must skip it.
    hidsim::unplug(3);
    EXPECT_EQ(hidsim::path(first), "/dev/hidraw0");
    EXPECT_EQ(hidsim::path(second), "/dev/hidraw1");

    hid_device_info* list = hid_enumerate(0x1234, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->product_id, 0x10);
    EXPECT_STREQ(list->path, "/dev/hidraw0");
    EXPECT_STREQ(list->manufacturer_string, L"Maker");
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->product_id, 0x20);
    EXPECT_EQ(list->next->next, nullptr);
    hid_free_enumeration(list);
    // An empty result is nullptr, needs no free and leaves enumerations at zero.
    EXPECT_EQ(hid_enumerate(0x9999, 0), nullptr);

    hid_device* byIds = hid_open(0x1234, 0x20, nullptr);
    ASSERT_NE(byIds, nullptr);
    hid_device* byPath = hid_open_path("/dev/hidraw0");
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(hid_open(0x1234, 0x30, nullptr), nullptr); // unplugged
    EXPECT_EQ(hid_open(0x1234, 0x10, L"other"), nullptr);
    EXPECT_EQ(hid_open_path("/dev/hidraw9"), nullptr);
    EXPECT_EQ(hid_get_device_info(byPath)->product_id, 0x10);
    // Five attempts, three of them failed; only successes count as opens.
    EXPECT_EQ(hidsim::counters().openAttempts, 5);
    EXPECT_EQ(hidsim::counters().opens, 2);
    EXPECT_EQ(hidsim::counters().liveHandles, 2);
    std::vector<hidsim::Call> opens = hidsim::calls(hidsim::Fn::Open);
    ASSERT_EQ(opens.size(), 5u);
    // The first open is the one by ids and records the matched device; the second records the path
    // it was given.
    EXPECT_EQ(opens[0].device, second);
    EXPECT_EQ(opens[1].path, "/dev/hidraw0");
    hid_close(byIds);
    hid_close(byPath);
    EXPECT_EQ(hidsim::counters().closes, 2);
}

TEST_F(HidsimTest, NumberedAndUnnumberedReportsReachTheModelAsTheDeviceSeesThem) {
    auto numberedModel = std::make_shared<MirrorModel>();
    auto plainModel = std::make_shared<MirrorModel>();
    int numbered = hidsim::plug(profile(1, true), numberedModel);
    int plain = hidsim::plug(profile(2, false), plainModel);
    hid_device* a = hid_open(0x1234, 1, nullptr);
    hid_device* b = hid_open(0x1234, 2, nullptr);
    const unsigned char reportA[] = {2, 0xA0, 0xA1};
    const unsigned char reportB[] = {0, 0xB0, 0xB1};
    EXPECT_EQ(hid_write(a, reportA, 3), 3);
    EXPECT_EQ(hid_write(b, reportB, 3), 3);
    EXPECT_EQ(numberedModel->seen.at(0), (hidsim::Report{2, 0xA0, 0xA1}));
    // The unnumbered device sees its report without the leading zero byte.
    EXPECT_EQ(plainModel->seen.at(0), (hidsim::Report{0xB0, 0xB1}));
    // The two reports the mirror returned for the numbered write.
    EXPECT_EQ(hidsim::unread(numbered), 2u);

    unsigned char in[8] = {};
    // The reversed report {0xA1, 0xA0, 2}: three bytes.
    EXPECT_EQ(hid_read_timeout(a, in, sizeof in, 50), 3);
    EXPECT_EQ(in[0], 0xA1);
    EXPECT_EQ(hid_read_timeout(a, in, sizeof in, 50), 1);
    EXPECT_EQ(in[0], 0xEE);
    // b's first answer is {0xB1, 0xB0}; only one byte fits.
    EXPECT_EQ(hid_read_timeout(b, in, 1, 50), 1); // a short buffer truncates the report
    EXPECT_EQ(in[0], 0xB1);
    EXPECT_EQ(hid_write(b, reportB, 3), 3);
    // When b writes again, its 0xEE answer is still queued, so the model sees one unread report.
    EXPECT_EQ(plainModel->unreadSeen.at(1), 1u);

    std::vector<hidsim::Traffic> wire = hidsim::traffic(numbered);
    // The numbered device: one write and two reads.
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_TRUE(wire[0].out);
    EXPECT_FALSE(wire[1].out);
    EXPECT_EQ(wire[1].bytes, (hidsim::Report{0xA1, 0xA0, 2}));
    // The plain device: write, read, write.
    EXPECT_EQ(hidsim::traffic(plain).size(), 3u);
    hid_close(a);
    hid_close(b);
}

TEST_F(HidsimTest, AReportIdOnAnUnnumberedDeviceIsAViolation) {
    hidsim::plug(profile(2, false), nullptr);
    hid_device* dev = hid_open(0x1234, 2, nullptr);
    const unsigned char report[] = {5, 1};
    // The write still succeeds; only a violation is recorded.
    EXPECT_EQ(hid_write(dev, report, 2), 2);
    EXPECT_EQ(hidsim::violations().size(), 1u);
    hid_close(dev);
    hidsim::reset();
}

TEST_F(HidsimTest, ReadsWithNothingQueuedReturnAtOnceAndABlockingOneIsAViolation) {
    hidsim::plug(profile(1, true), nullptr);
    hid_device* dev = hid_open(0x1234, 1, nullptr);
    unsigned char in[4];
    // A time-out of 3000 ms returns 0 at once.
    EXPECT_EQ(hid_read_timeout(dev, in, 4, 3000), 0);
    EXPECT_EQ(hid_set_nonblocking(dev, 1), 0);
    EXPECT_EQ(hid_read(dev, in, 4), 0);
    EXPECT_TRUE(hidsim::violations().empty());
    EXPECT_EQ(hid_set_nonblocking(dev, 0), 0);
    // Blocking again with nothing queued: -1 and a violation.
    EXPECT_EQ(hid_read(dev, in, 4), -1);
    std::vector<hidsim::Call> reads = hidsim::calls(hidsim::Fn::Read);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].timeout, 3000);
    EXPECT_EQ(reads[1].timeout, 0);
    EXPECT_EQ(reads[2].timeout, -1);
    EXPECT_EQ(hidsim::counters().blockingSets, 1);
    EXPECT_EQ(hidsim::counters().nonblockingSets, 1);
    EXPECT_EQ(hidsim::violations().size(), 1u);
    hid_close(dev);
    hidsim::reset();
}

TEST_F(HidsimTest, UnplugFailsEveryCallOnAnOpenHandleUntilClosed) {
    auto model = std::make_shared<MirrorModel>();
    int id = hidsim::plug(profile(1, true), model);
    hid_device* dev = hid_open(0x1234, 1, nullptr);
    // Queued input does not save the read once the device is unplugged.
    hidsim::queueInput(id, {1, 2});
    hidsim::unplug(id);
    unsigned char buf[8] = {1};
    wchar_t text[16];
    EXPECT_EQ(hid_write(dev, buf, 8), -1);
    EXPECT_EQ(hid_read_timeout(dev, buf, 8, 10), -1);
    EXPECT_EQ(hid_set_nonblocking(dev, 0), -1);
    EXPECT_EQ(hid_get_manufacturer_string(dev, text, 16), -1);
    EXPECT_EQ(hid_get_device_info(dev), nullptr);
    EXPECT_STRNE(hid_error(dev), L"Success");
    // The refused write never reached the model.
    EXPECT_TRUE(model->seen.empty());
    // The only device is unplugged, so the list is empty.
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    hid_close(dev);
}

TEST_F(HidsimTest, FaultsStrikeTheNthCall) {
    auto model = std::make_shared<MirrorModel>();
    int id = hidsim::plug(profile(1, true), model);
    // Strikes the first open; the second one succeeds.
    hidsim::failNth(hidsim::Fn::Open, 1);
    EXPECT_EQ(hid_open(0x1234, 1, nullptr), nullptr);
    hid_device* dev = hid_open(0x1234, 1, nullptr);
    ASSERT_NE(dev, nullptr);

    const unsigned char report[] = {1, 2, 3, 4};
    // Counted from the one write so far: the second write after this gets 2.
    hidsim::failNth(hidsim::Fn::Write, 2, 2);
    EXPECT_EQ(hid_write(dev, report, 4), 4);
    EXPECT_EQ(hid_write(dev, report, 4), 2); // short write: the device saw nothing
    EXPECT_EQ(model->seen.size(), 1u);

    unsigned char in[8];
    // The next read fails, and the one after is cut to 2 of the mirror's 4 bytes.
    hidsim::failNth(hidsim::Fn::Read, 1);
    hidsim::shortRead(2, 2);
    EXPECT_EQ(hid_read_timeout(dev, in, 8, 10), -1);
    EXPECT_EQ(hid_read_timeout(dev, in, 8, 10), 2);
    EXPECT_EQ(hid_read_timeout(dev, in, 8, 10), 1); // the model's second report
    // Both queues empty: the read times out with 0.
    EXPECT_EQ(hid_read_timeout(dev, in, 8, 10), 0);

    // A silent device still passes writes to the model but drops its answers.
    hidsim::setSilent(id, true);
    EXPECT_EQ(hid_write(dev, report, 4), 4);
    EXPECT_EQ(model->seen.size(), 2u);
    EXPECT_EQ(hidsim::unread(id), 0u);
    // The raw queue still fills and is served while the device is silent.
    hidsim::queueInput(id, {7});
    EXPECT_EQ(hid_read_timeout(dev, in, 8, 10), 1);
    EXPECT_EQ(in[0], 7);

    hidsim::failNth(hidsim::Fn::Init, 1);
    EXPECT_EQ(hid_init(), -1);
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hidsim::counters().inits, 1);
    hid_close(dev);
}

// Refuses every second output report and answers late: what it would send
// waits for a read that times out.
class LateModel : public hidsim::Model {
  public:
    std::vector<hidsim::Report> output(std::span<const std::uint8_t> report, std::size_t) override {
        held.emplace_back(report.begin(), report.end());
        return {};
    }
    // Accepts the odd-numbered offers: the first, third and so on.
    bool accepts(std::span<const std::uint8_t>) override { return ++offered % 2 == 1; }
    std::vector<hidsim::Report> readTimedOut() override {
        ++timedOut;
        // Hands over everything held and leaves held empty.
        return std::exchange(held, {});
    }
    std::vector<hidsim::Report> held;
    int offered = 0;
    int timedOut = 0;
};

TEST_F(HidsimTest, ADeviceMayRefuseAWriteAndAnswerAfterATimeOut) {
    auto model = std::make_shared<LateModel>();
    const int id = hidsim::plug(profile(1, true), model);
    hid_device* dev = hid_open(0x1234, 1, nullptr);
    const unsigned char first[] = {1, 0x11};
    const unsigned char second[] = {1, 0x22};
    EXPECT_EQ(hid_write(dev, first, 2), 2);
    // The second offer is refused, with an error text on the handle.
    EXPECT_EQ(hid_write(dev, second, 2), -1);
    EXPECT_STRNE(hid_error(dev), L"Success");
    // The refused report never reached the device nor the record of traffic.
    ASSERT_EQ(hidsim::traffic(id).size(), 1u);
    EXPECT_EQ(model->held.size(), 1u);

    unsigned char in[4];
    // Timing out makes the model release the held report into the answer queue.
    EXPECT_EQ(hid_read_timeout(dev, in, 4, 10), 0); // times out; the answer comes after it
    EXPECT_EQ(model->timedOut, 1);
    EXPECT_EQ(hidsim::unread(id), 1u);
    // The held report {1, 0x11} arrives whole.
    EXPECT_EQ(hid_read_timeout(dev, in, 4, 10), 2);
    EXPECT_EQ(in[1], 0x11);
    // A read that would block for ever is a violation and no time-out.
    EXPECT_EQ(hid_read(dev, in, 4), -1);
    // The blocking read did not count as a time-out.
    EXPECT_EQ(model->timedOut, 1);
    EXPECT_EQ(hidsim::violations().size(), 1u);
    hid_close(dev);
    hidsim::reset();
}

TEST_F(HidsimTest, TheRawQueueIsServedAheadOfTheModel) {
    auto model = std::make_shared<MirrorModel>();
    int id = hidsim::plug(profile(1, true), model);
    hid_device* dev = hid_open(0x1234, 1, nullptr);
    const unsigned char report[] = {1, 9};
    hid_write(dev, report, 2);
    hidsim::queueInput(id, {0x42});
    unsigned char in[4];
    // The queued raw report comes first, although the mirror's answers were queued earlier.
    EXPECT_EQ(hid_read_timeout(dev, in, 4, 10), 1);
    EXPECT_EQ(in[0], 0x42);
    EXPECT_EQ(hid_read_timeout(dev, in, 4, 10), 2);
    // Then the mirror's reversed answer {9, 1}.
    EXPECT_EQ(in[0], 9);
    hid_close(dev);
}

TEST_F(HidsimTest, StringsAreCutToTheRoomGivenAndCounted) {
    int id = hidsim::plug(profile(1, true), nullptr);
    hid_device* dev = hid_open(0x1234, 1, nullptr);
    wchar_t text[4];
    // Room for four characters holds three and the terminator.
    EXPECT_EQ(hid_get_manufacturer_string(dev, text, 4), 0);
    EXPECT_STREQ(text, L"Mak");
    hidsim::setManufacturer(id, L"Other");
    EXPECT_EQ(hid_get_manufacturer_string(dev, text, 4), 0);
    EXPECT_STREQ(text, L"Oth");
    // No room at all fails, yet still counts as a manufacturer read.
    EXPECT_EQ(hid_get_manufacturer_string(dev, text, 0), -1);
    EXPECT_EQ(hid_get_serial_number_string(dev, text, 4), 0);
    EXPECT_STREQ(text, L"000");
    // All three manufacturer reads, the failed one included.
    EXPECT_EQ(hidsim::counters().manufacturerReads, 3);
    EXPECT_EQ(hid_send_feature_report(dev, nullptr, 0), -1);
    hid_close(dev);
    // Closing null is recorded and changes no counter.
    hid_close(nullptr);
    EXPECT_EQ(hid_exit(), 0);
    EXPECT_EQ(hidsim::counters().exits, 1);
}

} // namespace
