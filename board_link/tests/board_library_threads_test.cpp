// Threads on one board handle: blocking receives with their raised read
// time-out on one, other operations on the other; raw transfers on two while
// stream faults strike.
#include "board_library_fixture.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace board_link::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Libraries, BoardLibraryTest, ::testing::Values(kKx10Library, kKx20Library),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BoardLibraryTest, RaisedTimeOutStaysWithTheBlockingExchange) {
    // Every exchange below takes one input report, so each read belongs to
    // one exchange: only the blocking receives may read at 10,000 ms.
    model->setCommand(0x58, boardsim::CommandReply{0, {0, 2, 0xAB, 0xCD}});
    constexpr int kRounds = 40;
    std::thread blocking([&] {
        std::uint8_t rx[4];
        std::uint16_t rcvLen = 0;
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(api.mosaTransceiveBlockingRx(handle, rx, sizeof rx, &rcvLen), 0);
    });
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(api.mosaSetGT(handle, static_cast<std::uint32_t>(i)), 0);
    });
    blocking.join();
    other.join();
    const std::vector<int> timeouts = readTimeouts();
    EXPECT_EQ(timeouts.size(), 2u * kRounds);
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), 10000), kRounds);
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), 1000), kRounds);
    EXPECT_EQ(commands().size(), 2u * kRounds);
    EXPECT_EQ(api.checkConnection(handle), 0);
}

// Two threads send raw transfers of their own bytes while one of them injects
// stream faults drawn from a seed: every transfer that succeeds carries its
// own answer, and a fault fails no more than the transfer it struck and one
// of the other thread that met the latched link before it was cleared.
TEST_P(BoardLibraryTest, UnderStreamFaultsEverySuccessOfEveryThreadIsItsOwn) {
    answerRawTransfersWithEcho(*model);
    constexpr int kRounds = 40;
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    auto transfers = [&](std::uint8_t mark, bool injects) {
        std::mt19937 draw(0x61B0u + mark);
        for (int i = 0; i < kRounds; ++i) {
            if (injects && i % 3 == 0) {
                const boardsim::FaultKind kind =
                    boardsim::kStreamFaults[draw() % std::size(boardsim::kStreamFaults)];
                const int value = kind == boardsim::FaultKind::Surplus ? 1 + static_cast<int>(draw() % 61)
                                                                       : 1 + static_cast<int>(draw() % 4);
                board->injectFault({kind, value});
            }
            Bytes tx(20 + draw() % 180);
            for (std::uint8_t& b : tx)
                b = static_cast<std::uint8_t>(mark ^ draw());
            Bytes rx(tx.size());
            std::size_t rxLen = rx.size();
            std::uint32_t value = 0;
            const KXx0ComError result =
                api.txrxBytes(handle, reinterpret_cast<const char*>(tx.data()), tx.size(),
                              reinterpret_cast<char*>(rx.data()), &rxLen, &value);
            if (result == 0) {
                rx.resize(rxLen);
                EXPECT_EQ(rx, tx);
                EXPECT_EQ(value, echoValueWord(tx));
                ++successes;
            } else {
                ++failures;
                api.checkConnection(handle);
            }
        }
    };
    std::thread a(transfers, 0xA5, true);
    std::thread b(transfers, 0x5A, false);
    a.join();
    b.join();
    const std::size_t struck = board->struck().size();
    EXPECT_GT(struck, 0u);
    EXPECT_LE(static_cast<std::size_t>(failures.load()), 2 * struck);
    EXPECT_GT(successes.load(), 0);
    // Back in step: the next transfer is its own.
    api.checkConnection(handle);
    const Bytes tx{1, 2, 3};
    Bytes rx(3);
    std::size_t rxLen = rx.size();
    std::uint32_t value = 0;
    EXPECT_EQ(api.txrxBytes(handle, reinterpret_cast<const char*>(tx.data()), tx.size(),
                            reinterpret_cast<char*>(rx.data()), &rxLen, &value),
              0);
    EXPECT_EQ(rx, tx);
    EXPECT_EQ(value, echoValueWord(tx));
}

// A board pulled out while threads work on its handle: every connection check
// fails, whatever the other threads' operations do to the link's latched error
// meanwhile (a check, a register read or write clears it, a command meets it).
TEST_P(BoardLibraryTest, CheckConnectionOnAPulledOutBoardNeverSucceedsUnderThreads) {
    hidsim::unplug(device);
    constexpr int kRounds = 10000;
    std::atomic<int> connected{0};
    auto check = [&] {
        for (int i = 0; i < kRounds; ++i)
            if (api.checkConnection(handle) == 0) ++connected;
    };
    auto other = [&](int kind) {
        std::uint8_t value = 0;
        for (int i = 0; i < kRounds; ++i) {
            switch ((i + kind) % 3) {
            case 0: api.readRegister(handle, 0x40, &value); break;
            case 1: api.writeRegister(handle, 0x41, 0x5A); break;
            default: api.mosaInitialize(handle); break;
            }
        }
    };
    std::thread checks[] = {std::thread(check), std::thread(check)};
    std::thread others[] = {std::thread(other, 0), std::thread(other, 1)};
    for (std::thread& t : checks)
        t.join();
    for (std::thread& t : others)
        t.join();
    EXPECT_EQ(connected.load(), 0) << "checks that found the link clear on a board that is gone";
}

} // namespace
} // namespace board_link::test
