// Operations that see their exchange fail say so: the direct command without
// an answer, the interrupt poll with fewer than two answer bytes, and the
// verified register write whose read-back differs or fails. Their outputs stay
// as they were. Both libraries, against the board model.
#include "board_library_fixture.h"

#include <functional>

namespace board_link::test {
namespace {

using boardsim::CommandReply;
using boardsim::TelegramFault;

constexpr std::uint8_t kDirectCommand = 0x15;
constexpr std::uint8_t kPollInterrupt = 0x21;

// How the board answers one command: a reply, no answer at all, or nothing
// sent because the channel's error is latched.
enum class Answering { Reply, NoAnswer, Latched };

struct AnswerCase {
    const char* name;
    Answering answering;
    Bytes answer;
    std::uint8_t status;
    int result;
};

class FailureResultTest : public BoardLibraryTest {
  protected:
    // `command` replies as the case says, and its next exchange goes so.
    void arrange(std::uint8_t command, const AnswerCase& c) {
        model->setCommand(command, CommandReply{c.status, c.answer});
        if (c.answering == Answering::NoAnswer) model->injectFault(TelegramFault::NoAnswer);
        if (c.answering == Answering::Latched) latchError();
    }
};

INSTANTIATE_TEST_SUITE_P(Libraries, FailureResultTest, ::testing::Values(kKx10Library, kKx20Library),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FailureResultTest, DirectCommandWithoutAnAnswerFails) {
    const AnswerCase cases[] = {
        {"two bytes, status 9", Answering::Reply, {0x11, 0x22}, 9, 0},
        {"five bytes", Answering::Reply, {1, 2, 3, 4, 5}, 0, 0},
        {"empty answer", Answering::Reply, {}, 0, FramingError},
        {"empty answer, status 9", Answering::Reply, {}, 9, 9},
        {"no answer", Answering::NoAnswer, {}, 0, 1},
        {"channel latched", Answering::Latched, {}, 0, FramingError},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(arrange(kDirectCommand, c));
        auto answer = std::make_unique<int>(static_cast<int>(0xAABBCCDDu));
        EXPECT_EQ(api.directCommand(handle, 0x1D8, answer.get()), c.result);
        std::uint32_t expected = 0xAABBCCDDu;
        for (std::size_t i = 0; i < 4 && i < c.answer.size() && c.answering == Answering::Reply; ++i)
            expected =
                (expected & ~(0xFFu << (8 * i))) | (static_cast<std::uint32_t>(c.answer[i]) << (8 * i));
        EXPECT_EQ(static_cast<std::uint32_t>(*answer), expected);
        api.checkConnection(handle);
    }
}

TEST_P(FailureResultTest, InterruptPollWithFewerThanTwoBytesFails) {
    const AnswerCase cases[] = {
        {"two bytes", Answering::Reply, {0x12, 0x34}, 0, 0},
        {"three bytes", Answering::Reply, {0x12, 0x34, 0x56}, 0, 0},
        {"two bytes, status 3", Answering::Reply, {0x12, 0x34}, 3, 3},
        {"one byte", Answering::Reply, {0x12}, 0, FramingError},
        {"empty answer", Answering::Reply, {}, 0, FramingError},
        {"one byte, status 3", Answering::Reply, {0x12}, 3, 3},
        {"no answer", Answering::NoAnswer, {}, 0, 1},
        {"channel latched", Answering::Latched, {}, 0, FramingError},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(arrange(kPollInterrupt, c));
        auto first = std::make_unique<std::uint8_t>(0xEE);
        auto second = std::make_unique<std::uint8_t>(0xEE);
        EXPECT_EQ(api.pollInterrupt(handle, 0x81, first.get(), second.get()), c.result);
        const bool taken = c.result == 0;
        EXPECT_EQ(*first, taken ? c.answer[0] : 0xEE);
        EXPECT_EQ(*second, taken ? c.answer[1] : 0xEE);
        api.checkConnection(handle);
    }
}

TEST_P(FailureResultTest, VerifiedRegisterWriteReportsAMismatchAndAFailedReadBack) {
    struct Case {
        const char* name;
        std::function<void(boardsim::Board&, boardsim::TelegramBoard&)> fault;
        int result;
        std::uint8_t stored; // what the board's register holds afterwards
    };
    const Case cases[] = {
        {"read back as written", [](auto&, auto&) {}, 0, 0x42},
        {"a bit that does not take the value", [](auto&, auto& m) { m.stickBits(0x32, 0x01, 0x01); },
         HW_mismatchError, 0x43},
        {"no answer to the read-back", [](auto&, auto& m) { m.injectFault(TelegramFault::NoAnswer); },
         RequestError, 0x42},
        {"read-back answered with another pid",
         [](auto&, auto& m) { m.injectFault(TelegramFault::OtherPid, 0x12); }, RequestError, 0x42},
        {"read-back answer cut short",
         [](auto& b, auto&) { b.injectFault(boardsim::Fault(boardsim::FaultKind::ShortReports, 3)); },
         RequestError, 0x42},
        {"the write itself not sent",
         [](auto& b, auto&) { b.injectFault(boardsim::Fault(boardsim::FaultKind::WriteFails, 1)); },
         WriteError, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->stickBits(0x32, 0, 0);
        model->setRegister(0x32, 0x00);
        c.fault(*board, *model);
        EXPECT_EQ(api.writeRegister(handle, 0x32, 0x42), c.result);
        EXPECT_EQ(model->registerValue(0x32), c.stored);
        // The register layer cleared what it saw: the next operation works.
        std::uint8_t value = 0;
        EXPECT_EQ(api.readRegister(handle, 0x32, &value), NoError);
        EXPECT_EQ(value, c.stored);
    }
}

} // namespace
} // namespace board_link::test
