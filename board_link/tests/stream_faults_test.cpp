// Every result is its own: an answer that comes late, loses a report, repeats
// one, carries surplus bytes or is cut short, and a request the board got only
// in part, fail the operation they struck; every later operation gets what its
// own request should get. Both libraries, against the board model.
#include "board_library_fixture.h"

#include <functional>

namespace board_link::test {
namespace {

using boardsim::Fault;
using boardsim::FaultKind;
using boardsim::TelegramFault;

constexpr std::uint8_t kPollInterrupt = 0x21;

// `n` request bytes that differ from one round to the next.
Bytes request(std::size_t n, std::uint8_t seed) {
    Bytes tx(n);
    for (std::size_t i = 0; i < n; ++i)
        tx[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return tx;
}

class StreamFaultTest : public BoardLibraryTest {
  protected:
    void SetUp() override {
        BoardLibraryTest::SetUp();
        answerRawTransfersWithEcho(*model);
        model->setCommand(kPollInterrupt, [](const Bytes& mask, std::size_t) {
            const std::uint8_t m = mask.empty() ? 0 : mask[0];
            return boardsim::CommandReply{0, {m, static_cast<std::uint8_t>(~m)}};
        });
        for (int r = 0; r < 8; ++r)
            model->setRegister(static_cast<std::uint8_t>(0x40 + r), static_cast<std::uint8_t>(0xA0 + r * 5));
    }

    // The raw transfer of `tx` with room for its echo; the result.
    int transfer(const Bytes& tx, Bytes& rx, std::uint32_t& value) {
        rx.assign(tx.size(), 0);
        std::size_t rxLen = rx.size();
        const int result = api.txrxBytes(handle, reinterpret_cast<const char*>(tx.data()), tx.size(),
                                         reinterpret_cast<char*>(rx.data()), &rxLen, &value);
        rx.resize(rxLen);
        return result;
    }

    // Rounds of a raw transfer, a register read and an interrupt poll, each
    // compared with what its own request should get.
    void expectOwnResults(int rounds) {
        for (int r = 0; r < rounds; ++r) {
            SCOPED_TRACE("round " + std::to_string(r + 1));
            const Bytes tx = request(static_cast<std::size_t>(20 + r * 45), static_cast<std::uint8_t>(r + 1));
            Bytes rx;
            std::uint32_t value = 0;
            EXPECT_EQ(transfer(tx, rx, value), 0);
            EXPECT_EQ(rx, tx);
            EXPECT_EQ(value, echoValueWord(tx));

            const auto reg = static_cast<std::uint8_t>(0x40 + r);
            std::uint8_t got = 0;
            EXPECT_EQ(api.readRegister(handle, reg, &got), NoError);
            EXPECT_EQ(got, model->registerValue(reg));

            const auto mask = static_cast<std::uint8_t>(0x11 * (r + 1));
            std::uint8_t first = 0;
            std::uint8_t second = 0;
            EXPECT_EQ(api.pollInterrupt(handle, mask, &first, &second), NoError);
            EXPECT_EQ(first, mask);
            EXPECT_EQ(second, static_cast<std::uint8_t>(~mask));
        }
        EXPECT_EQ(api.checkConnection(handle), 0);
        EXPECT_FALSE(board->overrun());
    }
};

INSTANTIATE_TEST_SUITE_P(Libraries, StreamFaultTest, ::testing::Values(kKx10Library, kKx20Library),
                         [](const auto& info) { return std::string(info.param.name); });

struct StruckCase {
    const char* name;
    std::size_t txBytes; // the struck raw transfer's request (its answer is 4 bytes longer)
    std::function<void(boardsim::Board&, boardsim::TelegramBoard&)> inject;
    int result;      // what the struck transfer returns
    bool boardFault; // a fault of the report-level model (struck() records it)
    // A request byte set to the log packets' mark (0x6A), -1 for none: the
    // answer echoes the request, so it picks which answer report starts with it.
    int markAt = -1;
};

void boardFault(boardsim::Board& board, Fault fault) {
    board.injectFault(std::move(fault));
}

// A request of 200 bytes is answered in four reports (5 + 204 bytes); one of
// 52 bytes fills its answer's one report exactly, one of 113 its two reports;
// one of 95 bytes goes out in two reports (5 + 1 + 95 bytes).
const StruckCase kStruck[] = {
    {"second of four answer reports late", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Late, 2});
     },
     1, true},
    {"last of four answer reports late", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Late, 4});
     },
     1, true},
    {"second of four answer reports lost", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Lost, 2});
     },
     1, true},
    {"second of four answer reports twice", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Twice, 2});
     },
     1, true},
    {"last of four answer reports twice", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Twice, 4});
     },
     1, true},
    // The reads: what waits before the request (nothing), the answer's two
    // reports (the first and its copy), then the check behind the answer.
    {"first of two answer reports twice, and the read behind the answer fails", 113,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Twice, 1});
         hidsim::failNth(hidsim::Fn::Read, 4);
     },
     1, true},
    // The same with the answer's last report beginning with the log packets'
    // mark (request byte 52 is answer payload byte 56, the first of that
    // report): behind an answer every report counts, whatever its first byte.
    {"first of two answer reports twice, the last one led by 0x6A", 113,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Twice, 1});
     },
     1, true, 52},
    {"surplus report behind an answer that fills its report", 52,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Surplus, 3});
     },
     1, true},
    {"surplus report behind four answer reports", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::Surplus, 61});
     },
     1, true},
    {"answer reports cut short", 200,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::ShortReports, 30});
     },
     1, true},
    {"second report of the request not written", 95,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::WriteFails, 2});
     },
     1, true},
    {"first report of the request not written", 95,
     [](auto& b, auto&) {
         boardFault(b, {FaultKind::WriteFails, 1});
     },
     1, true},
    {"answer of another pid", 200, [](auto&, auto& m) { m.injectFault(TelegramFault::OtherPid, 0x12); }, 2,
     false},
    {"answer announcing more than a telegram holds", 200,
     [](auto&, auto& m) { m.injectFault(TelegramFault::Announce, 1089); }, 1, false},
};

TEST_P(StreamFaultTest, TheStruckOperationFailsAndEveryLaterResultIsItsOwn) {
    for (const StruckCase& c : kStruck) {
        SCOPED_TRACE(c.name);
        const std::size_t struckBefore = board->struck().size();
        c.inject(*board, *model);
        Bytes tx = request(c.txBytes, 0x77);
        if (c.markAt >= 0) tx[static_cast<std::size_t>(c.markAt)] = boardsim::kLogPacketMark;
        Bytes rx;
        std::uint32_t value = 0x5A5A5A5A;
        EXPECT_EQ(transfer(tx, rx, value), c.result);
        EXPECT_TRUE(rx.empty());
        EXPECT_EQ(value, 0x5A5A5A5Au);
        // The failure is latched and reported once.
        EXPECT_LT(api.checkConnection(handle), 0);
        expectOwnResults(3);
        if (c.boardFault) {
            EXPECT_EQ(board->struck().size(), struckBefore + 1);
        }
    }
}

// A report that comes between two operations (on a real link a report behind
// an answer can be too late for that answer's check) is no answer to the next
// one, even one that looks like its answer.
TEST_P(StreamFaultTest, AReportBetweenOperationsIsNoAnswer) {
    // [0][length][status][answer header 44 00 00 00 04][value 01 02 03 04]
    Bytes stale(boardsim::kWireReportSize, 0);
    const Bytes payload{0x44, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    stale[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), stale.begin() + 3);
    for (int round = 0; round < 2; ++round) {
        hidsim::queueInput(device, stale);
        Bytes rx;
        std::uint32_t value = 0x5A5A5A5A;
        EXPECT_EQ(transfer({}, rx, value), 0);
        EXPECT_EQ(value, 0u); // the value of an empty request, not 0x04030201
        expectOwnResults(1);
    }
}

// A log packet right behind an answer cannot be told from a report of that
// answer: it fails the answer (a false failure, never wrong data). One before
// the answer's first report is set aside on the KX20 board (KX10 boards send
// none).
TEST_P(StreamFaultTest, ALogPacketBehindAnAnswerFailsItAndOneBeforeItIsSetAside) {
    const Bytes tx = request(30, 0x21);
    Bytes rx;
    std::uint32_t value = 0;
    if (!GetParam().firstBoard) {
        board->queueLogPacket({1, 0x10, {0xA1}});
        EXPECT_EQ(transfer(tx, rx, value), 0);
        EXPECT_EQ(rx, tx);
        EXPECT_EQ(api.checkConnection(handle), 0);
    }
    board->queueLogPacket({2, 0x20, {0xB1}}, 100);
    value = 0x5A5A5A5A;
    EXPECT_EQ(transfer(tx, rx, value), 1);
    EXPECT_TRUE(rx.empty());
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_LT(api.checkConnection(handle), 0);
    expectOwnResults(1);
}

// The same faults on a register read: it fails with RequestError, the caller's
// byte stays, and the next operations get their own answers.
TEST_P(StreamFaultTest, RegisterReadStruckByAFaultLeavesTheByteAndTheNextResultsAreTheirOwn) {
    const Fault faults[] = {
        {FaultKind::Late, 1}, {FaultKind::Twice, 1}, {FaultKind::Surplus, 1}, {FaultKind::WriteFails, 1}};
    for (const Fault& fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault.kind));
        board->injectFault(fault);
        std::uint8_t value = 0x3C;
        EXPECT_EQ(api.readRegister(handle, 0x41, &value), RequestError);
        EXPECT_EQ(value, 0x3C);
        expectOwnResults(2);
    }
}

} // namespace
} // namespace board_link::test
