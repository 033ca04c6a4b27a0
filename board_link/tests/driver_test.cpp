// The byte-stream driver over the board model: packing, open, the error latch,
// reading answers and the ping.
#include "board_fixture.h"

#include <KXx0EVALOComm.h>

#include <cstring>

namespace board_link::test {
namespace {

using Fn = hidsim::Fn;

// Fixture holding one KX20 driver per test; TearDown closes the driver before the base fixture's
// own teardown runs.
class DriverTest : public BoardTest {
  protected:
    void TearDown() override {
        driver.close();
        BoardTest::TearDown();
    }

    // Built for the KX20 board variant and the vendor id; nothing is opened until a test calls
    // open().
    KXx0HidComDriver driver{kKx20Board, KESTO_VENDOR_ID};

    // Writes and then flushes, so even a partly filled report goes out. A write error is returned
    // as is and the flush is skipped; otherwise the flush result is returned.
    int send(const Bytes& request) {
        const int written = driver.write(request.data(), static_cast<int>(request.size()));
        return written != kDriverOk ? written : driver.flush();
    }
    // Reads `n` bytes; empty when the read fails.
    Bytes receive(int n) {
        // Sized to n up front so read fills it in place; on failure the caller gets an empty
        // vector, never a partly filled buffer.
        Bytes answer(static_cast<std::size_t>(n));
        return driver.read(answer.data(), n) == kDriverOk ? answer : Bytes{};
    }
};

// --- packing ---

TEST_F(DriverTest, SixtyOneBytesGoOutAtOnceSixtyTwoLeaveOnePending) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    const Bytes data = counting(62);
    // 61 bytes fill one report exactly, so write sends it at once and the length byte at offset 2
    // reads 61.
    ASSERT_EQ(driver.write(data.data(), 61), kDriverOk);
    ASSERT_EQ(written(id).size(), 1u);
    EXPECT_EQ(written(id)[0][2], 61);
    // Of 62 bytes, one full report goes out during write and the 62nd byte stays pending. Flush
    // then sends a report with length 1, that byte at offset 4 and 60 bytes of 0xCB padding.
    ASSERT_EQ(driver.write(data.data(), 62), kDriverOk);
    ASSERT_EQ(written(id).size(), 2u);
    ASSERT_EQ(driver.flush(), kDriverOk);
    const auto reports = written(id);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2][2], 1);
    EXPECT_EQ(reports[2][4], 61);
    EXPECT_EQ(Bytes(reports[2].begin() + 5, reports[2].end()), Bytes(60, 0xCB));
    // The board model got 61 + 62 = 123 payload bytes; padding is not counted.
    EXPECT_EQ(board->inbound().size(), 123u);
}

TEST_F(DriverTest, FlushedBytesCostOneReportPerSixtyOne) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    std::size_t before = 0;
    std::size_t total = 0;
    // Each send of n bytes costs ceil(n / 61) reports, computed as (n + 60) / 61: 61 gives 1, 62
    // gives 2, 123 gives 3 and 300 gives 5.
    for (std::size_t n : {1u, 60u, 61u, 62u, 122u, 123u, 300u}) {
        ASSERT_EQ(send(counting(n)), kDriverOk);
        const std::size_t reports = written(id).size();
        EXPECT_EQ(reports - before, (n + 60) / 61) << n;
        before = reports;
        total += n;
    }
    EXPECT_EQ(board->inbound().size(), total);
    // With nothing pending, flush succeeds without writing a report.
    hidsim::clearCalls();
    EXPECT_EQ(driver.flush(), kDriverOk);
    EXPECT_TRUE(hidsim::calls(Fn::Write).empty());
}

TEST_F(DriverTest, SequenceStartsAtOneAndWraps) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    // Each one-byte send makes its own report, so report i carries sequence number (i + 1) mod
    // 256.
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(send({static_cast<std::uint8_t>(i)}), kDriverOk);
    const auto reports = written(id);
    ASSERT_EQ(reports.size(), 257u);
    EXPECT_EQ(reports[0][1], 1);
    // The sequence byte at offset 1 runs 1..255, then 0, then 1 again, so 0 is a valid number in
    // the wrap. Byte 3 stays 0 in every report.
    EXPECT_EQ(reports[254][1], 255);
    EXPECT_EQ(reports[255][1], 0);
    EXPECT_EQ(reports[256][1], 1);
    for (const Bytes& report : reports)
        EXPECT_EQ(report[3], 0);
}

TEST_F(DriverTest, PaddingRefilledAfterAFailedReportNotAfterThePing) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    // The first device write fails, so the 30-byte send fails and the failure stays latched until
    // takeError clears it.
    hidsim::failNth(Fn::Write, 1, -1);
    EXPECT_EQ(send(counting(30, 0x10)), kDriverWriteFailed);
    EXPECT_EQ(driver.takeError(), kDriverWriteFailed);
    ASSERT_EQ(send({0x99}), kDriverOk);
    auto reports = written(id);
    ASSERT_EQ(reports.size(), 1u);
    // The failed report still used sequence number 1, so the next one carries 2. Its padding is
    // all 0xCB, so none of the 30 failed bytes leak into it.
    EXPECT_EQ(reports[0][1], 2);
    EXPECT_EQ(Bytes(reports[0].begin() + 5, reports[0].end()), Bytes(60, 0xCB));

    // The ping report carries 0x07 in the sequence position instead of a number, and the next data
    // report continues at 3.
    ASSERT_TRUE(driver.ping(false));
    ASSERT_EQ(send({0x98}), kDriverOk);
    reports = written(id);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1][1], 0x07);
    EXPECT_EQ(reports[2][1], 3); // the ping took no sequence number
    // Behind the one-byte payload, offsets 5 and 6 hold 0x04 and offset 7 holds 0xCB: the buffer
    // was not refilled after the ping, so bytes from the ping's report remain.
    EXPECT_EQ(reports[2][5], 0x04);
    EXPECT_EQ(reports[2][6], 0x04);
    EXPECT_EQ(reports[2][7], 0xCB);
}

// --- open ---

class OpenTest : public DriverTest, public ::testing::WithParamInterface<BoardVariant> {};

TEST_P(OpenTest, FindsTheBoardPastForeignDevices) {
    // The driver under test is built from the variant parameter rather than taken from the
    // fixture's KX20 driver.
    const BoardVariant variant = GetParam();
    KXx0HidComDriver kxDriver(variant, KESTO_VENDOR_ID);
    // Decoys: a device of another vendor, one of the right vendor with an unknown product id, and
    // a board with the other variant's product id.
    plugForeign();
    plugForeign(KESTO_VENDOR_ID, 0x9999);
    const int other =
        boardsim::plug(std::make_shared<boardsim::Board>(),
                       variant.productIds[0] == KX10_PRODUCT_ID ? KX20_PRODUCT_ID : KX10_PRODUCT_ID);
    const int id = plugBoard(variant.productIds[0]);
    ASSERT_TRUE(kxDriver.open());
    EXPECT_TRUE(kxDriver.isOpen());
    const auto opens = hidsim::calls(Fn::Open);
    // Exactly one device open happens, on the matching board's path, so the decoys are passed over
    // without an open attempt.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, hidsim::path(id));
    EXPECT_NE(opens[0].path, hidsim::path(other));
    hidsim::clearCalls();
    // Opening a driver that is already open returns true without any device call. Close can be
    // repeated and returns true when the driver is already closed.
    EXPECT_TRUE(kxDriver.open());
    EXPECT_TRUE(hidsim::calls().empty());
    EXPECT_TRUE(kxDriver.close());
    EXPECT_FALSE(kxDriver.isOpen());
    EXPECT_TRUE(kxDriver.close());
}

TEST_P(OpenTest, NoBoardNoDevice) {
    KXx0HidComDriver kxDriver(GetParam(), KESTO_VENDOR_ID);
    plugForeign();
    EXPECT_FALSE(kxDriver.open());
    EXPECT_FALSE(kxDriver.isOpen());
    // With no matching device the driver never attempts an open. A path that does not exist fails
    // too, and writing on the closed driver returns kDriverNotOpen.
    EXPECT_EQ(hidsim::counters().openAttempts, 0);
    EXPECT_FALSE(kxDriver.open("/dev/none"));
    const Bytes data{1};
    EXPECT_EQ(kxDriver.write(data.data(), 1), kDriverNotOpen);
}

INSTANTIATE_TEST_SUITE_P(Boards, OpenTest, ::testing::Values(kKx10Board, kKx20Board), [](const auto& info) {
    // Only the KX20 variant sets logPacketsBeforeAnswer, so that flag names each instance.
    return info.param.logPacketsBeforeAnswer ? "KX20" : "KX10";
});

TEST_F(DriverTest, ProductIdsTriedInListOrder) {
    const std::uint16_t ids[] = {0x3724, 0x3721};
    // Product ids are tried in array order: the 0x3724 board is opened even though the 0x3721
    // board was plugged first.
    HidComDriver listDriver(ids, 2, KESTO_VENDOR_ID, true);
    boardsim::plug(std::make_shared<boardsim::Board>(), 0x3721);
    const int id = plugBoard(0x3724);
    ASSERT_TRUE(listDriver.open());
    EXPECT_EQ(hidsim::calls(Fn::Open).at(0).path, hidsim::path(id));
}

TEST_F(DriverTest, OpenByPath) {
    const int foreign = plugForeign();
    const int id = plugBoard();
    // A foreign device's path and a null path are refused. The board's own path opens, and the
    // board then answers a ping.
    EXPECT_FALSE(driver.open(hidsim::path(foreign).c_str()));
    EXPECT_FALSE(driver.open(nullptr));
    ASSERT_TRUE(driver.open(hidsim::path(id).c_str()));
    EXPECT_TRUE(driver.ping(false));
}

TEST_F(DriverTest, APathAlreadyOpenInTheProcessIsRefused) {
    const int id = plugBoard();
    KXx0HidComDriver other(kKx20Board, KESTO_VENDOR_ID);
    ASSERT_TRUE(driver.open());
    // A second driver can neither find nor open by path a device this process already holds; one
    // live handle remains.
    EXPECT_FALSE(other.open());
    EXPECT_FALSE(other.open(hidsim::path(id).c_str()));
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(hidsim::counters().liveHandles, 1);
}

TEST_F(DriverTest, TimeoutsReachTheDeviceAtEveryOpen) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    std::uint8_t byte = 0;
    // No answer is scripted, so the read waits the default 1000 ms timeout and fails.
    EXPECT_EQ(driver.read(&byte, 1), kDriverReadFailed);
    EXPECT_EQ(hidsim::calls(Fn::Read).back().timeout, 1000);
    // The first argument sets the read timeout to 40. The latched read error must be taken before
    // the next read reaches the device.
    driver.setTimeouts(40, 50);
    driver.takeError();
    EXPECT_EQ(driver.read(&byte, 1), kDriverReadFailed);
    EXPECT_EQ(hidsim::calls(Fn::Read).back().timeout, 40);
    driver.close();
    // The timeout survives close and reopen: the new handle gets 40 as well.
    ASSERT_TRUE(driver.open(hidsim::path(id).c_str()));
    EXPECT_EQ(driver.read(&byte, 1), kDriverReadFailed);
    EXPECT_EQ(hidsim::calls(Fn::Read).back().timeout, 40);
}

TEST_F(DriverTest, DestructorClosesTheDevice) {
    plugBoard();
    auto own = std::make_unique<KXx0HidComDriver>(kKx20Board, KESTO_VENDOR_ID);
    ASSERT_TRUE(own->open());
    EXPECT_EQ(hidsim::counters().liveHandles, 1);
    // Destroying an open driver releases its handle without an explicit close.
    own.reset();
    EXPECT_EQ(hidsim::counters().liveHandles, 0);
}

// --- error latch ---

TEST_F(DriverTest, WriteFailureLatchesUntilTaken) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    hidsim::failNth(Fn::Write, 1, -1);
    EXPECT_EQ(send(counting(61)), kDriverWriteFailed);
    hidsim::clearCalls();
    std::uint8_t buffer[4];
    // While the write failure is latched, read, flush and write return it without any device call.
    // takeError hands it out once and resets it to kDriverOk.
    EXPECT_EQ(driver.read(buffer, 4), kDriverWriteFailed);
    EXPECT_EQ(driver.flush(), kDriverWriteFailed);
    EXPECT_EQ(driver.write(buffer, 4), kDriverWriteFailed);
    EXPECT_TRUE(hidsim::calls().empty());
    EXPECT_EQ(driver.takeError(), kDriverWriteFailed);
    EXPECT_EQ(driver.takeError(), kDriverOk);
}

TEST_F(DriverTest, TakeErrorDropsPendingBytesBothWays) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    // The answer follows two request bytes. Reading 4 of its 10 bytes leaves 6 buffered, and
    // writing 3 more leaves those 3 pending.
    board->scriptAnswer(2, {counting(10, 0x40)});
    ASSERT_EQ(send({1, 2}), kDriverOk);
    EXPECT_EQ(receive(4), counting(4, 0x40)); // six answer bytes stay pending
    const Bytes pending{7, 7, 7};
    ASSERT_EQ(driver.write(pending.data(), 3), kDriverOk); // three request bytes too
    board->injectFault({boardsim::FaultKind::NoPingAnswer});
    // With no ping answer the ping fails and latches a read failure. Taking that error discards
    // both the six answer bytes and the three request bytes.
    EXPECT_FALSE(driver.ping(false));
    EXPECT_EQ(driver.takeError(), kDriverReadFailed);

    const std::size_t before = written(id).size();
    // Flush then writes nothing, and the next answer is read from its own start.
    EXPECT_EQ(driver.flush(), kDriverOk);
    EXPECT_EQ(written(id).size(), before);
    board->scriptAnswer(1, {{0x5A}});
    ASSERT_EQ(send({9}), kDriverOk);
    EXPECT_EQ(receive(1), Bytes{0x5A});
}

TEST_F(DriverTest, ClosedDriverLatchesNotOpen) {
    std::uint8_t buffer[4] = {};
    // On a closed driver every call latches kDriverNotOpen again, even right after takeError.
    // Opening the board leaves no error.
    EXPECT_EQ(driver.write(buffer, 4), kDriverNotOpen);
    EXPECT_EQ(driver.takeError(), kDriverNotOpen);
    EXPECT_EQ(driver.flush(), kDriverNotOpen);
    EXPECT_EQ(driver.takeError(), kDriverNotOpen);
    EXPECT_EQ(driver.read(buffer, 4), kDriverNotOpen);
    EXPECT_EQ(driver.read(buffer, 4), kDriverNotOpen);
    plugBoard();
    ASSERT_TRUE(driver.open());
    EXPECT_EQ(driver.error(), kDriverOk);
}

TEST_F(DriverTest, CloseClearsTheLatch) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    std::uint8_t byte = 0;
    // With no answer scripted the read fails and latches; close alone clears the latch.
    EXPECT_EQ(driver.read(&byte, 1), kDriverReadFailed);
    EXPECT_TRUE(driver.close());
    EXPECT_EQ(driver.error(), kDriverOk);
}

// --- reading answers ---

TEST_F(DriverTest, AnswerSplitAnywhere) {
    // Each list gives the report sizes into which the board model splits the 130-byte answer.
    // Whatever the split, reading 5 and then 125 bytes yields the answer in order, with the rest
    // starting at 3 + 5 = 8.
    const std::vector<std::vector<std::size_t>> splits = {{}, {1}, {5}, {60, 1}, {30, 30, 30}, {3, 1, 61}};
    plugBoard();
    ASSERT_TRUE(driver.open());
    for (const auto& sizes : splits) {
        board->injectFault({boardsim::FaultKind::Split, 0, sizes});
        board->scriptAnswer(1, {counting(130, 3)});
        ASSERT_EQ(send({0}), kDriverOk);
        const Bytes header = receive(5);
        const Bytes rest = receive(125);
        EXPECT_EQ(header, counting(5, 3)) << sizes.size();
        EXPECT_EQ(rest, counting(125, 8)) << sizes.size();
    }
}

TEST_F(DriverTest, AnswersInARow) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    // The first answer follows two request bytes and the second follows three, so one five-byte
    // send triggers both. The two reads take them back to back without an overrun on the board.
    board->scriptAnswer(2, {counting(70, 1)});
    board->scriptAnswer(3, {counting(3, 100)});
    ASSERT_EQ(send({1, 1, 2, 2, 2}), kDriverOk);
    EXPECT_EQ(receive(70), counting(70, 1));
    EXPECT_EQ(receive(3), counting(3, 100));
    EXPECT_FALSE(board->overrun());
}

TEST_F(DriverTest, SilenceFailsAfterOneWait) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    // The board stays silent, so read gives up after exactly one device read.
    board->injectFault({boardsim::FaultKind::Silence});
    board->scriptAnswer(1, {counting(4)});
    ASSERT_EQ(send({0}), kDriverOk);
    hidsim::clearCalls();
    std::uint8_t buffer[4];
    EXPECT_EQ(driver.read(buffer, 4), kDriverReadFailed);
    EXPECT_EQ(hidsim::calls(Fn::Read).size(), 1u);
}

TEST_F(DriverTest, CorruptLengthsAndShortDeliveries) {
    struct Case {
        const char* name;
        boardsim::Fault fault;
        int ask;
        Bytes expected; // empty: -3
    };
    // A length byte above 61 is clamped to 61, and a zero length fails. A 10-byte report yields 7
    // payload bytes, so asking for 7 succeeds and asking for 8 fails; a 2-byte report carries no
    // payload.
    const Case cases[] = {
        {"length above 61 clamped", {boardsim::FaultKind::LengthByte, 255}, 61, counting(61)},
        {"length 0", {boardsim::FaultKind::LengthByte, 0}, 5, {}},
        {"short report clamped", {boardsim::FaultKind::ShortReports, 10}, 7, counting(7)},
        {"short report, more asked", {boardsim::FaultKind::ShortReports, 10}, 8, {}},
        {"report too short for a payload", {boardsim::FaultKind::ShortReports, 2}, 1, {}},
    };
    const int id = plugBoard();
    for (const Case& c : cases) {
        // A fresh driver for each case keeps a read failure latched in one case from failing the
        // next.
        KXx0HidComDriver fresh(kKx20Board, KESTO_VENDOR_ID);
        ASSERT_TRUE(fresh.open());
        board->reset();
        board->injectFault(c.fault);
        board->scriptAnswer(1, {counting(61)});
        const Bytes request{0};
        ASSERT_EQ(fresh.write(request.data(), 1), kDriverOk);
        ASSERT_EQ(fresh.flush(), kDriverOk);
        Bytes buffer(static_cast<std::size_t>(c.ask), 0xEE);
        const int result = fresh.read(buffer.data(), c.ask);
        if (c.expected.empty()) {
            EXPECT_EQ(result, kDriverReadFailed) << c.name;
        } else {
            EXPECT_EQ(result, kDriverOk) << c.name;
            EXPECT_EQ(buffer, c.expected) << c.name;
        }
        fresh.close();
        // Once each case's driver is closed, no report of the board is left unread.
        EXPECT_EQ(hidsim::unread(id), 0u) << c.name;
    }
}

TEST_F(DriverTest, TriesUsedUpByLogPacketsFail) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    // Twenty log-packet reports stand before the answer. Read spends its twenty device reads on
    // them and fails without reaching the answer; logCount reads 1 afterwards.
    for (int i = 0; i < 20; ++i)
        hidsim::queueInput(id, boardsim::Board::logPacketReport({1, 0, {1}}));
    board->scriptAnswer(1, {counting(4)});
    ASSERT_EQ(send({0}), kDriverOk);
    hidsim::clearCalls();
    std::uint8_t buffer[4];
    EXPECT_EQ(driver.read(buffer, 4), kDriverReadFailed);
    EXPECT_EQ(hidsim::calls(Fn::Read).size(), 20u);
    EXPECT_EQ(driver.logCount(), 1);
}

TEST_F(DriverTest, StatusFlagStoredAndTakenOnce) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    // The answer carries status 0x21; takeStatus returns it once and resets it to 0.
    board->scriptAnswer(1, {counting(3), 0x21});
    ASSERT_EQ(send({0}), kDriverOk);
    EXPECT_EQ(receive(3), counting(3));
    EXPECT_EQ(driver.takeStatus(), 0x21);
    EXPECT_EQ(driver.takeStatus(), 0);
}

TEST_F(DriverTest, VanishedBoardFailsThenReopens) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    hidsim::unplug(id);
    // After unplugging, the send fails on write. Once that error is taken, a read fails too. Close
    // still succeeds, and open finds no board until one is plugged in again.
    EXPECT_EQ(send({1}), kDriverWriteFailed);
    driver.takeError();
    std::uint8_t byte = 0;
    EXPECT_EQ(driver.read(&byte, 1), kDriverReadFailed);
    EXPECT_TRUE(driver.close());
    EXPECT_FALSE(driver.open());
    board->reset();
    plugBoard();
    ASSERT_TRUE(driver.open());
    board->scriptAnswer(1, {{0x33}});
    ASSERT_EQ(send({1}), kDriverOk);
    EXPECT_EQ(receive(1), Bytes{0x33});
}

TEST_F(DriverTest, ReadOfNothingReadsNothing) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    hidsim::clearCalls();
    // A null buffer or a zero length returns kDriverOk without any device call.
    EXPECT_EQ(driver.read(nullptr, 5), kDriverOk);
    std::uint8_t byte = 0;
    EXPECT_EQ(driver.read(&byte, 0), kDriverOk);
    EXPECT_TRUE(hidsim::calls().empty());
}

// --- ping ---

TEST_F(DriverTest, PingAnsweredOnAClosedDriverClosesAgain) {
    plugBoard();
    // Ping on a closed driver opens the board, pings once and closes it again (one open, one
    // close). On an open driver the ping leaves it open.
    EXPECT_TRUE(driver.ping(false));
    EXPECT_FALSE(driver.isOpen());
    EXPECT_EQ(hidsim::counters().opens, 1);
    EXPECT_EQ(hidsim::counters().closes, 1);
    EXPECT_EQ(board->pings(), 1);
    ASSERT_TRUE(driver.open());
    EXPECT_TRUE(driver.ping(false));
    EXPECT_TRUE(driver.isOpen());
}

TEST_F(DriverTest, PingWithoutBoard) {
    // Without a board the ping fails and latches kDriverNotOpen.
    EXPECT_FALSE(driver.ping(true));
    EXPECT_EQ(driver.error(), kDriverNotOpen);
}

TEST_F(DriverTest, OtherPingAnswerSendsTheFallbackOnlyWhenAsked) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    for (bool fallback : {false, true}) {
        // An unexpected ping answer fails the ping without latching an error. The board counts a
        // fallback only when ping was asked for one.
        board->injectFault({boardsim::FaultKind::PingAnswer, 0x00});
        EXPECT_FALSE(driver.ping(fallback));
        EXPECT_EQ(board->fallbacks(), fallback ? 1 : 0);
        EXPECT_EQ(driver.error(), kDriverOk);
    }
    hidsim::clearCalls();
    board->injectFault({boardsim::FaultKind::NoPingAnswer});
    // With no ping answer at all, the read failure is latched, no fallback is sent even though one
    // was asked for, and only the ping itself is written.
    EXPECT_FALSE(driver.ping(true));
    EXPECT_EQ(driver.error(), kDriverReadFailed);
    EXPECT_EQ(board->fallbacks(), 1);
    EXPECT_EQ(hidsim::calls(Fn::Write).size(), 1u);
}

// --- back in step ---

TEST_F(DriverTest, ResynchroniseDropsWhatCameBeforeThePingAnswer) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    // The board holds part of a request, five more bytes are pending here, and
    // the board still has reports of an answer to send.
    ASSERT_EQ(driver.write(counting(66).data(), 66), kDriverOk);
    hidsim::queueInput(id, Bytes(64, 0x01));
    hidsim::queueInput(id, boardsim::Board::logPacketReport({4, 0x40, {0xA4}}));
    hidsim::queueInput(id, Bytes(64, 0x02));
    // Afterwards no error is latched, the board holds none of the partial request, no queued
    // report is left unread, and the log packet among them sets logCount to 4.
    EXPECT_TRUE(driver.resynchronise());
    EXPECT_EQ(driver.error(), kDriverOk);
    EXPECT_TRUE(board->inbound().empty());
    EXPECT_EQ(hidsim::unread(id), 0u);
    EXPECT_EQ(driver.logCount(), 4);
    // The next answer is read from its own first report.
    board->scriptAnswer(1, {counting(3, 0x70)});
    ASSERT_EQ(send({0x00}), kDriverOk);
    EXPECT_EQ(receive(3), counting(3, 0x70));
    // The board's inbound is empty after the answer, so the five pending bytes were not sent ahead
    // of the new request.
    EXPECT_TRUE(board->inbound().empty()); // the request went out alone
}

TEST_F(DriverTest, ResynchroniseFailsWithoutAPingAnswer) {
    plugBoard();
    ASSERT_TRUE(driver.open());
    board->injectFault({boardsim::FaultKind::NoPingAnswer});
    // Each failure latches its own error: no ping answer gives kDriverReadFailed, and a failed
    // write gives kDriverWriteFailed. The third call, with no fault injected, succeeds; on a
    // closed driver the call fails with kDriverNotOpen.
    EXPECT_FALSE(driver.resynchronise());
    EXPECT_EQ(driver.takeError(), kDriverReadFailed);
    board->injectFault({boardsim::FaultKind::WriteFails, 1});
    EXPECT_FALSE(driver.resynchronise());
    EXPECT_EQ(driver.takeError(), kDriverWriteFailed);
    EXPECT_TRUE(driver.resynchronise());
    driver.close();
    EXPECT_FALSE(driver.resynchronise());
    EXPECT_EQ(driver.error(), kDriverNotOpen);
}

// Every report dropped counts: one led by the log mark may be an answer's own.
TEST_F(DriverTest, DiscardInputCountsEveryReportItDrops) {
    const int id = plugBoard();
    ASSERT_TRUE(driver.open());
    board->scriptAnswer(1, {counting(10)});
    ASSERT_EQ(send({0x00}), kDriverOk);
    EXPECT_EQ(receive(4), counting(4));
    EXPECT_EQ(driver.unreadBytes(), 6);
    hidsim::queueInput(id, boardsim::Board::logPacketReport({1, 0x10, {}}));
    for (int i = 0; i < 30; ++i)
        hidsim::queueInput(id, Bytes(64, 0x03));
    hidsim::clearCalls();
    // discardInput returns the number of device reports it dropped, 1 log packet plus 30 others,
    // for 31. The 6 buffered bytes are cleared but not counted, every read uses a zero timeout,
    // and a second call finds nothing.
    EXPECT_EQ(driver.discardInput(), 31);
    EXPECT_EQ(driver.unreadBytes(), 0);
    EXPECT_EQ(driver.logCount(), 1);
    for (const hidsim::Call& call : hidsim::calls(Fn::Read))
        EXPECT_EQ(call.timeout, 0);
    EXPECT_EQ(driver.discardInput(), 0);
}

} // namespace
} // namespace board_link::test
