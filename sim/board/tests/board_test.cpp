// The board model on its own: reports in, reports out.
#include <boardsim/board.h>
#include <boardsim/telegram_board.h>

#include <gtest/gtest.h>

#include <thread>

namespace boardsim {
namespace {

// Builds a data report as the board reads it: byte 0 the sequence, byte 1 the payload length, byte
// 2 a flag kept at 0, and the payload from byte 3 on. The payload must fit in the kWireReportSize
// minus 3 bytes after the header.
Bytes dataReport(std::uint8_t sequence, const Bytes& payload) {
    // 0xCB fills every byte the payload leaves unused. The "padding" case below sets one of these
    // bytes to 0 and gets a violation, so the board checks this fill.
    Bytes report(kWireReportSize, 0xCB);
    report[0] = sequence;
    report[1] = static_cast<std::uint8_t>(payload.size());
    report[2] = 0;
    std::copy(payload.begin(), payload.end(), report.begin() + 3);
    return report;
}

// Builds a control report from its leading bytes, with the rest filled with 0xCB like a data
// report.
Bytes control(std::initializer_list<std::uint8_t> head) {
    Bytes report(kWireReportSize, 0xCB);
    std::copy(head.begin(), head.end(), report.begin());
    return report;
}

// The bytes of these two control reports are used as given. The first test shows the board records
// them as a ping and a fallback.
const Bytes kPing = control({0x07, 0x04, 0x03, 0x01, 0x04, 0x04});
const Bytes kFallback = control({0x08, 0x04, 0x03, 0x01, 0x00, 0xEB});

// `unread` tells the board how many of its answer reports the host has not read yet. The default
// of 0 means nothing is pending, so no overrun is recorded.
std::vector<Bytes> send(Board& board, const Bytes& report, std::size_t unread = 0) {
    return board.receive(report.data(), report.size(), unread);
}

// Byte i is first + i, wrapping at 256 (counting(3, 0xFF) gives FF 00 01). The first payload byte
// of each answer report then shows that report's offset in the answer.
Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// A ping gets exactly one full-size answer report and a fallback gets none. Both are counted and
// recorded in kinds() in the order they arrived.
TEST(Board, AnswersThePingAndRecordsTheFallback) {
    Board board;
    auto answer = send(board, kPing);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].size(), kWireReportSize);
    EXPECT_EQ(answer[0][0], kPingAnswerByte);
    EXPECT_TRUE(send(board, kFallback).empty());
    EXPECT_EQ(board.pings(), 1);
    EXPECT_EQ(board.fallbacks(), 1);
    EXPECT_EQ(board.kinds(), (std::vector<ReportKind>{ReportKind::Ping, ReportKind::Fallback}));
    EXPECT_TRUE(board.violations().empty());
}

// A fault injected without the second argument is one-shot: the first ping goes unanswered and the
// next is answered normally. With true, the fault stays for every ping until clearFaults().
TEST(Board, PingFaultsOneShotAndPersistent) {
    Board board;
    board.injectFault({FaultKind::NoPingAnswer});
    EXPECT_TRUE(send(board, kPing).empty());
    EXPECT_EQ(send(board, kPing).at(0)[0], kPingAnswerByte);
    board.injectFault({FaultKind::PingAnswer, 0x55}, true);
    EXPECT_EQ(send(board, kPing).at(0)[0], 0x55);
    EXPECT_EQ(send(board, kPing).at(0)[0], 0x55);
    board.clearFaults();
    EXPECT_EQ(send(board, kPing).at(0)[0], kPingAnswerByte);
}

// The scripted answer waits for all 70 request bytes. The first 61 come in one report (61 is the
// largest length a data report may carry), the other 9 in the next.
TEST(Board, GathersPayloadsAndAnswersInFreshReports) {
    Board board;
    board.scriptAnswer(70, {counting(70), 0x21});
    const Bytes request = counting(70);
    // Only 61 of the 70 bytes have arrived, so nothing is answered yet.
    EXPECT_TRUE(send(board, dataReport(1, Bytes(request.begin(), request.begin() + 61))).empty());
    auto reports = send(board, dataReport(2, Bytes(request.begin() + 61, request.end())));
    // The 70-byte answer goes out in fresh reports of 61 and 9 bytes. The first report carries the
    // answer's flag 0x21 in byte 2, and its byte 3 holds counting offset 0, while the second
    // report's byte 3 holds offset 61.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0][1], 61);
    EXPECT_EQ(reports[0][2], 0x21);
    EXPECT_EQ(reports[0][3], 0);
    EXPECT_EQ(reports[1][1], 9);
    EXPECT_EQ(reports[1][3], 61);
    // The script consumed all 70 request bytes, so nothing is left inbound.
    EXPECT_TRUE(board.inbound().empty());
    EXPECT_TRUE(board.violations().empty());
    ASSERT_EQ(board.dataReports().size(), 2u);
    EXPECT_EQ(board.dataReports()[1].sequence, 2);
}

// The responder gets the inbound buffer by reference, and whatever it does not erase stays there
// for the next report. Payload 1..5 yields the answers (1,2) and (3,4), one report each, and
// leaves 5 behind.
TEST(Board, ResponderSeesTheInboundStream) {
    Board board;
    board.setResponder([](Bytes& inbound) {
        std::vector<Answer> answers;
        while (inbound.size() >= 2) {
            answers.push_back({{inbound[0], inbound[1]}});
            inbound.erase(inbound.begin(), inbound.begin() + 2);
        }
        return answers;
    });
    auto reports = send(board, dataReport(9, {1, 2, 3, 4, 5}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1][3], 3);
    EXPECT_EQ(board.inbound(), Bytes{5});
}

// Each bad report is recorded as one violation and marked invalid. Its payload never reaches
// inbound, so even the one-byte script stays unanswered.
TEST(Board, ChecksDataReports) {
    struct Case {
        const char* name;
        Bytes report;
    };
    Bytes badFlag = dataReport(1, {1});
    // Byte 2, the flag, must be 0 in a data report.
    badFlag[2] = 1;
    Bytes badPadding = dataReport(1, {1});
    badPadding[40] = 0;
    Bytes tooLong = dataReport(1, {});
    // The length byte claims 62, one more than a report can carry, and no payload follows.
    tooLong[1] = 62;
    const Case cases[] = {{"length 0", dataReport(1, {})},
                          {"length 62", tooLong},
                          {"byte 3", badFlag},
                          {"padding", badPadding}};
    for (const Case& c : cases) {
        Board board;
        board.scriptAnswer(1, {{9}});
        EXPECT_TRUE(send(board, c.report).empty()) << c.name;
        EXPECT_EQ(board.violations().size(), 1u) << c.name;
        EXPECT_TRUE(board.inbound().empty()) << c.name;
        EXPECT_FALSE(board.dataReports().at(0).valid) << c.name;
    }
}

// After the first data report, which may carry any sequence, each one must carry the previous
// sequence plus 1, modulo 256. The reports 254, 255, 0 pass; going from 0 to 2 skips 1 and makes
// the one violation.
TEST(Board, SequenceFollowsOnAndWraps) {
    Board board;
    send(board, dataReport(254, {1}));
    send(board, dataReport(255, {1}));
    send(board, dataReport(0, {1}));
    EXPECT_TRUE(board.violations().empty());
    send(board, dataReport(2, {1}));
    EXPECT_EQ(board.violations().size(), 1u);
}

// After a ping, the next data report may carry the ping's 0x04 0x04 right behind its one-byte
// payload (bytes 4 and 5) without a padding violation.
TEST(Board, PingBytesMayStandBehindTheNextPayload) {
    Board board;
    send(board, kPing);
    Bytes report = dataReport(1, {7});
    report[4] = 0x04;
    report[5] = 0x04;
    send(board, report);
    EXPECT_TRUE(board.violations().empty());
    // Sequence 2 follows on from 1, so the single violation can only come from the same bytes now
    // counting as bad padding.
    report[0] = 2;
    send(board, report);
    EXPECT_EQ(board.violations().size(), 1u); // the leftover is gone after a data report
}

// The first log packet is queued with no position and goes out ahead of the answer. The second,
// queued with 1, goes out after the first answer report. The 100-byte answer splits into 61 and
// 39, so the order is log, answer, log, answer.
TEST(Board, LogPacketsBeforeAndInsideAnAnswer) {
    Board board;
    board.scriptAnswer(1, {counting(100)});
    board.queueLogPacket({3, 0x11, {0xA0, 0xA1}});
    board.queueLogPacket({4, 0x12, {0xB0}}, 1);
    auto reports = send(board, dataReport(1, {0}));
    ASSERT_EQ(reports.size(), 4u);
    // Layout of a log packet report: byte 3 the mark, bytes 4 and 5 the packet's first two fields,
    // byte 6 the data length, then the data from byte 7.
    EXPECT_EQ(reports[0][3], kLogPacketMark);
    EXPECT_EQ(reports[0][4], 3);
    EXPECT_EQ(reports[0][5], 0x11);
    EXPECT_EQ(reports[0][6], 2);
    EXPECT_EQ(reports[0][7], 0xA0);
    EXPECT_EQ(reports[1][1], 61);
    EXPECT_EQ(reports[2][3], kLogPacketMark);
    EXPECT_EQ(reports[3][1], 39);
}

// Byte 6 carries the packet's fourth field (200), not the size of its data. Only 57 of the 100
// data bytes fit in bytes 7..63, so byte 1 reads 61: the mark, two fields and the length byte make
// 4, plus 57 bytes of data.
TEST(Board, LogPacketAnnouncesWhatItIsTold) {
    LogPacket packet{1, 2, Bytes(100, 0x33), 200};
    const Bytes report = Board::logPacketReport(packet);
    EXPECT_EQ(report.size(), kWireReportSize);
    EXPECT_EQ(report[6], 200);
    EXPECT_EQ(report[1], 61);
    EXPECT_EQ(report[63], 0x33);
}

// Each fault reshapes the first 70-byte answer. Silence sends nothing. LengthByte overwrites byte
// 1 and keeps the size at 64. ShortReports cuts every report to 10 bytes and keeps the true
// lengths. Split {1, 5} sends chunks of 1 and 5 before the usual ones: 1 + 5 + 61 + 3 = 70.
TEST(Board, AnswerFaults) {
    struct Case {
        const char* name;
        Fault fault;
        std::vector<std::size_t> sizes; // report sizes on the wire
        std::vector<int> lengths;       // their length bytes
    };
    const Case cases[] = {
        {"silence", {FaultKind::Silence}, {}, {}},
        {"length above 61", {FaultKind::LengthByte, 200}, {64, 64}, {200, 200}},
        {"length 0", {FaultKind::LengthByte, 0}, {64, 64}, {0, 0}},
        {"short reports", {FaultKind::ShortReports, 10}, {10, 10}, {61, 9}},
        {"split", {FaultKind::Split, 0, {1, 5}}, {64, 64, 64, 64}, {1, 5, 61, 3}},
    };
    for (const Case& c : cases) {
        Board board;
        board.injectFault(c.fault);
        // Two scripts, one for each request, so the second request checks that the fault was used
        // up.
        board.scriptAnswer(1, {counting(70)});
        board.scriptAnswer(1, {counting(70)});
        auto reports = send(board, dataReport(1, {0}));
        ASSERT_EQ(reports.size(), c.sizes.size()) << c.name;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].size(), c.sizes[i]) << c.name << " " << i;
            EXPECT_EQ(reports[i][1], c.lengths[i]) << c.name << " " << i;
        }
        // The second answer comes out whole, 70 = 61 + 9 in two reports, so each fault acted only
        // once.
        EXPECT_EQ(send(board, dataReport(2, {0})).size(), 2u) << c.name << ": one-shot";
    }
}

// The first payload byte of each report: answer reports of counting(200)
// carry 0, 61, 122, 183; log packets the mark; surplus reports 0xEE.
std::vector<int> firstBytes(const std::vector<Bytes>& reports) {
    std::vector<int> bytes;
    for (const Bytes& report : reports)
        bytes.push_back(report.at(3));
    return bytes;
}

// The 200-byte answer goes out as reports of 61, 61, 61 and 17 bytes. Late n holds back the n-th
// report and every later one. Lost n drops the n-th. Twice n sends the n-th two times. Surplus
// adds one report filled with 0xEE. Late 5 is past the fourth report, so it changes nothing.
TEST(Board, StreamFaultsReshapeOneAnswer) {
    struct Case {
        const char* name;
        Fault fault;
        std::vector<int> sent; // first payload bytes of the reports sent at once
        std::vector<int> late; // and of those held back past the host's time-out
    };
    const Case cases[] = {
        {"late from the second", {FaultKind::Late, 2}, {0}, {61, 122, 183}},
        {"late from the first", {FaultKind::Late, 1}, {}, {0, 61, 122, 183}},
        {"late past the answer", {FaultKind::Late, 5}, {0, 61, 122, 183}, {}},
        {"second lost", {FaultKind::Lost, 2}, {0, 122, 183}, {}},
        {"last lost", {FaultKind::Lost, 4}, {0, 61, 122}, {}},
        {"first twice", {FaultKind::Twice, 1}, {0, 0, 61, 122, 183}, {}},
        {"surplus", {FaultKind::Surplus, 3}, {0, 61, 122, 183, 0xEE}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.injectFault(c.fault);
        board.scriptAnswer(1, {counting(200), 0x05});
        board.scriptAnswer(1, {counting(10)});
        EXPECT_EQ(firstBytes(send(board, dataReport(1, {0}))), c.sent);
        // readTimedOut() hands out the held reports once, and the second call on the next line
        // finds none left.
        const std::vector<Bytes> late = board.readTimedOut();
        EXPECT_EQ(firstBytes(late), c.late);
        EXPECT_TRUE(board.readTimedOut().empty());
        // struck() lists a fault only when it actually changed the answer. Late 5 is used up but
        // leaves the answer as it was, so it is not listed.
        const bool changed = c.sent != std::vector<int>{0, 61, 122, 183};
        EXPECT_EQ(board.struck().size(), changed ? 1u : 0u);
        // One-shot: the next answer is whole.
        EXPECT_EQ(send(board, dataReport(2, {0})).size(), 1u);
        // The held reports were read out before the next request, so no overrun is recorded.
        EXPECT_FALSE(board.overrun());
    }
}

// The surplus report carries its own length byte (7) and copies the answer's flag 0x09 into byte
// 2. Its seven 0xEE bytes are followed by a 0, not by the 0xCB fill.
TEST(Board, SurplusReportCarriesItsOwnLength) {
    Board board;
    board.injectFault({FaultKind::Surplus, 7});
    board.scriptAnswer(1, {counting(61), 0x09});
    const auto reports = send(board, dataReport(1, {0}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0][1], 61); // the answer fills its report
    EXPECT_EQ(reports[1][1], 7);
    EXPECT_EQ(reports[1][2], 0x09);
    EXPECT_EQ(Bytes(reports[1].begin() + 3, reports[1].begin() + 10), Bytes(7, 0xEE));
    EXPECT_EQ(reports[1][10], 0);
}

// Late 2 on a 100-byte answer sends the report at offset 0 and holds the one at 61. The next
// request arrives before any read time-out, so the held report goes out first, ahead of the new
// answer that starts at 0x80, and an overrun is recorded.
TEST(Board, HeldReportsGoAheadOfTheNextAnswerAndShowAsOverrun) {
    Board board;
    board.injectFault({FaultKind::Late, 2});
    board.scriptAnswer(1, {counting(100)});
    board.scriptAnswer(1, {counting(10, 0x80)});
    EXPECT_EQ(send(board, dataReport(1, {0})).size(), 1u);
    // The host sent the next request without waiting out the held reports.
    const auto reports = send(board, dataReport(2, {0}));
    EXPECT_TRUE(board.overrun());
    EXPECT_EQ(firstBytes(reports), (std::vector<int>{61, 0x80}));
}

// A fault counts as pending until the answer or the report it names uses it
// up, whether or not it changed anything there.
TEST(Board, PendingFaultsUntilUsedUp) {
    // Twice 3 meets an answer of a single report, so it is used up with nothing changed.
    // WriteFails 2 is used up by the second accepts() call.
    Board board;
    board.injectFault({FaultKind::Twice, 3});
    board.injectFault({FaultKind::WriteFails, 2});
    EXPECT_EQ(board.pendingFaults(), 2u);
    board.scriptAnswer(1, {counting(10)});
    EXPECT_EQ(send(board, dataReport(1, {0})).size(), 1u); // one report: Twice 3 used up, unchanged
    EXPECT_EQ(board.pendingFaults(), 1u);
    EXPECT_TRUE(board.struck().empty());
    EXPECT_TRUE(board.accepts(kPing));
    EXPECT_FALSE(board.accepts(kPing));
    EXPECT_EQ(board.pendingFaults(), 0u);
    // A persistent fault is never used up: after the ping it still counts as pending.
    board.injectFault({FaultKind::Surplus, 5}, true);
    send(board, kPing);
    EXPECT_EQ(board.pendingFaults(), 1u);
}

// A one-shot WriteFails n refuses only the n-th accepts() call counted from its injection. A
// persistent one refuses every n-th: true, true, false, repeating. takeStruck() returns every
// fault that struck, here the one-shot 2 and the persistent 3 twice, and then empties the list.
TEST(Board, WriteFailsStrikesTheNthOutputReport) {
    Board board;
    const Bytes report = dataReport(1, {0});
    board.injectFault({FaultKind::WriteFails, 2});
    EXPECT_TRUE(board.accepts(report));
    EXPECT_FALSE(board.accepts(report));
    EXPECT_TRUE(board.accepts(report));
    board.injectFault({FaultKind::WriteFails, 3}, true);
    std::vector<bool> taken;
    for (int i = 0; i < 7; ++i)
        taken.push_back(board.accepts(report));
    EXPECT_EQ(taken, (std::vector<bool>{true, true, false, true, true, false, true}));
    const std::vector<Fault> struck = board.takeStruck();
    ASSERT_EQ(struck.size(), 3u);
    EXPECT_EQ(struck[0].kind, FaultKind::WriteFails);
    EXPECT_EQ(struck[0].value, 2);
    EXPECT_EQ(struck[2].value, 3);
    EXPECT_TRUE(board.struck().empty());
}

// The board answers what came in, once it holds three bytes or more.
void echoOnceThreeBytesCame(Board& board) {
    // Answers the whole inbound buffer as one answer once it holds 3 bytes or more, then empties
    // it.
    board.setResponder([](Bytes& inbound) {
        std::vector<Answer> answers;
        if (inbound.size() >= 3) {
            answers.push_back({inbound});
            inbound.clear();
        }
        return answers;
    });
}

// A ping drops the two request bytes held in part and starts a new session. The Late 1 fault is
// not spent on the ping's own answer.
TEST(Board, PingDropsARequestHeldInPartAndReleasesHeldReports) {
    Board board;
    echoOnceThreeBytesCame(board);
    send(board, dataReport(1, {1, 2}));
    EXPECT_EQ(board.inbound(), (Bytes{1, 2}));
    board.injectFault({FaultKind::Late, 1});
    const auto answer = send(board, kPing);
    EXPECT_TRUE(board.inbound().empty());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0][0], kPingAnswerByte);
    // A new session: any sequence, and only the new request is answered.
    auto reports = send(board, dataReport(9, {4, 5, 6}));
    EXPECT_TRUE(reports.empty()); // held back
    reports = send(board, kPing);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Bytes(reports[0].begin() + 3, reports[0].begin() + 6), (Bytes{4, 5, 6}));
    EXPECT_EQ(reports[1][0], kPingAnswerByte);
    EXPECT_TRUE(board.violations().empty());
}

// Pulled out and plugged in again: nothing of the old session comes out, and
// the next session starts where the host likes; the record can be cleared for
// long runs without losing what a run checks at its end.
TEST(Board, PowerCycleDropsTheOldSessionAndClearRecordKeepsTheChecks) {
    Board board;
    echoOnceThreeBytesCame(board);
    board.injectFault({FaultKind::Late, 1});
    EXPECT_TRUE(send(board, dataReport(1, {1, 2, 3})).empty()); // held back
    send(board, dataReport(2, {4}));                            // a request held in part
    send(board, dataReport(7, {0}));                            // out of sequence: recorded
    ASSERT_EQ(board.violations().size(), 1u);
    board.powerCycle();
    EXPECT_TRUE(board.readTimedOut().empty());
    EXPECT_TRUE(board.inbound().empty());
    // Any sequence starts the new session; only its own request is answered.
    const auto reports = send(board, dataReport(40, {7, 8, 9}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Bytes(reports[0].begin() + 3, reports[0].begin() + 6), (Bytes{7, 8, 9}));
    EXPECT_EQ(board.violations().size(), 1u);

    // clearRecord() empties kinds and dataReports. It keeps violations, struck faults and the
    // overrun flag, which a run checks at its end.
    board.clearRecord();
    EXPECT_TRUE(board.kinds().empty());
    EXPECT_TRUE(board.dataReports().empty());
    EXPECT_EQ(board.violations().size(), 1u);
    EXPECT_EQ(board.struck().size(), 1u);
    EXPECT_TRUE(board.overrun());
}

// An overrun is recorded only when a data report arrives while answer reports are unread. A ping
// with 3 unread reports does not set it; a data report with 1 unread does.
TEST(Board, OverrunWhenAnswerReportsAreUnread) {
    Board board;
    send(board, dataReport(1, {0}), 0);
    EXPECT_FALSE(board.overrun());
    send(board, kPing, 3);
    EXPECT_FALSE(board.overrun());
    send(board, dataReport(2, {0}), 1);
    EXPECT_TRUE(board.overrun());
}

// An output report of 65 bytes is not kWireReportSize, so it is recorded as a violation and gets
// no answer.
TEST(Board, RejectsOutputReportsOfAnotherSize) {
    Board board;
    const Bytes report(65, 0);
    EXPECT_TRUE(send(board, report).empty());
    EXPECT_EQ(board.violations().size(), 1u);
}

// Pings from a second thread interleave with 200 data reports numbered 1..200. Each count comes
// out exact and the data sequence stays unbroken, so the interleaved pings do not disturb it.
TEST(Board, ServesSeveralThreads) {
    Board board;
    board.setResponder([](Bytes& inbound) {
        std::vector<Answer> answers{{inbound}};
        inbound.clear();
        return answers;
    });
    std::thread pinger([&] {
        for (int i = 0; i < 200; ++i)
            send(board, kPing);
    });
    for (int i = 0; i < 200; ++i)
        send(board, dataReport(static_cast<std::uint8_t>(i + 1), {1}));
    pinger.join();
    EXPECT_EQ(board.pings(), 200);
    EXPECT_EQ(board.dataReports().size(), 200u);
    EXPECT_TRUE(board.violations().empty());
}

// The telegram level on top of the report level: telegrams in data reports,
// the answer stream read back from the answer reports.
class TelegramBoardTest : public ::testing::Test {
  protected:
    // Cuts the telegram stream into pieces of kMaxPayload, sends each in a data report with the
    // next sequence (starting at 1), and joins the payload bytes of every answer report (bytes 3
    // up to 3 + byte 1).
    Bytes exchange(const Bytes& stream) {
        Bytes answers;
        for (std::size_t offset = 0; offset < stream.size(); offset += kMaxPayload) {
            const std::size_t size = std::min(kMaxPayload, stream.size() - offset);
            const Bytes part(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                             stream.begin() + static_cast<std::ptrdiff_t>(offset + size));
            for (const Bytes& report : send(*board, dataReport(++sequence, part)))
                answers.insert(answers.end(), report.begin() + 3, report.begin() + 3 + report[1]);
        }
        return answers;
    }
    // In a request, byte 2 gives the payload length (1, the address) and byte 4 the announced
    // answer length (1).
    static Bytes readRegister(std::uint8_t address) { return {kPidRegisterRead, 0, 1, 0, 1, address}; }

    // The test and the firmware share one Board, so board-level checks such as violations() also
    // cover the telegram traffic.
    std::shared_ptr<Board> board = std::make_shared<Board>();
    TelegramBoard firmware{board};
    std::uint8_t sequence = 0;
};

TEST_F(TelegramBoardTest, SplitsWritesAndRequestsAndAnswersRegisters) {
    // With this stuck bit, writing 0xA4 reads back 0xA5 (0xA4 | 0x01).
    firmware.stickBits(0x12, 0x01, 0x01);
    // Setting 0x80 in the pid marks a write. The record shows the pid without it, write set true,
    // and no answer bytes for it.
    Bytes stream{kPidRegisterWrite | 0x80, 0, 2, 0, 0, 0x12, 0xA4};
    const Bytes read = readRegister(0x12);
    stream.insert(stream.end(), read.begin(), read.end());
    EXPECT_EQ(exchange(stream), (Bytes{kPidRegisterRead, 0, 0, 0, 1, 0xA5}));
    EXPECT_EQ(firmware.registerValue(0x12), 0xA5);
    const auto telegrams = firmware.telegrams();
    ASSERT_EQ(telegrams.size(), 2u);
    EXPECT_TRUE(telegrams[0].write);
    EXPECT_EQ(telegrams[0].pid, kPidRegisterWrite);
    EXPECT_EQ(telegrams[0].answered, 0u);
    EXPECT_FALSE(telegrams[1].write);
    EXPECT_EQ(telegrams[1].answered, 1u);
    EXPECT_EQ(telegrams[1].payload, Bytes{0x12});
    firmware.clearRecord();
    EXPECT_TRUE(firmware.telegrams().empty());
    EXPECT_TRUE(board->violations().empty());
}

// The 5-byte header plus 70 payload bytes make 75, which go as 61 + 14 over two reports, and the
// firmware waits for the whole telegram. The handler sees the 69 bytes after command byte 0x31 and
// the announced length 2, and its reply status 4 lands in byte 2 of the answer.
TEST_F(TelegramBoardTest, WaitsForATelegramSplitOverReports) {
    Bytes command{kPidCommand, 0, 70, 0, 2};
    const Bytes parameters = counting(69);
    command.push_back(0x31);
    command.insert(command.end(), parameters.begin(), parameters.end());
    std::size_t seen = 0;
    firmware.setCommand(0x31, [&seen](const Bytes& p, std::size_t announced) {
        seen = p.size();
        return CommandReply{4, Bytes(announced, 0x77)};
    });
    EXPECT_EQ(exchange(command), (Bytes{kPidCommand, 0, 4, 0, 2, 0x77, 0x77}));
    EXPECT_EQ(seen, 69u);
    EXPECT_TRUE(board->inbound().empty());
    // An unknown command answers status 0 and the announced zero bytes.
    EXPECT_EQ(exchange({kPidCommand, 0, 1, 0, 3, 0x55}), (Bytes{kPidCommand, 0, 0, 0, 3, 0, 0, 0}));
}

// The firmware number answers the 3 announced bytes in order.
TEST_F(TelegramBoardTest, FirmwareNumberAndText) {
    firmware.setFirmwareNumber(2, 10, 0x61);
    EXPECT_EQ(exchange({kPidFirmwareNumber, 0, 0, 0, 3}),
              (Bytes{kPidFirmwareNumber, 0, 0, 0, 3, 2, 10, 0x61}));
    // An empty text still fills the 64 announced bytes with zeros: 5 header bytes plus 64 make the
    // 69 checked.
    firmware.setFirmwareText("");
    const Bytes info = exchange({kPidFirmwareInfo, 0, 0, 0, 64});
    ASSERT_EQ(info.size(), 69u);
    EXPECT_EQ(Bytes(info.begin() + 5, info.end()), Bytes(64, 0));
}

// Each fault changes only the next answer, and the read after it comes back normal. Announce 3
// pads the single value with zeros up to 3 bytes. Shorter 1 drops the value byte. Longer 2 appends
// two 0xEE bytes.
TEST_F(TelegramBoardTest, FaultsChangeOneAnswer) {
    struct Case {
        const char* name;
        TelegramFault fault;
        int value;
        Bytes answer;
    };
    firmware.setRegister(1, 0x11);
    const Case cases[] = {
        {"other pid", TelegramFault::OtherPid, 0x44, {0x44, 0, 0, 0, 1, 0x11}},
        {"status", TelegramFault::Status, 7, {kPidRegisterRead, 0, 7, 0, 1, 0x11}},
        {"announce", TelegramFault::Announce, 3, {kPidRegisterRead, 0, 0, 0, 3, 0x11, 0, 0}},
        {"shorter", TelegramFault::Shorter, 1, {kPidRegisterRead, 0, 0, 0, 1}},
        {"longer", TelegramFault::Longer, 2, {kPidRegisterRead, 0, 0, 0, 1, 0x11, 0xEE, 0xEE}},
        {"no answer", TelegramFault::NoAnswer, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firmware.injectFault(c.fault, c.value);
        EXPECT_EQ(exchange(readRegister(1)), c.answer);
        EXPECT_EQ(exchange(readRegister(1)), (Bytes{kPidRegisterRead, 0, 0, 0, 1, 0x11}));
    }
    // Faults for one answer apply together.
    firmware.injectFault(TelegramFault::OtherPid, 0x12);
    firmware.injectFault(TelegramFault::Status, 3);
    EXPECT_EQ(exchange(readRegister(1)), (Bytes{0x12, 0, 3, 0, 1, 0x11}));
    EXPECT_TRUE(board->violations().empty());
}

} // namespace
} // namespace boardsim
