// Serial-line listeners from a real JVM: a module connected to the simulated
// reader on a pseudo-terminal through the test build of the serial library,
// whose simulated UART lets RTS and DTR be set there.
#include "task_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using nubokrn4j::ListenerKind;
using nubokrn4j::Slot;
using ::testing::StartsWith;
using vkbridge::callReader;
using vkbridge::I;
using vkbridge::L;
using vkbridge::Outcome;

// JNI signature shared by the add and remove natives for serial and reader listeners: a module
// handle, the listener object and an event number, returning an int.
constexpr char kListener[] = "(ILjava/lang/Object;I)I";
// JNI signature of the natives that take a module handle and two strings, here SetPortPara with a
// key and a value.
constexpr char kTextPair[] = "(ILjava/lang/String;Ljava/lang/String;)I";

// Besides the base fixture's `handle`, each test gets a second module, `serial`, connected through
// ConnectCOMM to the simulator's reader on a fresh pseudo-terminal.
class SerialListenerJvmTest : public vkbridge::TaskJvmTest {
  protected:
    void SetUp() override {
        TaskJvmTest::SetUp();
        if (HasFatalFailure()) return;
        const auto pty = simulator.openPty();
        ptyConnection = pty.connection;
        const std::string prefix = "/dev/pts/";
        // The port number below is read from the text after this prefix, so the slave path must
        // begin with it.
        ASSERT_EQ(pty.slavePath.rfind(prefix, 0), 0u);
        // For a slave path of /dev/pts/3 this gives 4: the pts number plus one. The same prefix is
        // handed to the module as PORTPREFIX before ConnectCOMM gets this number.
        portNumber = std::stoi(pty.slavePath.substr(prefix.size())) + 1;
        serial = addModule(false);
        ASSERT_GT(serial, 0);
        ASSERT_EQ(texts("SetPortPara", serial, "PORTPREFIX", prefix.c_str()).value.i, 0);
        const Outcome o = callReader(env, "ConnectCOMM", "(II)I", {I(serial), I(portNumber)});
        // gtest streams the message only when the assertion fails, so `thrown` is dereferenced
        // only when it is set.
        ASSERT_FALSE(o.thrown) << o.thrown->message;
        ASSERT_EQ(o.value.i, 0);
    }
    // Builds both Java strings, calls the native and deletes the two local references again, so
    // that repeated calls from the test thread do not pile up local references.
    Outcome texts(const char* native, int h, const char* key, const char* value) {
        jstring k = env->NewStringUTF(key);
        jstring v = env->NewStringUTF(value);
        Outcome o = callReader(env, native, kTextPair, {I(h), L(k), L(v)});
        env->DeleteLocalRef(k);
        env->DeleteLocalRef(v);
        return o;
    }
    Outcome add(jobject l, int event, int h) {
        return callReader(env, "AddCOMMEventListener", kListener, {I(h), L(l), I(event)});
    }
    Outcome remove(jobject l, int event, int h) {
        return callReader(env, "RemoveCOMMEventListener", kListener, {I(h), L(l), I(event)});
    }
    // Sets a line or port parameter on the serial module and ignores the outcome; the tests check
    // the effect through the listener's calls.
    void line(const char* key, const char* value) { texts("SetPortPara", serial, key, value); }

    // Handle of the module connected to the pseudo-terminal; 0 until SetUp has added it.
    int serial = 0;
    int portNumber = 0;
    // Simulator connection of the pseudo-terminal, through which tests send bytes as the reader
    // would.
    krnsim::ConnectionId ptyConnection = 0;
};

// In the order the lines changed, on the bridge's event thread: never on the
// thread that set the line, which the serial library holds meanwhile.
TEST_F(SerialListenerJvmTest, RtsAndDtrReachTheirListenersOnTheBridgesEventThread) {
    jobject l = listener();
    // Event 4 receives RTS changes; the last argument of each call is the new level, 1 for ON and
    // 0 for OFF.
    ASSERT_EQ(add(l, 4, serial).value.i, 0);
    line("SetRTS", "ON");
    line("SetRTS", "OFF");
    auto got = calls(l, 2);
    ASSERT_EQ(got.size(), 2u);
    const std::string port = std::to_string(portNumber);
    EXPECT_EQ(got[0], "onVkdmCommEvent(4, " + port + ", 1) on nubokrn4j port events");
    EXPECT_EQ(got[1], "onVkdmCommEvent(4, " + port + ", 0) on nubokrn4j port events");
    // DTR has no listener yet: nothing.
    line("SetDTR", "ON");
    // Asking for a third call still finds two, so the DTR change reached no listener.
    EXPECT_EQ(calls(l, 3, 200).size(), 2u);
    ASSERT_EQ(add(l, 5, serial).value.i, 0);
    line("SetDTR", "OFF");
    got = calls(l, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "onVkdmCommEvent(5, " + port + ", 0) on nubokrn4j port events");
    // One reader use per registration: the listeners for events 4 and 5.
    EXPECT_EQ(uses(Slot::Reader, serial), 2);
    ASSERT_EQ(remove(l, 4, serial).value.i, 0);
    // A second removal of the same registration is refused with -138, the same code the serial
    // tests give for a module without a serial port.
    const Outcome again = remove(l, 4, serial);
    ASSERT_TRUE(again.thrown);
    EXPECT_EQ(again.thrown->code, -138);
    line("SetRTS", "ON");
    // With the RTS registration gone, RTS ON adds no call and the uses drop to one, the DTR
    // listener's.
    EXPECT_EQ(calls(l, 4, 200).size(), 3u);
    EXPECT_EQ(uses(Slot::Reader, serial), 1);
}

// Inside its callback of RTS a listener adds a listener of DTR and removes its
// listener of RTS: both take effect.
TEST_F(SerialListenerJvmTest, AListenerChangesItsListenersInsideItsCallback) {
    jobject l = listener();
    ASSERT_EQ(add(l, 4, serial).value.i, 0);
    // Setting this field on the Java listener gives it the module handle on which its RTS callback
    // adds a DTR registration and removes its RTS one.
    setInt(l, "commChangeHandle", serial);
    line("SetRTS", "ON");
    const std::string port = std::to_string(portNumber);
    auto got = calls(l, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_THAT(got[0], StartsWith("onVkdmCommEvent(4, " + port + ", 1) on "));
    // The callback's add and remove each return 0, as recorded by the listener.
    EXPECT_THAT(got[1], StartsWith("commAdded(0) on "));
    EXPECT_THAT(got[2], StartsWith("commRemoved(0) on "));
    line("SetRTS", "OFF");
    line("SetDTR", "ON");
    got = calls(l, 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_THAT(got[3], StartsWith("onVkdmCommEvent(5, " + port + ", 1) on "));
    // No fifth call: the RTS OFF in between reached no listener, since the RTS registration had
    // been removed.
    EXPECT_EQ(calls(l, 5, 100).size(), 4u);
    // One use left, that of the DTR registration added inside the callback.
    EXPECT_EQ(uses(Slot::Reader, serial), 1);
}

TEST_F(SerialListenerJvmTest, ScanDataSentRightAfterTheAddReachesTheReaderListener) {
    jobject l = listener();
    // Event 4 of a reader listener on the serial module: the bytes the reader sends.
    const Outcome o = callReader(env, "AddReaderEventListener", kListener, {I(serial), L(l), I(4)});
    ASSERT_FALSE(o.thrown) << o.thrown->message;
    ASSERT_EQ(o.value.i, 0);
    // Sent from the reader's side straight after the add returns, so the registration must already
    // be in effect when the add returns.
    simulator.send(ptyConnection, krnsim::Bytes{0x02, 0x0A, 0xFF});
    const auto got = calls(l, 1);
    ASSERT_EQ(got.size(), 1u);
    // The three bytes reach Java as their hex text inside brackets.
    EXPECT_THAT(got[0], StartsWith("onVkKrnEvent(4, [020AFF]) on "));
    EXPECT_THAT(got[0], ::testing::Not(::testing::EndsWith(" on main"))) << "delivered by the scan thread";
    ASSERT_EQ(callReader(env, "RemoveReaderEventListener", kListener, {I(serial), L(l), I(4)}).value.i, 0);
    // Removing the only reader listener gives back its use.
    EXPECT_EQ(uses(Slot::Reader, serial), 0);
}

TEST_F(SerialListenerJvmTest, RefusedEventsAndPorts) {
    jobject l = listener();
    // Only events 4 and 5 are accepted for serial listeners; every other number listed here throws
    // -106.
    for (const int event : {0, 1, 2, 3, 6}) {
        const Outcome o = add(l, event, serial);
        ASSERT_TRUE(o.thrown) << event;
        EXPECT_EQ(o.thrown->code, -106);
    }
    // A TCP module and an unconnected one have no serial port.
    const int unconnected = addModule(false);
    // `handle` is the fixture's TCP module; both refusals take no use.
    for (const int h : {handle, unconnected}) {
        const Outcome o = add(l, 4, h);
        ASSERT_TRUE(o.thrown);
        EXPECT_EQ(o.thrown->code, -138);
        EXPECT_EQ(uses(Slot::Reader, h), 0);
    }
    // A null listener is refused with -121 and also takes no use.
    const Outcome o = add(nullptr, 4, serial);
    ASSERT_TRUE(o.thrown);
    EXPECT_EQ(o.thrown->code, -121);
    EXPECT_EQ(uses(Slot::Reader, serial), 0);
}

TEST_F(SerialListenerJvmTest, DisconnectDropsTheListenersAndTheirUses) {
    jobject l = listener();
    ASSERT_EQ(add(l, 4, serial).value.i, 0);
    // The same listener for the same event twice is accepted, and each registration counts as one
    // use: three in all.
    ASSERT_EQ(add(l, 4, serial).value.i, 0);
    ASSERT_EQ(add(l, 5, serial).value.i, 0);
    EXPECT_EQ(uses(Slot::Reader, serial), 3);
    // DisConnect drops every registration at once, with their uses.
    ASSERT_EQ(callReader(env, "DisConnect", "(I)I", {I(serial)}).value.i, 0);
    EXPECT_EQ(uses(Slot::Reader, serial), 0);
    EXPECT_EQ(module4j(serial)->Listeners().registrations(ListenerKind::Serial, 4), 0);
    // After the disconnect the port is gone, so removing even an existing-looking registration is
    // refused with -138.
    const Outcome o = remove(l, 5, serial);
    ASSERT_TRUE(o.thrown);
    EXPECT_EQ(o.thrown->code, -138);
}

} // namespace
