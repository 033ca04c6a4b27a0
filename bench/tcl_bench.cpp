// VKTCL_Apdu round trips (the APDU and the fetch of its response) against
// VKKRN_SendTransparent of the APDU's one request block with the same
// simulated card, in the same run: over loopback TCP (libvktcp) and a
// pseudo-terminal (libvkcom). An APDU of 20 bytes (one request block, one
// answer block) on both, and on the pseudo-terminal one of 600 (three request
// blocks, a response in four blocks of 200 bytes at most, six exchanges in all):
// what the library adds to the exchanges the card needs is the time above the
// baseline's. (Over TCP the simulator's answer blocks that follow one another
// wait for the acknowledgement of the one before, which a chained APDU would
// measure instead.)
#include "ratio_reporter.h"

#include <krnsim/frame.h>
#include <krnsim/simulator.h>
#include <krnsim/tcl_card.h>
#include <vkcom/vizer.h>
#include <vkkrn.h>
#include <vktcl.h>
#include <vktcp.h>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using krnsim::Bytes;

constexpr int kOneBlock = 20;
constexpr int kChained = 600;

// The one simulated reader of the run and its card, with a TCP listener and a pty.
struct Bench {
    Bench() {
        card.install();
        card.setChainingSize(200);
        port = sim.listenTcp().port;
        char dir[] = "/tmp/vkXXXXXX"; // with "/0": the 15 characters the serial library allows
        if (::mkdtemp(dir) != nullptr) linkDir = dir;
        pty = sim.openPty(linkDir + "/0");
    }
    ~Bench() {
        if (!linkDir.empty()) ::rmdir(linkDir.c_str());
    }
    krnsim::Simulator sim;
    krnsim::TclCard card{sim.reader()};
    std::uint16_t port = 0;
    std::string linkDir;
    krnsim::PtyEndpoint pty;
};

Bench& bench() {
    static Bench b;
    return b;
}

// A reader on a port of the kind asked: its reader handle, and the port's.
struct Line {
    explicit Line(bool tcp) : tcp(tcp) {
        if (tcp) {
            port = VKTCP_Connect("127.0.0.1", bench().port);
        } else {
            char key[] = "PORTPREFIX";
            std::string prefix = bench().linkDir + "/";
            VIZER_SetPortPara(0, key, prefix.data());
            char number[] = "1";
            port = VIZER_OpenPort(number);
            char baudKey[] = "BAUD";
            char baud[] = "115200";
            VIZER_SetPortPara(port, baudKey, baud);
        }
        reader = VKKRN_NewReader(port);
    }
    ~Line() {
        VKKRN_DeleteReader(reader);
        if (tcp)
            VKTCP_DisConnect(port);
        else
            VIZER_ClosePort(port);
    }
    bool tcp;
    int port = 0;
    int reader = 0;
};

Bytes apduOf(int length) {
    Bytes apdu(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < apdu.size(); ++i)
        apdu[i] = static_cast<std::uint8_t>(i);
    return apdu;
}

void apdus(benchmark::State& state, bool tcp) {
    const Line line(tcp);
    const int h = VKTCL_NewTransponder(line.reader, 1, 0, 0, false, false);
    Bytes apdu = apduOf(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> response(0x10000);
    for (auto _ : state) {
        const int rc = VKTCL_Apdu(h, apdu.data(), static_cast<int>(apdu.size()), nullptr);
        const int n = VKTCL_GetResponseData(h, response.data(), static_cast<int>(response.size()));
        if (rc != 0 || n != static_cast<int>(apdu.size()) + 2) state.SkipWithError("APDU failed");
    }
    VKTCL_DeleteTransponder(h);
}

// The request block of a one-block APDU (0xBE, mode 0x81, the APDU) in its
// frame, and the card's one answer frame back.
void transparent(benchmark::State& state, bool tcp) {
    const Line line(tcp);
    Bytes block = {0xBE, 0x81};
    const Bytes apdu = apduOf(kOneBlock);
    block.insert(block.end(), apdu.begin(), apdu.end());
    Bytes frame = krnsim::buildRequest(krnsim::Form::Standard, 1, 0xB2, block);
    std::vector<std::uint8_t> reply(0x10001);
    // An answer block: status, PSTAT, two id bytes and the response.
    const int expected = static_cast<int>(6 + 3 + apdu.size() + 2);
    for (auto _ : state) {
        const int n = VKKRN_SendTransparent(line.reader, frame.data(), static_cast<int>(frame.size()),
                                            reply.data(), static_cast<int>(reply.size()), 0, 0);
        if (n != expected) state.SkipWithError("SendTransparent failed");
    }
}

void BM_TcpTransparent(benchmark::State& state) {
    transparent(state, true);
}
void BM_TcpApdu(benchmark::State& state) {
    apdus(state, true);
}
void BM_PtyTransparent(benchmark::State& state) {
    transparent(state, false);
}
void BM_PtyApdu(benchmark::State& state) {
    apdus(state, false);
}

BENCHMARK(BM_TcpTransparent)->UseRealTime();
BENCHMARK(BM_TcpApdu)->Arg(kOneBlock)->UseRealTime();
BENCHMARK(BM_PtyTransparent)->UseRealTime();
BENCHMARK(BM_PtyApdu)->Arg(kOneBlock)->Arg(kChained)->UseRealTime();

} // namespace

// A one-block APDU makes one exchange with the card, as the baseline does, and
// a few reader-library calls besides (the port time-out read and set back):
// target 0.8 for it; the chained one makes six exchanges: target 0.3.
int main(int argc, char** argv) {
    return vkbench::runWithRatios(argc, argv,
                                  {{"BM_TcpTransparent/real_time", "BM_TcpApdu/20/real_time", 0.8},
                                   {"BM_PtyTransparent/real_time", "BM_PtyApdu/20/real_time", 0.8},
                                   {"BM_PtyTransparent/real_time", "BM_PtyApdu/600/real_time", 0.3}});
}
