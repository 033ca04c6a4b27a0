/*
 * Drives the simulator over TCP with reader faults and checks what reaches the client: each
 * fault's bytes, timing and effect on the connection, one-shot versus persistent faults, and
 * filtering by command and connection. It also checks the write observer's timestamps and that a
 * silent reply is still logged. Each test gets a fresh simulator listening on a TCP endpoint from
 * the fixture.
 */
#include "client.h"

#include <krnsim/simulator.h>

#include <vktesting/wait_until.h>

#include <gtest/gtest.h>

#include <mutex>

namespace krnsim {
namespace {

using namespace test;

// A request with command 0x1A and the reply it gets with no fault; the cases below are compared
// against this reply.
const Bytes kHalt = hex("05 01 1A 8D A6");
const Bytes kHaltReply = hex("06 01 1A 00 86 7A");

// How the connection looks after a faulted reply: still usable, closed by the peer, or reset.
enum class End { Open, Eof, Reset };

class KrnSimFaultsOverTcp : public ::testing::Test {
  protected:
    Simulator sim;
    TcpEndpoint endpoint = sim.listenTcp();
};

TEST_F(KrnSimFaultsOverTcp, EachFaultShowsOnTheWire) {
    struct Case {
        Fault fault;
        std::string bytes;
        Millis atLeast;
        End end;
    };
    // Each row pairs a fault with the exact bytes the client sees, the least time before they
    // arrive, and the connection's end. E.g. truncate(2) drops the reply's last two bytes, surplus
    // appends after it, noise prepends before it, and split's two 40 ms pauses take at least 80
    // ms.
    const Case cases[] = {
        {Fault::badCrc(), "06 01 1A 00 79 7A", Millis(0), End::Open},
        {Fault::wrongCommand(0x1B), "06 01 1B 00 5E 63", Millis(0), End::Open},
        {Fault::wrongAddress(0x09), "06 09 1A 00 44 BC", Millis(0), End::Open},
        {Fault::lengthDelta(2), "08 01 1A 00 C4 D4", Millis(0), End::Open},
        {Fault::truncate(2), "06 01 1A 00", Millis(0), End::Open},
        {Fault::surplus(hex("EE EE")), "06 01 1A 00 86 7A EE EE", Millis(0), End::Open},
        {Fault::split({1, 2}, {Millis(40), Millis(40)}), "06 01 1A 00 86 7A", Millis(80), End::Open},
        {Fault::delay(Millis(120)), "06 01 1A 00 86 7A", Millis(120), End::Open},
        {Fault::silence(), "", Millis(0), End::Open},
        {Fault::raw(hex("00")), "00", Millis(0), End::Open},
        {Fault::raw(hex("02 00 06 01 1A 00")), "02 00 06 01 1A 00", Millis(0), End::Open},
        {Fault::raw(hex("05 01 1A 8D A6")), "05 01 1A 8D A6", Millis(0), End::Open},
        {Fault::noise(hex("04 03")), "04 03 06 01 1A 00 86 7A", Millis(0), End::Open},
        {Fault::close(), "", Millis(0), End::Eof},
        {Fault::closeAfter(3), "06 01 1A", Millis(0), End::Eof},
        {Fault::reset(), "", Millis(0), End::Reset},
    };
    // Each case queues its fault before connecting and uses a new connection, so an Eof or Reset
    // case cannot affect the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.describe());
        sim.reader().queueFault(c.fault);
        auto client = connectTcp(endpoint.port);
        ASSERT_TRUE(client);
        // The log size before writing lets waitFor wait for this exchange's own entry.
        const std::size_t logged = sim.reader().log().size();
        const auto start = Clock::now();
        writeAll(client.get(), kHalt);
        const Bytes expected = hex(c.bytes);
        // Reads exactly the expected count, so the silent and closing cases read nothing here and
        // the End check decides them.
        const ReadResult seen = readBytes(client.get(), expected.size());
        EXPECT_EQ(toHex(seen.bytes), c.bytes);
        EXPECT_GE(Clock::now() - start, c.atLeast);
        ASSERT_TRUE(sim.reader().log().waitFor(logged + 1, kPatience));
        EXPECT_EQ(sim.reader().log().entries().back().fault, c.fault.describe());
        switch (c.end) {
        case End::Open: // nothing more came: the next exchange gets exactly its reply
            EXPECT_EQ(toHex(exchange(client.get(), kHalt)), toHex(kHaltReply));
            break;
        case End::Eof: EXPECT_TRUE(readBytes(client.get(), 1).eof); break;
        case End::Reset: EXPECT_EQ(readBytes(client.get(), 1).error, ECONNRESET); break;
        }
        // Clearing keeps the next case's logged count and its back() entry its own.
        sim.reader().log().clear();
    }
}

TEST_F(KrnSimFaultsOverTcp, OneShotAppliesOnceAndPersistentUntilCleared) {
    auto client = connectTcp(endpoint.port);
    ASSERT_TRUE(client);
    // A queued fault is used by the next reply only, while a persistent one hits every reply until
    // cleared; neither leaves anything queued.
    sim.reader().queueFault(Fault::badCrc());
    EXPECT_EQ(toHex(exchange(client.get(), kHalt)), "06 01 1A 00 79 7A");
    EXPECT_EQ(exchange(client.get(), kHalt), kHaltReply);
    sim.reader().setPersistentFault(Fault::wrongCommand(0x1B));
    EXPECT_EQ(toHex(exchange(client.get(), kHalt)), "06 01 1B 00 5E 63");
    EXPECT_EQ(toHex(exchange(client.get(), kHalt)), "06 01 1B 00 5E 63");
    sim.reader().clearPersistentFault();
    EXPECT_EQ(exchange(client.get(), kHalt), kHaltReply);
    EXPECT_EQ(sim.reader().queuedFaults(), 0u);
}

TEST_F(KrnSimFaultsOverTcp, FiltersByCommandAndConnection) {
    auto first = connectTcp(endpoint.port);
    auto second = connectTcp(endpoint.port);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(exchange(first.get(), kHalt), kHaltReply);
    EXPECT_EQ(exchange(second.get(), kHalt), kHaltReply);
    // The last entry is the second connection's exchange, which gives its id.
    const ConnectionId secondId = sim.reader().log().entries().back().connection;

    // Both faults stay queued past the next exchange because neither matches it.
    sim.reader().queueFault(Fault::badCrc().onlyCommand(0x1C));
    sim.reader().queueFault(Fault::truncate(1).onlyConnection(secondId));
    EXPECT_EQ(exchange(first.get(), kHalt), kHaltReply) << "neither fault is for this reply";
    // Only the reply to the 0x1C command takes the CRC fault.
    EXPECT_EQ(toHex(exchange(first.get(), hex("05 01 1C BB C3"))), "06 01 1C 00 A9 2E");
    writeAll(second.get(), kHalt);
    // truncate(1) on the second connection leaves five bytes of the six-byte reply.
    EXPECT_EQ(toHex(readBytes(second.get(), 5).bytes), "06 01 1A 00 86");
    EXPECT_EQ(sim.reader().queuedFaults(), 0u);
}

// Each step's bytes are reported once written, with the time the write
// ended: a delayed reply no sooner than its delay, a copy as a write of its own.
TEST_F(KrnSimFaultsOverTcp, WritesAreReportedWithTheTimeTheyEnded) {
    struct Written {
        Bytes bytes;
        TimePoint at;
    };
    std::mutex mutex; // guards `written`
    std::vector<Written> written;
    // The observer reports from the simulator's loop rather than the test thread, hence the mutex.
    sim.setWriteObserver([&](ConnectionId, const Bytes& bytes, TimePoint at) {
        std::lock_guard lock(mutex);
        written.push_back({bytes, at});
    });
    auto client = connectTcp(endpoint.port);
    ASSERT_TRUE(client);
    const auto start = Clock::now();
    sim.reader().queueFault(Fault::delay(Millis(120)));
    EXPECT_EQ(exchange(client.get(), kHalt), kHaltReply);
    // twice sends the reply a second time as a write of its own, so three writes are expected in
    // total, counting the delayed one.
    sim.reader().queueFault(Fault::twice(Millis(0)));
    writeAll(client.get(), kHalt);
    EXPECT_EQ(toHex(readBytes(client.get(), 2 * kHaltReply.size()).bytes),
              "06 01 1A 00 86 7A 06 01 1A 00 86 7A");
    // The client may read the copy before the loop reports its write.
    EXPECT_TRUE(vktesting::waitUntil([&] {
        std::lock_guard lock(mutex);
        return written.size() >= 3;
    }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(written.size(), 3u);
    for (const Written& w : written)
        EXPECT_EQ(w.bytes, kHaltReply);
    // The delayed write is stamped when it ended, at least 120 ms after start.
    EXPECT_GE(written[0].at - start, Millis(120));
    EXPECT_LE(written[1].at, written[2].at);
}

// Silence writes nothing, yet the log still records the command, an empty reply and the fault's
// name.
TEST_F(KrnSimFaultsOverTcp, SilenceIsStillLogged) {
    sim.reader().queueFault(Fault::silence());
    auto client = connectTcp(endpoint.port);
    ASSERT_TRUE(client);
    writeAll(client.get(), kHalt);
    ASSERT_TRUE(sim.reader().log().waitFor(1, kPatience));
    const LogEntry entry = sim.reader().log().entries()[0];
    EXPECT_EQ(entry.command, 0x1A);
    EXPECT_TRUE(entry.reply.empty());
    EXPECT_EQ(entry.fault, "silence");
}

} // namespace
} // namespace krnsim
