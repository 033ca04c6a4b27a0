// The turn on a reader's line: one holder at a time, waiting ended by the
// holder or by a cancel flag, no wait for oneself; and the book of lines.
#include "line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
