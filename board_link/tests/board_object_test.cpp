// The board object over the channel, the driver and the board model:
// connection, board information, register access, signals and texts.
#include "board_fixture.h"
#include "kx20_com_usb_hid.h"
#include "status_names.h"

#include <boardsim/telegram_board.h>
#include <KXx0EVALOComm.h>

#include <QtGlobal>

#include <string>

namespace board_link::test {
namespace {

using boardsim::TelegramFault;

// One long dataChanged as the board object emitted it.
struct LongChange {
    // Short and long dataChanged signals are both stored in this shape. A short one leaves mask,
    // access and err at zero and any empty, so both lists can be checked with the same comparison.
    uchar reg, subreg;
    bool isSubreg;
    uchar mask, value, access;
    int err;
    QString any;
    // The defaulted comparison checks every field in declaration order, including the QString, so
    // one expectation pins the register, the flags, the status and any text.
    bool operator==(const LongChange&) const = default;
};

// The board object with its liveness probe in reach of the tests.
class ProbedBoard : public KX20Com_UsbHid {
  public:
    using KX20Com_UsbHid::isBoardAlive;
};

// Fixture that records what the board object sends and emits: the telegrams seen by the firmware
// model, the connection events in order, both kinds of dataChanged, and the error messages.
class BoardObjectTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        // The telegram model is built on the fixture's board before any signal is hooked up, so
        // the first connect of each test already talks to it.
        firmware = std::make_unique<boardsim::TelegramBoard>(board);
        board_.driver().setTimeouts(5, 5);
        QObject::connect(&board_, &KestoCommunication::connectionChanged,
                         [this](bool up) { events.push_back(up ? "connected" : "disconnected"); });
        QObject::connect(&board_, &KestoCommunication::beforeDisconnect,
                         [this] { events.push_back("beforeDisconnect"); });
        // dataChanged is overloaded, so qOverload picks the four-argument form here and the
        // eight-argument form below; a plain member pointer would be ambiguous.
        QObject::connect(&board_, qOverload<uchar, uchar, bool, uchar>(&KestoCommunication::dataChanged),
                         [this](uchar reg, uchar subreg, bool isSub, uchar value) {
                             shortChanges.push_back({reg, subreg, isSub, 0, value, 0, 0, {}});
                         });
        QObject::connect(&board_,
                         qOverload<uchar, uchar, bool, uchar, uchar, uchar, int, QString>(
                             &KestoCommunication::dataChanged),
                         [this](uchar reg, uchar subreg, bool isSub, uchar mask, uchar value, uchar access,
                                int err, QString any) {
                             longChanges.push_back({reg, subreg, isSub, mask, value, access, err, any});
                         });
        QObject::connect(&board_, &KX20Com_UsbHid::communicationErrorMessage,
                         [this](QString text) { messages.push_back(text); });
    }
    // The board object disconnects while the firmware model still exists. The model is then
    // dropped before the base fixture tears down the board it was built on.
    void TearDown() override {
        board_.disconnect();
        firmware.reset();
        BoardTest::TearDown();
    }
    // Plugs a board, connects, then clears the telegram record and all signal lists. Tests then
    // see only their own traffic, not the four connect telegrams. The messages list is not
    // cleared.
    int connectPlugged() {
        plugBoard();
        const int result = board_.connect();
        firmware->clearRecord();
        events.clear();
        shortChanges.clear();
        longChanges.clear();
        return result;
    }
    // Turns each recorded telegram into one byte, with bit 7 set for writes. Reads and writes that
    // share a pid stay apart in the list; register writes show as 0xE8.
    std::vector<std::uint8_t> pids() const {
        std::vector<std::uint8_t> out;
        for (const boardsim::Telegram& t : firmware->telegrams())
            out.push_back(static_cast<std::uint8_t>(t.pid | (t.write ? 0x80 : 0)));
        return out;
    }

    ProbedBoard board_;
    std::unique_ptr<boardsim::TelegramBoard> firmware;
    std::vector<std::string> events;
    std::vector<LongChange> shortChanges;
    std::vector<LongChange> longChanges;
    std::vector<QString> messages;
};

// With no board plugged, connect returns -1 and still emits connectionChanged(false) once,
// although the object was never connected.
TEST_F(BoardObjectTest, NoBoardGivesConnectionError) {
    EXPECT_EQ(board_.connect(), -1);
    EXPECT_FALSE(board_.isConnected());
    EXPECT_EQ(events, std::vector<std::string>{"disconnected"});
}

TEST_F(BoardObjectTest, ConnectReadsTheBoardInformation) {
    firmware->setFirmwareNumber(1, 2, 3);
    firmware->setRegister(0, 0x10);
    firmware->setRegister(1, 0x11);
    plugBoard();
    EXPECT_EQ(board_.connect(), 0);
    EXPECT_TRUE(board_.isConnected());
    EXPECT_EQ(board_.firmwareText(), QStringLiteral("1.2.3"));
    // Connect sends 0x67 for the firmware number and 0x66 for the information text, then two 0x69
    // reads. Each read gives one short dataChanged, and the second carries register 1's value
    // 0x11.
    EXPECT_EQ(pids(), (std::vector<std::uint8_t>{0x67, 0x66, 0x69, 0x69}));
    EXPECT_EQ(events, std::vector<std::string>{"connected"});
    ASSERT_EQ(shortChanges.size(), 2u);
    EXPECT_EQ(shortChanges[1].value, 0x11);
    events.clear();
    // A second connect while connected returns -8 and emits nothing; disconnect then emits
    // beforeDisconnect before disconnected.
    EXPECT_EQ(board_.connect(), -8);
    EXPECT_TRUE(events.empty());
    board_.disconnect();
    EXPECT_EQ(events, (std::vector<std::string>{"beforeDisconnect", "disconnected"}));
    EXPECT_FALSE(board_.isConnected());
}

// An empty information text does not fail the connect. The firmware text stays at its default, the
// two register reads are never sent, and exactly one too-short message is emitted.
TEST_F(BoardObjectTest, EmptyInformationTextKeepsTheDefaults) {
    firmware->setFirmwareText("");
    plugBoard();
    EXPECT_EQ(board_.connect(), 0);
    EXPECT_EQ(board_.firmwareText(), QStringLiteral("err 43.43.43"));
    EXPECT_EQ(pids(), (std::vector<std::uint8_t>{0x67, 0x66}));
    EXPECT_EQ(messages, std::vector<QString>{
                            QStringLiteral("KX20Com_UsbHid::getBoardInfo : received packet too short")});
}

// An unanswered ping makes connect return -7 and leaves the driver open but not connected. The
// next connect pings again and succeeds, so the board counts two pings.
TEST_F(BoardObjectTest, NoPingAnswerLeavesTheDriverOpen) {
    board->injectFault(boardsim::Fault(boardsim::FaultKind::NoPingAnswer));
    plugBoard();
    EXPECT_EQ(board_.connect(), -7);
    EXPECT_FALSE(board_.isConnected());
    EXPECT_TRUE(board_.driver().isOpen());
    EXPECT_EQ(board_.connect(), 0);
    EXPECT_EQ(board->pings(), 2);
}

TEST_F(BoardObjectTest, RegisterOperations) {
    ASSERT_EQ(connectPlugged(), 0);
    uchar value = 0;
    firmware->setRegister(0x12, 0xA3);
    EXPECT_EQ(board_.readRegister(0x12, value, true), 0);
    EXPECT_EQ(value, 0xA3);
    // Modify clears the masked bits and ORs in the value: (0xA3 & ~0x0F) | 0x05 = 0xA0 | 0x05 =
    // 0xA5.
    EXPECT_EQ(board_.modifyRegister(0x12, 0x0F, 0x05, true, true), 0);
    EXPECT_EQ(firmware->registerValue(0x12), 0xA5);
    EXPECT_EQ(board_.writeRegister(0x13, 0x77, true, false), 0);
    EXPECT_EQ(firmware->registerValue(0x13), 0x77);
    EXPECT_EQ(pids(), (std::vector<std::uint8_t>{0x69, 0x69, 0xE8, 0x69, 0xE8, 0x69}));
    // Only two short changes are recorded and the last one is the modify's 0xA5. So the write to
    // 0x13, whose last flag is false, emits none.
    ASSERT_EQ(shortChanges.size(), 2u);
    EXPECT_EQ(shortChanges[1].value, 0xA5);
    EXPECT_EQ(board_.errorText(), QStringLiteral("OK"));

    // Bit 0 of 0x14 is held at 1, so reading back a written 0x10 differs and the write returns -4.
    // Clearing bit 0 by modify fails the same way.
    firmware->stickBits(0x14, 0x01, 0x01);
    EXPECT_EQ(board_.writeRegister(0x14, 0x10, true, true), -4);
    EXPECT_EQ(board_.errorText(), QStringLiteral("Verify Error"));
    EXPECT_EQ(board_.modifyRegister(0x14, 0x01, 0x00, true, true), -4);
    // Sub-register failures leave the last error alone.
    firmware->stickBits(0x15, 0x01, 0x01);
    board_.setPageRegister(0x30, 0xF0);
    EXPECT_EQ(board_.writeSubRegister(0x15, 0x10, 0x20, true, true), -4);
    EXPECT_EQ(board_.errorText(), QStringLiteral("Verify Error"));
    EXPECT_EQ(shortChanges.size(), 2u);
    ASSERT_EQ(longChanges.size(), 2u);
    // setPageRegister emits a long change with access kAccessPage, carrying the register in reg
    // and the mask in the mask field.
    EXPECT_EQ(longChanges[0], (LongChange{0x30, 0, false, 0xF0, 0, kAccessPage, 0, {}}));
    EXPECT_EQ(longChanges[1], (LongChange{0x15, 0x20, true, 0, 0x10, kAccessWrite, -4, {}}));
    // An unsupported command string returns -3, and its long change carries the string in the last
    // field with kAccessCommand.
    EXPECT_EQ(board_.command(QStringLiteral("x")), -3);
    EXPECT_EQ(longChanges.back(), (LongChange{0, 0, false, 0, 0, kAccessCommand, -3, QStringLiteral("x")}));
}

// Each sub-register read first rewrites the page register under the mask: new page = (old & ~mask)
// | (subreg & mask). For mask 0x0F, page 0x5A and subreg 0x33: 0x50 | 0x03 = 0x53. Mask 0x00 keeps
// 0x5A and mask 0xFF gives 0x03.
TEST_F(BoardObjectTest, SubRegistersSelectThePage) {
    ASSERT_EQ(connectPlugged(), 0);
    struct Case {
        uchar mask, page, subreg, expected;
    };
    for (const Case& c :
         {Case{0x00, 0x5A, 0x03, 0x5A}, Case{0xFF, 0x5A, 0x03, 0x03}, Case{0x0F, 0x5A, 0x33, 0x53}}) {
        SCOPED_TRACE(int(c.mask));
        board_.setPageRegister(0x30, c.mask);
        firmware->setRegister(0x30, c.page);
        firmware->setRegister(0x40, 0x99);
        firmware->clearRecord();
        uchar value = 0;
        EXPECT_EQ(board_.readSubRegister(0x40, value, c.subreg, true), 0);
        EXPECT_EQ(value, 0x99);
        EXPECT_EQ(firmware->registerValue(0x30), c.expected);
        // The page read and write are sent even when the mask is zero and the page does not
        // change.
        EXPECT_EQ(pids(), (std::vector<std::uint8_t>{0x69, 0xE8, 0x69}));
    }
    firmware->clearRecord();
    firmware->setRegister(0x41, 0xA3);
    EXPECT_EQ(board_.modifySubRegister(0x41, 0x0F, 0x05, 0x01, true, true), 0);
    EXPECT_EQ(firmware->registerValue(0x41), 0xA5);
    // A sub-register modify sends seven telegrams. It emits both a long change with the request's
    // mask and value, and a short change with the resulting 0xA5.
    EXPECT_EQ(pids(), (std::vector<std::uint8_t>{0x69, 0xE8, 0x69, 0xE8, 0xE8, 0xE8, 0x69}));
    EXPECT_EQ(longChanges.back(), (LongChange{0x41, 0x01, true, 0x0F, 0x05, kAccessModify, 0, {}}));
    EXPECT_EQ(shortChanges.back().value, 0xA5);
}

// Without a board, register access fails with -1 and "Connection Error"; the sub-register read
// still emits one long change carrying that -1.
TEST_F(BoardObjectTest, NotConnectedRegisterAccessConnectsOrFails) {
    uchar value = 0;
    EXPECT_EQ(board_.readRegister(1, value, true), -1);
    EXPECT_EQ(board_.errorText(), QStringLiteral("Connection Error"));
    EXPECT_EQ(board_.readSubRegister(1, value, 2, true), -1);
    ASSERT_EQ(longChanges.size(), 1u);
    EXPECT_EQ(longChanges[0].err, -1);
    // Once a board is plugged, a register read on the unconnected object connects it and succeeds.
    plugBoard();
    EXPECT_EQ(board_.readRegister(1, value, false), 0);
    EXPECT_TRUE(board_.isConnected());
}

TEST_F(BoardObjectTest, LatchedCommandFailureFailsOneRegisterOperation) {
    ASSERT_EQ(connectPlugged(), 0);
    firmware->injectFault(TelegramFault::NoAnswer);
    std::vector<std::uint8_t> answer;
    // An unanswered board command returns kResultTransferFailed, and the failure stays latched in
    // the channel.
    EXPECT_EQ(board_.sendBoardCommand(0x30, {1}, 2, answer), kResultTransferFailed);
    // Latched: not sent, status 0 with an empty answer.
    answer = {7};
    EXPECT_EQ(board_.sendBoardCommand(0x30, {1}, 2, answer), 0);
    EXPECT_TRUE(answer.empty());
    uchar value = 0;
    // The latched failure fails exactly one register operation: a read returns -2, and the next
    // read succeeds.
    EXPECT_EQ(board_.readRegister(1, value, false), -2);
    EXPECT_EQ(board_.readRegister(1, value, false), 0);
    firmware->injectFault(TelegramFault::NoAnswer);
    EXPECT_EQ(board_.sendBoardCommand(0x30, {}, 2, answer), kResultTransferFailed);
    // The same latch met by a write returns -3 with "Write Error", again for one operation only.
    EXPECT_EQ(board_.writeRegister(1, 1, false, false), -3);
    EXPECT_EQ(board_.errorText(), QStringLiteral("Write Error"));
    EXPECT_EQ(board_.writeRegister(1, 1, false, false), 0);
}

TEST_F(BoardObjectTest, BoardCommandsAndObvsMode) {
    ASSERT_EQ(connectPlugged(), 0);
    firmware->setCommand(0x23, boardsim::CommandReply{0, {0xFE, 0x05, 0x00}});
    int first = 0;
    int second = 0;
    // The first answer byte is taken as signed, so 0xFE gives -2, and the second byte gives 5.
    EXPECT_EQ(board_.getObvsMode(first, second), 0);
    EXPECT_EQ(first, -2);
    EXPECT_EQ(second, 5);
    firmware->setCommand(0x23, boardsim::CommandReply{0, {0x01}});
    // A one-byte answer still returns 0 but leaves first at its earlier value and emits a
    // too-short message.
    EXPECT_EQ(board_.getObvsMode(first, second), 0);
    EXPECT_EQ(first, -2);
    EXPECT_EQ(messages.back(), QStringLiteral("KX20Com_UsbHid::getObvsMode : received packet too short"));
    // The model echoes the first parameter as many times as the answer size asks for. Its status 9
    // becomes the return value of sendBoardCommand.
    firmware->setCommand(0x24, [](const Bytes& parameters, std::size_t announced) {
        return boardsim::CommandReply{9, Bytes(announced, parameters.at(0))};
    });
    std::vector<std::uint8_t> answer;
    EXPECT_EQ(board_.sendBoardCommand(0x24, {0x42}, 2, answer), 9);
    EXPECT_EQ(answer, (Bytes{0x42, 0x42}));
}

TEST_F(BoardObjectTest, OtherPidWritesTheDebugLine) {
    ASSERT_EQ(connectPlugged(), 0);
    // A captureless lambda is needed because qInstallMessageHandler takes a plain function
    // pointer, so the captured line lives in a static.
    static std::string line;
    line.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { line = text.toStdString(); });
    firmware->injectFault(TelegramFault::OtherPid, 0x12);
    std::vector<std::uint8_t> answer;
    EXPECT_EQ(board_.sendBoardCommand(0x30, {}, 0, answer), kResultOtherPid);
    qInstallMessageHandler(previous);
    // The debug line names the received pid 0x12 and the pid sent for the board command, 0x44.
    EXPECT_EQ(line, "Protocol Received: 0x12 Expected: 0x44");
    // takeLinkErrors returns the latched flag once and clears it, so the second call gives 0.
    EXPECT_EQ(board_.takeLinkErrors(), kChannelOtherPid);
    EXPECT_EQ(board_.takeLinkErrors(), 0);
}

TEST_F(BoardObjectTest, Texts) {
    EXPECT_EQ(board_.statusName(22), QStringLiteral("NotFound"));
    EXPECT_EQ(board_.statusName(11), QStringLiteral("Prototocol"));
    EXPECT_EQ(board_.statusName(39), QStringLiteral("UnknownError"));
    EXPECT_EQ(board_.statusName(47), QStringLiteral("Incomplete_byte_07Error"));
    // Numbers outside the name table, above it or negative, get "UnknownError" followed by the
    // number.
    EXPECT_EQ(board_.statusName(48), QStringLiteral("UnknownError 48"));
    EXPECT_EQ(board_.statusName(-1), QStringLiteral("UnknownError -1"));
    // 1 << 16 | 2 << 8 | 3 = 0x010203, one byte per part.
    EXPECT_EQ(firmwareNumberToText(1 << 16 | 2 << 8 | 3), QStringLiteral("1.2.3"));
    struct Case {
        const char* text;
        int value;
        bool ok;
    };
    // A fourth part is ignored. Two parts give 0x0102, not 0x010200. The default text fails with
    // 0, and "1..3" stops at the empty part with 0x0100 and ok false.
    for (const Case& c :
         {Case{"1.2.3", 0x010203, true}, Case{"1.2.3.4", 0x010203, true}, Case{"1.2", 0x0102, true},
          Case{"err 43.43.43", 0, false}, Case{"1..3", 0x0100, false}}) {
        SCOPED_TRACE(c.text);
        bool ok = false;
        EXPECT_EQ(parseFirmwareText(QString::fromLatin1(c.text), ok), c.value);
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(board_.errorText(), QStringLiteral("OK"));
}

TEST_F(BoardObjectTest, ConnectByPath) {
    const int other = plugBoard();
    const int id = plugBoard();
    // A missing path and a path to a foreign device each fail with -1 and emit one disconnected.
    EXPECT_EQ(board_.connect("/dev/none"), -1);
    EXPECT_FALSE(board_.isConnected());
    EXPECT_EQ(board_.connect(hidsim::path(plugForeign()).c_str()), -1);
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected", "disconnected"}));
    ASSERT_EQ(board_.connect(hidsim::path(id).c_str()), 0);
    EXPECT_TRUE(board_.isConnected());
    EXPECT_EQ(hidsim::calls(hidsim::Fn::Open).back().path, hidsim::path(id));
    EXPECT_EQ(pids(), (std::vector<std::uint8_t>{0x67, 0x66, 0x69, 0x69}));
    // Connecting to another path while connected returns -8 and opens nothing; the last open is
    // still the first board.
    EXPECT_EQ(board_.connect(hidsim::path(other).c_str()), -8);
    EXPECT_EQ(hidsim::calls(hidsim::Fn::Open).back().path, hidsim::path(id));
}

// The same unanswered-ping case as above, reached through a path: the driver stays open and the
// retry on that path succeeds.
TEST_F(BoardObjectTest, NoPingAnswerOnAPathLeavesTheDriverOpen) {
    const int id = plugBoard();
    board->injectFault(boardsim::Fault(boardsim::FaultKind::NoPingAnswer));
    EXPECT_EQ(board_.connect(hidsim::path(id).c_str()), -7);
    EXPECT_TRUE(board_.driver().isOpen());
    EXPECT_EQ(board_.connect(hidsim::path(id).c_str()), 0);
    EXPECT_EQ(board->pings(), 2);
}

TEST_F(BoardObjectTest, DeviceNodeChangedKeepsAConnectionAndClosesAnOpenDriver) {
    ASSERT_EQ(connectPlugged(), 0);
    // While connected, deviceNodeChanged changes nothing: no events and no telegrams.
    board_.deviceNodeChanged();
    EXPECT_TRUE(board_.isConnected());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(firmware->telegrams().empty());
    board_.disconnect();
    events.clear();

    // A failed ping leaves the driver open without a connection; the slot closes it.
    board->injectFault(boardsim::Fault(boardsim::FaultKind::NoPingAnswer));
    EXPECT_EQ(board_.connect(), -7);
    ASSERT_TRUE(board_.driver().isOpen());
    events.clear();
    // With the driver left open by the failed ping, the slot closes it and emits both disconnect
    // events.
    board_.deviceNodeChanged();
    EXPECT_FALSE(board_.isConnected());
    EXPECT_FALSE(board_.driver().isOpen());
    EXPECT_EQ(events, (std::vector<std::string>{"beforeDisconnect", "disconnected"}));
}

TEST_F(BoardObjectTest, BoardIsAliveWhileItsInformationTextIsNotEmpty) {
    ASSERT_EQ(connectPlugged(), 0);
    EXPECT_TRUE(board_.isBoardAlive());
    // Each liveness probe sends a single 0x66 telegram.
    EXPECT_EQ(pids(), std::vector<std::uint8_t>{0x66});
    firmware->setFirmwareText("");
    EXPECT_FALSE(board_.isBoardAlive());
    firmware->setFirmwareText("x");
    firmware->injectFault(TelegramFault::NoAnswer);
    // An unanswered probe reports not alive and latches kDriverReadFailed. Once takeLinkErrors
    // clears the latch, the probe answers again.
    EXPECT_FALSE(board_.isBoardAlive());
    EXPECT_EQ(board_.takeLinkErrors(), kDriverReadFailed);
    EXPECT_TRUE(board_.isBoardAlive());
}

TEST_F(BoardObjectTest, UnlistedErrorIsAnUnknownError) {
    plugBoard();
    board->injectFault(boardsim::Fault(boardsim::FaultKind::NoPingAnswer));
    uchar value = 0;
    // A register read on an unplugged-in-spirit object connects first. The unanswered ping gives
    // -7, which has no entry of its own, so its text is "Unknown Error". The next read succeeds
    // and resets the text to "OK".
    EXPECT_EQ(board_.readRegister(1, value, false), -7);
    EXPECT_EQ(board_.lastError(), -7);
    EXPECT_EQ(board_.errorText(), QStringLiteral("Unknown Error"));
    EXPECT_EQ(board_.readRegister(1, value, false), 0);
    EXPECT_EQ(board_.errorText(), QStringLiteral("OK"));
}

TEST_F(BoardTest, FirstBoardBuildNamesItselfAndWritesNoPidLine) {
    boardsim::TelegramBoard firmware(board);
    firmware.setFirmwareText("");
    plugBoard(boardsim::kKx10ProductId);
    // Built for the first board, the object prefixes its messages with its own class name and
    // writes no debug line for an unexpected pid. The static counter stays at 0.
    KX20Com_UsbHid object(kKx10Board);
    object.driver().setTimeouts(5, 5);
    std::vector<QString> messages;
    QObject::connect(&object, &KX20Com_UsbHid::communicationErrorMessage,
                     [&messages](QString text) { messages.push_back(text); });
    ASSERT_EQ(object.connect(), 0);
    EXPECT_EQ(messages, std::vector<QString>{
                            QStringLiteral("KX10Communication::getBoardInfo : received packet too short")});
    static int lines = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++lines; });
    firmware.injectFault(TelegramFault::OtherPid, 0x12);
    std::vector<std::uint8_t> answer;
    EXPECT_EQ(object.sendBoardCommand(0x30, {}, 0, answer), kResultOtherPid);
    qInstallMessageHandler(previous);
    EXPECT_EQ(lines, 0);
    object.disconnect();
}

} // namespace
} // namespace board_link::test
