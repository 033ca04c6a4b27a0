// The turn on a reader's line: one holder at a time, waiting ended by the
// holder or by a cancel flag, no wait for oneself; and the book of lines.
#include "line.h"

#include <vktesting/thread_state.h>
#include <vktesting/wait_until.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vktcl::Line;
using vktcl::LineBook;
using vktcl::LineKey;

constexpr auto kBound = std::chrono::seconds(3); // a hang fails the test

TEST(TclLine, TheHolderAskingAgainIsRefused) {
    Line line;
    const std::atomic<bool> cancel{false};
    ASSERT_EQ(line.take(cancel), Line::Take::Taken);
    EXPECT_EQ(line.take(cancel), Line::Take::HeldHere);
    line.give();
    EXPECT_EQ(line.take(cancel), Line::Take::Taken);
    line.give();
}

TEST(TclLine, AnotherThreadWaitsForTheTurn) {
    Line line;
    const std::atomic<bool> cancel{false};
    ASSERT_EQ(line.take(cancel), Line::Take::Taken);
    std::atomic<bool> given{false};
    auto other = std::async(std::launch::async, [&] {
        const Line::Take took = line.take(cancel);
        const bool afterGive = given.load();
        if (took == Line::Take::Taken) line.give();
        return std::pair(took, afterGive);
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    given = true;
    line.give();
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    const auto [took, afterGive] = other.get();
    EXPECT_EQ(took, Line::Take::Taken);
    EXPECT_TRUE(afterGive);
}

TEST(TclLine, ACancelEndsTheWait) {
    Line line;
    const std::atomic<bool> none{false};
    ASSERT_EQ(line.take(none), Line::Take::Taken);
    std::atomic<bool> cancel{false};
    auto other = std::async(std::launch::async, [&] { return line.take(cancel); });
    cancel = true;
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(other.get(), Line::Take::Cancelled);
    line.give();
}

// Waits until thread `tid` sleeps on the line's lock or condition.
bool waitsOn(const std::atomic<pid_t>& tid, const Line& line) {
    return vktesting::waitUntil(
        [&] { return tid.load() != 0 && vktesting::threadWaitsOnFutexIn(tid.load(), &line, sizeof line); },
        std::chrono::seconds(3));
}

// The turn goes in the order asked: to the one waiting longest, and a holder
// that gives it and asks again at once queues behind those waiting.
TEST(TclLine, TurnsInTheOrderAsked) {
    Line line;
    const std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::vector<char> order;
    auto turn = [&](char who) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(who);
    };
    ASSERT_EQ(line.take(cancel), Line::Take::Taken);
    std::atomic<pid_t> first{0};
    std::atomic<pid_t> second{0};
    auto asker = [&](std::atomic<pid_t>& tid, char who) {
        return std::async(std::launch::async, [&, who] {
            tid = vktesting::currentThreadId();
            const Line::Take took = line.take(cancel);
            turn(who);
            if (took == Line::Take::Taken) line.give();
            return took;
        });
    };
    auto b = asker(first, 'B');
    ASSERT_TRUE(waitsOn(first, line));
    auto c = asker(second, 'C');
    ASSERT_TRUE(waitsOn(second, line));
    line.give();
    EXPECT_EQ(line.take(cancel), Line::Take::Taken);
    turn('A');
    line.give();
    ASSERT_EQ(b.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(c.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(b.get(), Line::Take::Taken);
    EXPECT_EQ(c.get(), Line::Take::Taken);
    EXPECT_EQ(order, (std::vector<char>{'B', 'C', 'A'}));
}

// One who gives up waiting leaves the queue: the one behind gets the turn.
TEST(TclLine, ACancelledPlaceIsGivenUp) {
    Line line;
    const std::atomic<bool> none{false};
    ASSERT_EQ(line.take(none), Line::Take::Taken);
    std::atomic<bool> cancel{false};
    std::atomic<pid_t> first{0};
    std::atomic<pid_t> second{0};
    auto b = std::async(std::launch::async, [&] {
        first = vktesting::currentThreadId();
        return line.take(cancel);
    });
    ASSERT_TRUE(waitsOn(first, line));
    auto c = std::async(std::launch::async, [&] {
        second = vktesting::currentThreadId();
        const Line::Take took = line.take(none);
        if (took == Line::Take::Taken) line.give();
        return took;
    });
    ASSERT_TRUE(waitsOn(second, line));
    cancel = true;
    ASSERT_EQ(b.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(b.get(), Line::Take::Cancelled);
    line.give();
    ASSERT_EQ(c.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(c.get(), Line::Take::Taken);
}

TEST(TclLine, OneLinePerKeyWhileInUse) {
    LineBook book;
    std::shared_ptr<Line> port = book.line(LineKey{true, 1});
    EXPECT_EQ(book.line(LineKey{true, 1}), port);
    EXPECT_NE(book.line(LineKey{false, 1}), port); // a reader handle of the same value
    port->owed = true;
    port->timeout.restoreValue = 150;
    EXPECT_TRUE(book.line(LineKey{true, 1})->owed);
    // Once no one uses it, a line is forgotten with its state.
    const std::weak_ptr<Line> old = port;
    port.reset();
    EXPECT_TRUE(old.expired());
    const std::shared_ptr<Line> again = book.line(LineKey{true, 1});
    EXPECT_FALSE(again->owed);
    EXPECT_EQ(again->timeout.restoreValue, 0);
}

} // namespace
