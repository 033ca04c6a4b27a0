// The system calls an exchange costs on its link, counted in the caller's
// process: a program exchanges a short frame with the simulated reader served
// here, through VKKRN_SendTransparent or the port library's own transceive, over
// loopback TCP (libvktcp) and a pseudo-terminal (libvkcom), while this test
// traces it. A reply that has arrived whole is read by one read; besides the
// request's write and the wait for the reply, only the drop of what waited
// before the request costs a call.
#include <krnsim/simulator.h>
#include <vktesting/syscall_trace.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr int kExchanges = 40;

struct Case {
    const char* name;
    const char* via;  // "krn": VKKRN_SendTransparent; "port": the port library's transceive
    const char* link; // "tcp" or "pty"
    // Calls on the link per exchange, at most, on average over the run: the
    // drop, the request, the wait (a socket waits inside its read) and one read.
    double mostCalls;
};

const Case kCases[] = {
    {"SendTransparentTcp", "krn", "tcp", 3.25},
    {"VktcpTransceive", "port", "tcp", 3.25},
    {"SendTransparentPty", "krn", "pty", 4.25},
    {"VizerTransceive", "port", "pty", 4.25},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

bool isRead(long number) {
    return number == SYS_read || number == SYS_recvfrom || number == SYS_recvmsg || number == SYS_readv;
}

class ExchangeSyscalls : public ::testing::TestWithParam<Case> {};

TEST_P(ExchangeSyscalls, AWholeReplyIsReadByOneCallAndNothingElseIsAdded) {
    const Case& c = GetParam();
    krnsim::Simulator sim;
    std::string where;
    std::string linkDir;
    if (std::string(c.link) == "tcp") {
        where = std::to_string(sim.listenTcp().port);
    } else {
        // The serial library's device path holds 15 characters: a short link.
        char dir[] = "/tmp/vkXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        linkDir = where = dir;
        sim.openPty(where + "/0");
    }

    const vktesting::SyscallTrace trace =
        vktesting::traceSyscalls({VKKRN_EXCHANGE_PROBE, c.via, c.link, where, std::to_string(kExchanges)});
    if (!linkDir.empty()) {
        ::unlink((linkDir + "/0").c_str());
        ::rmdir(linkDir.c_str());
    }
    ASSERT_TRUE(trace.traced) << "the probe could not be traced";
    ASSERT_EQ(trace.exitStatus, 0) << trace.output;

    int fd = -1;
    int done = 0;
    std::istringstream lines(trace.output);
    std::string word;
    while (lines >> word) {
        if (word == "fd") lines >> fd;
        if (word == "done") lines >> done;
    }
    ASSERT_GE(fd, 0) << trace.output;
    ASSERT_EQ(done, kExchanges);

    const std::vector<vktesting::TracedCall> onLink = vktesting::callsOn(trace.calls, fd);
    int dataReads = 0;
    for (const vktesting::TracedCall& call : onLink)
        if (isRead(call.number) && call.result > 0) ++dataReads;
    const double perExchange = static_cast<double>(onLink.size()) / kExchanges;
    const double readsPerExchange = static_cast<double>(dataReads) / kExchanges;
    const std::vector<vktesting::TracedCall> firstOnes(
        onLink.begin(),
        onLink.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(onLink.size(), 12)));
    EXPECT_LE(perExchange, c.mostCalls) << "the first calls on the link:\n"
                                        << vktesting::describeCalls(firstOnes);
    // The simulated reader writes each reply in one piece.
    EXPECT_LE(readsPerExchange, 1.1) << "the first calls on the link:\n"
                                     << vktesting::describeCalls(firstOnes);
}

INSTANTIATE_TEST_SUITE_P(Links, ExchangeSyscalls, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
