// A port through the loaded library: line restoration on close and unload,
// texts and last errors, parameters, transfers and modem lines on a
// pseudo-terminal.
#include "library_fixture.h"

#include <vksim/host_frame.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace vkcom_test {
namespace {

using namespace std::chrono_literals;
using vksim::Script;

using Port = LibraryTest;

// The two things the tests check on a slave: output speed and whether ICANON and ECHO are set.
struct SlaveState {
    speed_t speed;
    tcflag_t local;
};

SlaveState slaveState(int slave) {
    termios line{};
    ::tcgetattr(slave, &line);
    return {::cfgetospeed(&line), line.c_lflag & (ICANON | ECHO)};
}

// Puts the slave into a state that differs from what an open sets: 38400 baud with ICANON and ECHO
// on. A restore can then be told apart from an open.
void prepareSlave(int slave) {
    makeSlaveRaw(slave, B38400);
    termios line{};
    ::tcgetattr(slave, &line);
    line.c_lflag |= ICANON | ECHO;
    ::tcsetattr(slave, TCSANOW, &line);
}

TEST_F(Port, CloseRestoresTheLineAsFound) {
    PtyLines lines(api, 1);
    const int slave = lines.line(0).slave();
    prepareSlave(slave);
    const int handle = open(lines.portText(0));
    ASSERT_GT(handle, 0);
    // An opened port leaves the line at 9600 baud with ICANON and ECHO off.
    EXPECT_EQ(slaveState(slave).speed, static_cast<speed_t>(B9600));
    EXPECT_EQ(slaveState(slave).local, 0u);
    EXPECT_EQ(close(handle), 0);
    EXPECT_EQ(api.libraryError(), 0);
    EXPECT_EQ(slaveState(slave).speed, static_cast<speed_t>(B38400));
    EXPECT_EQ(slaveState(slave).local, static_cast<tcflag_t>(ICANON | ECHO));
    // After the only port is closed the list is empty, so a second close of the same handle gives
    // -1001 ("empty port list").
    EXPECT_EQ(close(handle), -1001);
}

TEST_F(Port, UnloadRestoresEveryOpenLine) {
    PtyLines lines(api, 2);
    for (int i = 0; i < 2; ++i) {
        prepareSlave(lines.line(i).slave());
        ASSERT_GT(open(lines.portText(i)), 0);
        EXPECT_EQ(slaveState(lines.line(i).slave()).speed, static_cast<speed_t>(B9600));
    }
    // No port is closed by the test itself; unloading alone must restore both lines to 38400 baud
    // and cooked local flags.
    ASSERT_TRUE(unload());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(slaveState(lines.line(i).slave()).speed, static_cast<speed_t>(B38400));
        EXPECT_EQ(slaveState(lines.line(i).slave()).local, static_cast<tcflag_t>(ICANON | ECHO));
    }
}

TEST_F(Port, ErrorTextsInBothLanguages) {
    struct Row {
        int code;
        const char* english;
        const char* german;
    } const rows[] = {
        {0, "VIZER: OK", "VIZER: OK"},
        {-1000, "VIZER: error while creating new port object",
         "VIZER: Fehler beim Erzeugen eines neuen Port-Objektes"},
        {-1001, "VIZER: empty port list", "VIZER: Leere Portliste"},
        {-1002, "VIZER: pointer is NULL", "VIZER: Zeiger ist NULL"},
        {-1003, "VIZER: no more memory", "VIZER: Nicht genuegend Programmspeicher"},
        {-1004, "VIZER: unsupported hardware", "VIZER: Nicht unterstuetzte Hardware"},
        {-1005, "VIZER: port is not found", "VIZER: Port ist nicht vorhanden"},
        {-1006, "VIZER: Unsupported function or option", "VIZER: Nicht unterstuetzte Funktion oder Option"},
        {-1010, "VIZER: error while open port", "VIZER: Fehler beim Oeffnen des Ports"},
        {-1011, "VIZER: port open timeout", "VIZER: Timeout beim Oeffnen des Ports"},
        {-1012, "VIZER: port number is false", "VIZER: Fehlerhafte Portnummer"},
        {-1013, "VIZER: port is already open", "VIZER: Port ist bereits geoeffnet"},
        {-1020, "VIZER: unknown port handle", "VIZER: Unbekannter Port-Handle"},
        {-1021, "VIZER: port handle is zero", "VIZER: Port-Handle ist null"},
        {-1022, "VIZER: port handle is negativ", "VIZER: Port-Handle ist negativ"},
        {-1023, "VIZER: no port handle found", "VIZER: Kein Port-Handle gefunden"},
        {-1030, "VIZER: receive timeout", "VIZER: Timeout beim Lesen vom Port"},
        {-1031, "VIZER: no transmit protocol", "VIZER: Kein Sendeprotokoll uebergeben"},
        {-1032, "VIZER: error in read process", "VIZER: Fehler im Empfangsprozess"},
        {-1033, "VIZER: communication process not started", "VIZER: Fehler beim Initialisieren des Ports"},
        {-1034, "VIZER: error in delete input buffer", "VIZER: Fehler beim Loeschen des Empfangspuffers"},
        {-1035, "VIZER: error in delete output buffer", "VIZER: Fehler beim Loeschen des Sendepuffers"},
        {-1036, "VIZER: error in change port parameter", "VIZER: Fehler beim Aendern eines Port-Parameters"},
        {-1037, "VIZER: error in transmit process", "VIZER: Fehler im Sendeprozess"},
        {-1038, "VIZER: noise data received (frame and/or parity is false)",
         "VIZER: Verrauschte Daten empfangen (Rahmen und/oder Paritaet sind falsch)"},
        {-1039, "VIZER: error in read port parameter", "VIZER: Fehler beim Lesen der Portparameter"},
        {-1050, "VIZER: unknown parameter", "VIZER: Uebergabeparameter ist nicht bekannt"},
        {-1051, "VIZER: parameter out of range", "VIZER: Uebergabeparameter ist zu gross oder zu klein"},
        {-1052, "VIZER: odd parameterstring",
         "VIZER: Es wird eine Zeichenkette mit gerader Anzahl Zeichen erwartet"},
        {-1053, "VIZER: port number out of range",
         "VIZER: Portnummer ist ausserhalb des gueltigen Bereichs (1..256)"},
        {-1054, "VIZER: unknown error code", "VIZER: Unbekannte Fehlerkonstante"},
        {-1070, "VIZER: receive buffer overflow", "VIZER: Ueberlauf des Empfangspuffers"},
    };
    // Every expected text, including the longest German one, fits within these 80 bytes.
    char text[80];
    // "9" selects English and "7" German; the language is set on handle 0, for the library.
    for (const char* language : {"9", "7"}) {
        ASSERT_EQ(set(0, "LANGUAGE", language), 0);
        const bool german = language[0] == '7';
        for (const Row& row : rows) {
            // GetDLLVersion(nullptr) stores a library error first. libraryError() being 0
            // afterwards then shows that a successful GetErrorText clears it.
            api.GetDLLVersion(nullptr); // some failure stored before
            EXPECT_EQ(api.GetErrorText(row.code, text), 0) << row.code;
            EXPECT_STREQ(text, german ? row.german : row.english);
            EXPECT_EQ(api.libraryError(), 0);
        }
        // Codes between the known ones, a positive one, and INT_MIN. INT_MIN is written as
        // -2147483647 - 1 because 2147483648 does not fit in an int.
        for (const int unknown : {-1040, -1099, 5, -2147483647 - 1}) {
            // Even when it fails, GetErrorText fills the text with the code appended. For example,
            // -1040 gives "VIZER: unknown error code: -1040".
            EXPECT_EQ(api.GetErrorText(unknown, text), -1054);
            const std::string expected =
                std::string(german ? "VIZER: Unbekannte Fehlerkonstante: " : "VIZER: unknown error code: ") +
                std::to_string(unknown);
            EXPECT_EQ(text, expected);
            int code = 0;
            char last[80];
            // The -1054 from the failed lookup is stored as the library's last error.
            EXPECT_EQ(api.GetLastError(0, &code, last), 0);
            EXPECT_EQ(code, -1054);
        }
    }
    // A null text buffer fails with -1002 and leaves that code as the library error.
    EXPECT_EQ(api.GetErrorText(0, nullptr), -1002);
    EXPECT_EQ(api.libraryError(), -1002);
}

TEST_F(Port, LastErrorOfLibraryAndPort) {
    PtyLines lines(api, 1);
    int code = 0;
    char text[80];
    // Each null pointer is refused with -1002, which is stored as the library's last error.
    EXPECT_EQ(api.GetLastError(0, nullptr, text), -1002);
    EXPECT_EQ(api.GetLastError(0, &code, nullptr), -1002);
    EXPECT_EQ(api.GetLastError(0, &code, text), 0); // gives the -1002 stored above ...
    EXPECT_EQ(code, -1002);
    EXPECT_STREQ(text, "VIZER: pointer is NULL");
    EXPECT_EQ(api.GetLastError(0, &code, text), 0); // ... which the text read cleared
    EXPECT_EQ(code, 0);
    // With no port open, a negative handle gets -1001 for the empty list, not -1022: the empty
    // list is checked before the handle's sign.
    EXPECT_EQ(api.GetLastError(-3, &code, text), -1001); // no -1022 here
    const int handle = openLine(lines, 0, 20);
    ASSERT_GT(handle, 0);
    // A handle that is not open gives -1023. That code is stored as the library's error, not a
    // port's.
    EXPECT_EQ(api.GetLastError(handle + 9, &code, text), -1023);
    EXPECT_EQ(api.libraryError(), -1023);
    Bytes reply;
    // Nothing is sent to the line, so the receive times out with -1030. The -1030 is kept as this
    // port's last error, read back below.
    EXPECT_EQ(receive(handle, reply, 16), -1030);
    EXPECT_EQ(api.GetLastError(handle, &code, text), 0);
    EXPECT_EQ(code, -1030);
    EXPECT_STREQ(text, "VIZER: receive timeout");
}

TEST_F(Port, DefaultsAndParameterRanges) {
    PtyLines lines(api, 1);
    const int handle = open(lines.portText(0));
    ASSERT_GT(handle, 0);
    // The values every opened port starts with; keys are read back as the library spells them.
    const std::pair<const char*, const char*> defaults[] = {
        {"BAUD", "9600"},       {"FRAME", "8E1"},        {"TIMEOUT", "1000"}, {"TXDELAYTIME", "5"},
        {"TXTIMECONTROL", "1"}, {"CHARTIMEOUTMPY", "1"}, {"USENUBO", "0"},
    };
    for (const auto& [key, value] : defaults)
        EXPECT_EQ(get(handle, key), value) << key;
    EXPECT_EQ(get(handle, "PortNr"), lines.portText(0));

    // Rows run in order on one port, so each "reads" value depends on the rows before it. A
    // rejected set leaves the earlier value: BAUD stays 921600 after 14400 is refused. For
    // TIMEOUT, "abc" reads 0 and "25ms" reads 25, and keys match regardless of case.
    struct Case {
        const char* key;
        const char* value;
        int result;
        // Null where the key is not read back: PORTNR and ERRCODE cannot be set, and NOSUCHKEY
        // does not exist.
        const char* reads; // afterwards
    } const cases[] = {
        {"BAUD", "921600", 0, "921600"},
        {"BAUD", "14400", -1051, "921600"},
        {"BAUD", "99999999999999999999", -1051, "921600"},
        {"TIMEOUT", "0", 0, "0"},
        {"TIMEOUT", "99999", 0, "99999"},
        {"TIMEOUT", "100000", -1051, "99999"},
        {"TIMEOUT", "-5", -1051, "99999"},
        {"TIMEOUT", "99999999999999999999", -1051, "99999"},
        {"TIMEOUT", "abc", 0, "0"},
        {"Timeout", "25ms", 0, "25"},
        {"TXDELAYTIME", "999", 0, "999"},
        {"TXDELAYTIME", "1000", -1051, "999"},
        {"TXTIMECONTROL", "0", 0, "0"},
        {"TXTIMECONTROL", "2", -1051, "0"},
        {"CHARTIMEOUTMPY", "0", -1051, "1"},
        {"CHARTIMEOUTMPY", "100", -1051, "1"},
        {"CHARTIMEOUTMPY", "99", 0, "99"},
        {"USENUBO", "2", -1051, "0"},
        {"UseNUBO", "1", 0, "1"},
        {"PORTNR", "3", -1050, nullptr},
        {"ERRCODE", "0", -1050, nullptr},
        {"NOSUCHKEY", "1", -1050, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(set(handle, c.key, c.value), c.result);
        if (c.reads != nullptr) {
            EXPECT_EQ(get(handle, c.key), c.reads);
        }
    }
    // The result pointer gives the failure code of a get, here -1050 for an unknown key.
    int result = 0;
    get(handle, "NOSUCHKEY", &result);
    EXPECT_EQ(result, -1050);
}

TEST_F(Port, ErrorCodeReadsOnceThenZero) {
    PtyLines lines(api, 1);
    const int handle = open(lines.portText(0));
    ASSERT_GT(handle, 0);
    // The -1051 is kept as the port's error code. The first ERRCODE read returns it and the second
    // returns 0.
    EXPECT_EQ(set(handle, "BAUD", "14400"), -1051);
    EXPECT_EQ(get(handle, "ERRCODE"), "-1051");
    EXPECT_EQ(get(handle, "ERRCODE"), "0");
}

TEST_F(Port, StaleInputIsDroppedBeforeTheRequest) {
    PtyLines lines(api, 1);
    const int handle = openLine(lines, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(set(handle, "USENUBO", "1"), 0);
    // Bytes nobody asked for are put on the line before any request. waitSlaveReadable makes sure
    // they have arrived before the transceive starts.
    lines.peer(0).play(Script::reply({0x09, 0xDE, 0xAD}));
    ASSERT_TRUE(lines.waitSlaveReadable(0));
    const Bytes request{0x06, 0xFF, 0x52, 0x00, 0x12, 0x34};
    const Bytes answer = vksim::standardReply(0xFF, 0x52, 0, {9});
    lines.peer(0).expect(Script::reply(answer));
    Bytes reply;
    // The transceive must drop the stale bytes, send the request and return only the scripted
    // answer.
    EXPECT_EQ(transceive(handle, request, reply, 64), static_cast<int>(answer.size()));
    EXPECT_EQ(reply, answer);
    // The reader got exactly the request, so nothing stale was echoed or sent with it.
    EXPECT_EQ(lines.peer(0).received(), request);
}

TEST_F(Port, ALateReplyStillOnItsWayIsNotTakenByTheNextTransceive) {
    PtyLines lines(api, 1);
    const int handle = openLine(lines, 0, 200);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(set(handle, "USENUBO", "1"), 0);
    const Bytes first{0x06, 0xFF, 0x52, 0x00, 0x12, 0x34};
    const Bytes second{0x06, 0xFF, 0x52, 0x00, 0x56, 0x78};
    // The late answer to the first request comes after the second is asked for.
    lines.peer(0).expect(
        Script().pause(std::chrono::milliseconds(300)).send(vksim::standardReply(0xFF, 0x52, 0, {1})));
    const Bytes answer = vksim::standardReply(0xFF, 0x52, 0, {2});
    lines.peer(0).expect(Script::reply(answer));
    Bytes reply;
    // The first answer is scripted 300 ms late, so the first transceive times out with -1030 and
    // its answer arrives during the second.
    EXPECT_EQ(transceive(handle, first, reply, 64), -1030);
    EXPECT_EQ(transceive(handle, second, reply, 64), static_cast<int>(answer.size()));
    // Taking the late answer to the first request would put payload 1 here instead of 2.
    EXPECT_EQ(reply, answer) << "the answer to the second request";
}

// The window is waited out whatever comes in it: a frame nobody waits for that
// comes first does not end it, and the late answer after it is dropped too.
TEST_F(Port, ALateReplyAfterOtherInputInItsWindowIsNotTakenByTheNextTransceive) {
    PtyLines lines(api, 1);
    const int handle = openLine(lines, 0, 200);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(set(handle, "USENUBO", "1"), 0);
    ASSERT_EQ(set(handle, "BAUD", "115200"), 0); // a character time of 9 ms
    const Bytes first{0x06, 0xFF, 0x52, 0x00, 0x12, 0x34};
    const Bytes second{0x06, 0xFF, 0x52, 0x00, 0x56, 0x78};
    // 250 ms after the first request a stray frame, the late answer 80 ms later;
    // the reader answers the second request 100 ms after it came.
    lines.peer(0).expect(Script()
                             .pause(250ms)
                             .send(vksim::standardReply(0xFF, 0x52, 0, {7}))
                             .pause(80ms)
                             .send(vksim::standardReply(0xFF, 0x52, 0, {1})));
    const Bytes answer = vksim::standardReply(0xFF, 0x52, 0, {2});
    lines.peer(0).expect(Script().pause(100ms).send(answer));
    Bytes reply;
    // The stray frame at 250 ms and the late answer 80 ms later both come after this timeout.
    EXPECT_EQ(transceive(handle, first, reply, 64), -1030);
    // The second answer comes 100 ms after its request; anything before it on the line must have
    // been dropped.
    EXPECT_EQ(transceive(handle, second, reply, 64), static_cast<int>(answer.size()));
    EXPECT_EQ(reply, answer) << "the answer to the second request";
}

TEST_F(Port, TransferLengthBounds) {
    PtyLines lines(api, 1, vksim::arrivalRequestLength);
    const int handle = openLine(lines, 0, 20);
    ASSERT_GT(handle, 0);
    // Two bytes over 0x10000, large enough for the one-over-the-limit case below.
    Bytes big(0x10002, 0x5A);
    // 0x10001 is the largest length accepted. 0x10002 and negative lengths give -1051, and zero
    // gives -1031 ("no transmit protocol").
    EXPECT_EQ(api.Transmit(handle, big.data(), 0x10002), -1051);
    EXPECT_EQ(api.Transmit(handle, big.data(), -1), -1051);
    EXPECT_EQ(api.Transmit(handle, big.data(), 0), -1031);
    EXPECT_EQ(api.Transmit(handle, big.data(), 0x10001), 0);
    // The whole buffer must reach the reader, not just the part one write took.
    EXPECT_TRUE(lines.peer(0).waitForReceived(0x10001, 10s));
    EXPECT_EQ(lines.peer(0).received().size(), 0x10001u);
    std::uint8_t reply[4];
    // Transceive checks both lengths: a request over the limit or a zero reply size gives -1051.
    EXPECT_EQ(api.Transceive(handle, big.data(), 0x10002, reply, 4), -1051);
    EXPECT_EQ(api.Transceive(handle, big.data(), 5, reply, 0), -1051);
    EXPECT_EQ(api.Receive(handle, reply, 0), -1051);
    EXPECT_EQ(api.Receive(handle, reply, -4), -1051);
    int code = 0;
    char text[80];
    // The port's last error is the -1051 from the last Receive.
    api.GetLastError(handle, &code, text);
    EXPECT_EQ(code, -1051);
}

// Does nothing, so each signal only interrupts whatever system call the thread is in.
void ignoreSignal(int) {}

// Signals from a host (a JVM sends them) interrupt waits, reads and writes: the
// library resumes each with the time left and reports what the line did.
TEST_F(Port, SignalsChangeNothing) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal; // no SA_RESTART
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    // pthread_kill targets this test thread, where the library calls are made.
    const pthread_t caller = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread pester([&] {
        while (!done.load()) {
            ::pthread_kill(caller, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });

    PtyLines lines(api, 1);
    const int handle = openLine(lines, 0, 2000);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(set(handle, "USENUBO", "1"), 0);
    const Bytes answer = vksim::advancedReply(0xFF, 0x52, 0, Bytes(500, 0x42));
    // The 500-byte answer arrives in pieces with pauses between them, so reads are interrupted in
    // the middle of a reply.
    lines.peer(0).expect(Script().pause(30ms).sendInChunks(answer, 50, 3ms));
    Bytes reply;
    EXPECT_EQ(transceive(handle, {0x05, 0xFF, 0x52, 0x01, 0x02}, reply, 1024),
              static_cast<int>(answer.size()));
    EXPECT_EQ(reply, answer);

    // A 60 ms timeout with nothing coming: the waits must still end with -1030 under constant
    // signals, in both USENUBO modes.
    ASSERT_EQ(set(handle, "TIMEOUT", "60"), 0);
    EXPECT_EQ(receive(handle, reply, 1024), -1030);
    ASSERT_EQ(set(handle, "USENUBO", "0"), 0);
    EXPECT_EQ(receive(handle, reply, 1024), -1030);
    Bytes big(0x10001, 0x11);
    EXPECT_EQ(api.Transmit(handle, big.data(), 0x10001), 0);
    // The reader's total counts the earlier 5-byte request as well as the 0x10001 transmitted
    // bytes.
    EXPECT_TRUE(lines.peer(0).waitForReceived(5 + 0x10001, 10s));

    // The sender thread is stopped before the old action is restored. Otherwise a SIGUSR1 could
    // arrive under the default action, which ends the process.
    done = true;
    pester.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// A descriptor number at or above FD_SETSIZE is ordinary in a large host.
TEST_F(Port, DescriptorAbove1024Works) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    // The soft limit is raised to 1200 when the hard limit allows. Otherwise the test is skipped,
    // since no descriptor above 1024 could be opened.
    if (limit.rlim_cur < 1200) {
        if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = 1200;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    PtyLines lines(api, 1);
    std::vector<int> fillers;
    // Takes every free descriptor number up to 1100 with /dev/null, so the port's line is opened
    // on a number above FD_SETSIZE.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1100;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        fillers.push_back(fd);
    const int handle = openLine(lines, 0);
    // Closed only after the open, so the port keeps its high descriptor.
    for (const int fd : fillers)
        ::close(fd);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(set(handle, "USENUBO", "1"), 0);
    const Bytes answer = vksim::standardReply(0xFF, 0x52, 0, {1, 2});
    lines.peer(0).expect(Script().pause(5ms).send(answer));
    Bytes reply;
    // A transfer on that descriptor must wait for and read the reply like any other.
    EXPECT_EQ(transceive(handle, {0x05, 0xFF, 0x52, 0x01, 0x02}, reply, 64), static_cast<int>(answer.size()));
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Registered as the DTR handler. Since no set of DTR succeeds on a pseudo-terminal, any call is a
// failure.
void countCall(int, int) {
    ADD_FAILURE() << "a handler ran for a line that was never set";
}

// A pseudo-terminal has no modem lines: reading them fails, and a set that
// cannot read them calls no handler.
TEST_F(Port, ModemLinesOnAPseudoTerminal) {
    PtyLines lines(api, 1);
    const int handle = open(lines.portText(0));
    ASSERT_GT(handle, 0);
    _VIZER_EVENT_INIT dtr{VIZER_EVENT_DTR, 0, 3, 0, countCall};
    ASSERT_EQ(api.AddEventHandler(handle, &dtr), 0);
    // Reading a modem line fails with -1040 on a pseudo-terminal.
    for (const char* name : {"GETDTR", "GETRTS", "GETCTS", "GETDCD", "GETDSR"})
        EXPECT_EQ(command(handle, name), -1040) << name;
    // A set fails with the same -1040 and must not call the handler registered above.
    EXPECT_EQ(command(handle, "SETDTR", "ON"), -1040);
    EXPECT_EQ(command(handle, "SETRTS", "OFF"), -1040);
    // The flush commands work on a pseudo-terminal.
    EXPECT_EQ(command(handle, "FLUSHINQ"), 0);
    EXPECT_EQ(command(handle, "FLUSHOUTQ"), 0);
    // BREAK is not a known command, so it gives -1050.
    EXPECT_EQ(command(handle, "BREAK"), -1050);
    // A 128-character command name is refused with -1051, and so is a 128-character value.
    EXPECT_EQ(command(handle, std::string(128, 'F').c_str()), -1051);
    EXPECT_EQ(command(handle, "SETDTR", std::string(128, 'O')), -1051);
}

} // namespace
} // namespace vkcom_test
