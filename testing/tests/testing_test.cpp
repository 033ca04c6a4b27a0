/*
 * Checks the test helpers themselves: a fresh working directory, a pseudo-terminal pair, a
 * loopback listener, waitUntil, the /proc reading of thread state and a search of process memory.
 */
#include <vktesting/loopback_listener.h>
#include <vktesting/memory_search.h>
#include <vktesting/pty_pair.h>
#include <vktesting/temp_dir.h>
#include <vktesting/thread_state.h>
#include <vktesting/wait_until.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h> // explicit_bzero
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

class WorkDir : public vktesting::TempDirTest {};

TEST_F(WorkDir, RunsInsideAFreshDirectory) {
    EXPECT_EQ(std::filesystem::current_path(), workDir());
    writeFile("vkkrn.ini", "[x]\n");
    EXPECT_EQ(readFile("vkkrn.ini"), "[x]\n");
    // A file that does not exist reads as an empty string.
    EXPECT_EQ(readFile("missing"), "");
}

TEST(PtyPair, CarriesBytesBothWays) {
    vktesting::PtyPair pty;
    EXPECT_GE(pty.slaveNumber(), 0);
    // The write holds a zero byte, and the master side must report both bytes read.
    ASSERT_EQ(::write(pty.slave(), "\x02\x00", 2), 2);
    pollfd entry{pty.master(), POLLIN, 0};
    // Waits up to a second for the bytes to reach the master.
    ASSERT_EQ(::poll(&entry, 1, 1000), 1);
    unsigned char bytes[4] = {};
    EXPECT_EQ(::read(pty.master(), bytes, sizeof bytes), 2);
    EXPECT_EQ(bytes[0], 0x02);
}

TEST(LoopbackListener, AcceptsAConnection) {
    vktesting::LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    vktesting::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(listener.accept(1s));
    // Only one client connected, so a second accept finds nothing within 10 ms.
    EXPECT_FALSE(listener.accept(10ms));
}

TEST(WaitUntil, ReturnsWhenTheConditionHoldsOrTheDeadlinePasses) {
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(vktesting::waitUntil([&] { return flag.load(); }));
    setter.join();
    // A condition that never holds must give false once the 5 ms deadline passes.
    EXPECT_FALSE(vktesting::waitUntil([] { return false; }, 5ms));
}

// A thread waiting for a condition variable of one object is seen waiting on
// that object and not on another; a thread that runs waits on nothing.
TEST(ThreadState, SeesWhatObjectAThreadWaitsOn) {
    struct Gate {
        std::mutex mutex; // guards open; taken alone
        std::condition_variable opened;
        bool open = false;
    } gate, other;
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = vktesting::currentThreadId();
        std::unique_lock lock(gate.mutex);
        gate.opened.wait(lock, [&] { return gate.open; });
    });
    EXPECT_TRUE(vktesting::waitUntil(
        [&] { return tid.load() != 0 && vktesting::threadWaitsOnFutexIn(tid.load(), &gate, sizeof gate); }));
    // The same sleeping thread, checked against a different object, gives false.
    EXPECT_FALSE(vktesting::threadWaitsOnFutexIn(tid.load(), &other, sizeof other));
    // The calling thread is running while it checks, so it waits on nothing.
    EXPECT_FALSE(vktesting::threadWaitsOnFutexIn(vktesting::currentThreadId(), &gate, sizeof gate));
    {
        std::lock_guard lock(gate.mutex);
        // open is set under the mutex before the notify, so the waiter either sees it before
        // sleeping or is woken after it.
        gate.open = true;
    }
    gate.opened.notify_one();
    waiter.join();
}

TEST(MemorySearch, FindsACopyUntilItIsWiped) {
    std::array<std::uint8_t, 16> needle{};
    for (std::size_t i = 0; i < needle.size(); ++i)
        needle[i] = static_cast<std::uint8_t>(0xA5 ^ (37 * i));
    const auto block = std::make_unique<std::uint8_t[]>(64);
    std::copy(needle.begin(), needle.end(), block.get() + 8);
    // The address of the heap copy is the result expected to vanish; the needle array itself stays
    // findable.
    const auto copy = reinterpret_cast<std::uintptr_t>(block.get() + 8);
    EXPECT_THAT(vktesting::findInMemory(needle, needle.data(), needle.size()), ::testing::Contains(copy));
    // explicit_bzero is not dropped as a dead store, so the copy really is overwritten before the
    // second search.
    explicit_bzero(block.get(), 64);
    EXPECT_THAT(vktesting::findInMemory(needle, needle.data(), needle.size()),
                ::testing::Not(::testing::Contains(copy)));
}

} // namespace
