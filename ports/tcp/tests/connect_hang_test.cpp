// Connects that hang: callers that arrive while a connect to the same host text
// and port is under way, when that connect gets no answer until the system's
// connect time-out. Run in a private network namespace with one SYN retry (the
// time-out is then about three seconds) against a listener whose accept queue
// is full, so that the kernel drops every further SYN.
#include "tcp_api.h"

#include <vktesting/full_listener.h>
#include <vktesting/loopback_listener.h>
#include <vktesting/private_network.h>
#include <vktesting/unique_fd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vktcp_test::TcpTest;
using vktesting::FullListener;
using vktesting::UniqueFd;

// Several callers connect to one host text and port while the first connect
// hangs, each arriving a little later than the one before; one of them is the
// DISCONNECT handler of another connection, which reconnects from inside the
// disconnection. Every call ends with the failed attempt's code within about
// one connect time-out of its own start (measured beside them by a plain
// connect made with the first call), not one time-out after the other.
class HangingConnect : public TcpTest {};

struct Call {
    Clock::duration delay;
    bool inHandler = false; // made by the DISCONNECT handler of a connection the caller ends
    int result = 0;
    Clock::duration took{};
    const vktcp_test::TcpApi* api = nullptr;
    std::uint16_t port = 0;

    void connect() {
        const Clock::time_point own = Clock::now();
        result = api->Connect("127.0.0.1", port);
        took = Clock::now() - own;
    }
    static void onDisconnect(void* any, int, int eventId, int) {
        if (eventId == VKTCP_EVENT_DISCONNECT) static_cast<Call*>(any)->connect();
    }
};

TEST_F(HangingConnect, CallersQueuedBehindItEndWithIt) {
    std::vector<Call> calls{{0ms}, {300ms}, {450ms, true}, {600ms}};
    Clock::duration connectTimeout{};
    bool listening = false;
    const std::string failure = vktesting::runInPrivateNetwork({/*synRetries=*/1}, [&] {
        FullListener full;
        vktesting::LoopbackListener other;
        listening = full.open() && other.port() != 0;
        if (!listening) return;
        for (Call& call : calls) {
            call.api = &api;
            call.port = full.port();
        }
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            const UniqueFd plain(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(full.port());
            peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_NE(::connect(plain.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0)
                << "the plain connect was answered";
            connectTimeout = Clock::now() - start;
        });
        for (Call& call : calls) {
            // The connection whose handler reconnects is made before the hang begins.
            const int ending = call.inHandler ? api.Connect("127.0.0.1", other.port()) : 0;
            _VKTCP_EVENT_INIT record{&call, VKTCP_EVENT_DISCONNECT, 0, VKTCP_EVENT_FLAG_CONTEXT,
                                     &Call::onDisconnect};
            if (call.inHandler) {
                EXPECT_GT(ending, 0);
                EXPECT_EQ(api.AddEventHandler(ending, &record), 0);
            }
            threads.emplace_back([&call, &api = api, start, ending] {
                std::this_thread::sleep_until(start + call.delay);
                if (call.inHandler)
                    api.DisConnect(ending);
                else
                    call.connect();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    });
    if (!failure.empty()) GTEST_SKIP() << "needs a private network namespace (run as root): " << failure;
    ASSERT_TRUE(listening);
    using Ms = std::chrono::milliseconds;
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<Ms>(d).count(); };
    ASSERT_GT(connectTimeout, 1s) << "the connect time-out is too short to tell";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + ", started after " + std::to_string(ms(calls[i].delay)) +
                     " ms" + (calls[i].inHandler ? " by a DISCONNECT handler" : ""));
        EXPECT_EQ(calls[i].result, -1211);
        EXPECT_LE(calls[i].took, connectTimeout + 500ms)
            << "took " << ms(calls[i].took) << " ms; one connect time-out is " << ms(connectTimeout) << " ms";
    }
}

} // namespace
