// The simulated T=CL card, request block by request block.
#include <krnsim/tcl_card.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <string>
#include <vector>

namespace {

using namespace krnsim;

// One decoded reply frame: its status byte and its data. The defaulted == compares both, so
// expected tables can be written as brace lists.
struct Frame {
    std::uint8_t status;
    Bytes data;
    bool operator==(const Frame&) const = default;
};

// The reply frames of one plan (standard or advanced form).
std::vector<Frame> frames(const Plan& plan) {
    // All frames of the plan laid end to end. The length field counts the whole frame, so adding
    // it to `at` lands on the next frame.
    const Bytes bytes = plan.bytes();
    std::vector<Frame> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const bool advanced = bytes[at] == kAdvancedMark;
        // Advanced length is big-endian: 02 00 08 gives 8.
        const std::size_t length = advanced ? (bytes[at + 1] << 8 | bytes[at + 2]) : bytes[at];
        const std::size_t head = advanced ? 3 : 1;
        // Status sits after the length field and two more header bytes. Data runs from there to
        // just before the two check bytes. For 06 01 65 00 8A 09, head is 1, the status is byte 3
        // (00), and the data is bytes 4 to 4, which is empty.
        out.push_back(Frame{bytes[at + head + 2], Bytes(bytes.begin() + static_cast<long>(at + head + 3),
                                                        bytes.begin() + static_cast<long>(at + length - 2))});
        at += length;
    }
    return out;
}

class TclCardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Bytes info = ReaderModel::defaultReaderInfo();
        // Both sizes are two-byte big-endian fields: receive size 0x0040 = 64 and transmit size
        // 0x0020 = 32.
        info[7] = 0;
        info[8] = 64; // receive size
        info[9] = 0;
        info[10] = 32; // transmit size: 21 response bytes per block
        // The reader info is set before install(), so the card is installed on a reader that
        // already reports these sizes.
        reader_.setReaderInfo(0, info);
        card_.install();
    }
    // The reader's answer to one 0xB2 request with these data.
    Plan exchange(const Bytes& data) { return reader_.exchange(buildRequest(Form::Standard, 1, 0xB2, data)); }
    std::vector<Frame> send(const Bytes& data) { return frames(exchange(data)); }

    // reader_ is declared before card_, so it is built first and is valid when card_ takes it in
    // its initializer.
    Reader reader_;
    TclCard card_{reader_};
};

// The steps share card state and must run in this order. The chain started by "chained, CID and
// NAD" is completed by "last", and "deselect" makes "halted" go unanswered.
TEST_F(TclCardTest, BlockByBlock) {
    card_.setCid(7);
    const struct {
        const char* name;
        Bytes request;
        std::vector<Frame> answers;
    } steps[] = {
        {"ping", {0xBE, 0x88}, {{0, {2, 0, 0}}}},
        {"ping with CID", {0xBE, 0x8A, 7}, {{0, {2, 0, 0}}}},
        {"ping, other CID", {0xBE, 0x8A, 6}, {{1, {}}}},
        {"not a block", {0xBF, 0x81}, {{0x81, {}}}},
        {"one block", {0xBE, 0x81, 0xA0, 0xA1}, {{0, {2, 0, 0, 0xA0, 0xA1, 0x90, 0}}}},
        {"chained, CID and NAD", {0xBE, 0xC7, 7, 0x21, 1, 2}, {{0, {0xFF, 0, 0}}}},
        {"chained on", {0xBE, 0x47, 3}, {{0, {0xFF, 0, 1}}}},
        {"last", {0xBE, 0x07, 4}, {{0, {2, 0, 0, 1, 2, 3, 4, 0x90, 0}}}},
        {"alone without 0x80", {0xBE, 0x01, 9}, {{0, {2, 0, 0, 9, 0x90, 0}}}},
        {"restart drops the pending", {0xBE, 0xC1, 1}, {{0, {0xFF, 0, 0}}}},
        {"restart", {0xBE, 0x81, 5}, {{0, {2, 0, 0, 5, 0x90, 0}}}},
        {"deselect", {0xBE, 0x82, 7}, {{0, {2, 0, 0}}}},
        {"halted", {0xBE, 0x81, 5}, {{1, {}}}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(send(step.request), step.answers) << step.name;
    // The four APDUs are A0 A1, then 1 2 3 4 (the chain's data after the CID 7 and NAD 0x21
    // bytes), then 9, then 5. The chain dropped by the restart is never counted.
    ASSERT_EQ(card_.apdus().size(), 4u);
    EXPECT_EQ(card_.apdus()[1], (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(card_.oversizeCount(), 0u);
}

// One waiting-time entry makes the card send an S(WTX) frame (status 0x94) before the answer. The
// entry still applies to the second request below.
TEST_F(TclCardTest, ResponseBlocksWaitingTimesAndIsoError) {
    card_.setWaitingTimes({{1, 4, Millis(0)}});
    // The echoed 30 bytes plus 90 00 make 32 response bytes: one block of 21, then 11.
    Bytes request(2 + 30, 0x55); // mode and block bytes, then a 30-byte APDU
    request[0] = 0xBE;
    request[1] = 0x81;
    const auto answers = send(request);
    ASSERT_EQ(answers.size(), 3u); // S(WTX), 21 + 11 response bytes
    EXPECT_EQ(answers[0], (Frame{0x94, {1, 0, 0, 1, 4}}));
    EXPECT_EQ(answers[1].status, 0x94);
    EXPECT_EQ(answers[1].data.size(), 3u + 21u);
    EXPECT_EQ(answers[2].status, 0);
    // The last block's three-byte prefix carries 2 in its third byte, following the WTX frame (0)
    // and the first block (1).
    EXPECT_EQ((Bytes(answers[2].data.begin(), answers[2].data.begin() + 3)), (Bytes{2, 0, 2}));
    card_.setIsoError(0x6A);
    EXPECT_EQ(send({0xBE, 0x81, 1}), (std::vector<Frame>{{0x94, {1, 0, 0, 1, 4}}, {0x96, {0x6A}}}));
}

TEST_F(TclCardTest, OversizeMuteAndFaults) {
    // A 60-byte request is refused with status 0x81 and no data, and it is counted as oversize.
    EXPECT_EQ(send(Bytes(60, 0xBE)), (std::vector<Frame>{{0x81, {}}}));
    EXPECT_EQ(card_.oversizeCount(), 1u);
    card_.setMute(3);
    EXPECT_EQ(send({0xBE, 0x81, 1}), (std::vector<Frame>{{1, {}}}));
    card_.setFaultHook([](std::vector<CardAnswer>& a) {
        a.push_back(a.front());
        a.back().badCrc = true;
    });
    const auto answers = exchange({0xBE, 0x81, 1}).bytes();
    // One frame is 12 bytes: length, two header bytes, status, six data bytes (three-byte prefix,
    // echoed 01, 90 00) and two check bytes. The hook's bad-CRC copy doubles that.
    EXPECT_EQ(answers.size(), 2u * 12u); // the frame and its copy
    int naks = 0;
    for (const AirBlock& b : card_.airLog())
        naks += b.kind == AirBlock::Kind::RNak ? 1 : 0;
    EXPECT_EQ(naks, 2);
}

// The APDU hook sees the APDU and shapes its answers; the card numbers them
// afterwards and notes when the whole answer is out, if ever.
TEST_F(TclCardTest, ApduHookAndWholeAnswer) {
    // A 40 ms delay used to push individual answers later.
    const Millis late{40};
    const struct {
        const char* name;
        std::function<void(std::vector<CardAnswer>&)> shape;
        std::vector<std::uint8_t> statuses; // of the frames sent
        std::optional<Millis> due;          // after the request; none: never whole
    } rows[] = {
        {"as it is", [](std::vector<CardAnswer>&) {}, {0x94, 0x94, 0}, Millis(0)},
        {"middle block late",
         [&](std::vector<CardAnswer>& a) {
             a[1].delay = late;
             a[2].delay = late;
         },
         {0x94, 0x94, 0},
         2 * late},
        {"sent with the one before",
         [&](std::vector<CardAnswer>& a) {
             a[2] = {a[2].status, a[2].data, late, false, true, std::nullopt};
         },
         {0x94, 0x94, 0},
         Millis(0)},
        {"waiting time first",
         [&](std::vector<CardAnswer>& a) {
             a.insert(a.begin(), TclCard::waitingTimeAnswer(1, 4));
             a[1].delay = late;
         },
         {0x94, 0x94, 0x94, 0},
         late},
        {"last block lost", [](std::vector<CardAnswer>& a) { a.pop_back(); }, {0x94, 0x94}, std::nullopt},
        {"whole answer lost", [](std::vector<CardAnswer>& a) { a.clear(); }, {}, std::nullopt},
        {"closed at the middle",
         [](std::vector<CardAnswer>& a) { a[1].fault = Fault::close(); },
         {0x94},
         std::nullopt},
        {"last block split",
         [](std::vector<CardAnswer>& a) { a[2].fault = Fault::split({2}, {Millis(1)}); },
         {0x94, 0x94, 0},
         Millis(0)},
    };
    // 50 APDU bytes plus 90 00 make 52 response bytes, which go out as 21 + 21 + 10, three frames.
    // That is why the plain row expects 0x94, 0x94, 0.
    Bytes apdu(50, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Changing the first byte gives each row a distinct APDU, so the expectation just below
        // sees no due time left over from an earlier row.
        ++apdu[0];
        // The hook captures `row` and `apdu` by reference. It is replaced on the next iteration,
        // before those references change.
        card_.setApduHook([&](const Bytes& ran, std::vector<CardAnswer>& a) {
            EXPECT_EQ(ran, apdu);
            row.shape(a);
        });
        EXPECT_FALSE(card_.wholeAnswerDue(apdu));
        Bytes request{0xBE, 0x81};
        request.insert(request.end(), apdu.begin(), apdu.end());
        const TimePoint before = Clock::now();
        const std::vector<Frame> sent = send(request);
        const TimePoint after = Clock::now();
        std::vector<std::uint8_t> statuses;
        // Bytes 1 and 2 of each frame's data must count 0, 1, 2… in send order, including a WTX
        // frame the hook inserted. This shows the card numbers the answers after the hook.
        for (std::size_t i = 0; i < sent.size(); ++i) {
            statuses.push_back(sent[i].status);
            EXPECT_EQ((Bytes(sent[i].data.begin() + 1, sent[i].data.begin() + 3)),
                      (Bytes{0, static_cast<std::uint8_t>(i)}))
                << "ids in order";
        }
        EXPECT_EQ(statuses, row.statuses);
        const std::optional<TimePoint> due = card_.wholeAnswerDue(apdu);
        ASSERT_EQ(due.has_value(), row.due.has_value());
        // Clock::now() is read before and after the send, so the due time must lie in that window
        // shifted by the row's offset. In "middle block late" the offset is 2 × 40 ms = 80 ms.
        if (due) {
            EXPECT_GE(*due, before + *row.due);
            EXPECT_LE(*due, after + *row.due);
        }
    }
}

} // namespace
