// Exchanges one short frame many times with a simulated reader that the test
// that starts this program serves, so that the test can trace the system calls
// of the exchanges: through libvkkrn's VKKRN_SendTransparent or through the port
// library's own transceive, over loopback TCP (libvktcp) or a pseudo-terminal
// (libvkcom). The exchanges between the two marks are the traced ones.
//
// Arguments: krn|port tcp|pty <TCP port | directory holding the pty link "0"> <count>
// Prints "fd <descriptor of the link>" and "done <exchanges that succeeded>";
// exits 0 when every exchange brought the whole reply to its own request, the
// same bytes every time.
#include <krnsim/frame.h>
#include <vkcom/vizer.h>
#include <vkkrn.h>
#include <vktcp.h>
#include <vktesting/syscall_trace.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Command 0x65 to bus address 1: the simulated reader answers 15 bytes.
constexpr std::uint8_t kCommand = 0x65;
constexpr int kReplyLength = 15;
constexpr int kReplySize = 0x10001;

// The reply a standard frame of `length` bytes holds is a whole frame that
// answers `command` from bus address 1, its CRC right.
bool answers(const std::vector<unsigned char>& reply, int length, std::uint8_t command) {
    if (length != kReplyLength || reply[0] != kReplyLength || reply[1] != 1 || reply[2] != command)
        return false;
    krnsim::Bytes frame(reply.begin(), reply.begin() + length - 2);
    krnsim::appendCrc(frame);
    return std::equal(frame.begin(), frame.end(), reply.begin());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const bool throughReader = std::strcmp(argv[1], "krn") == 0;
    const bool tcp = std::strcmp(argv[2], "tcp") == 0;
    const std::string where = argv[3];
    const int count = std::atoi(argv[4]);

    int port = 0;
    int fd = -1;
    if (tcp) {
        port = VKTCP_Connect("127.0.0.1", std::atoi(where.c_str()));
        fd = vktesting::descriptorConnectedTo(std::atoi(where.c_str()));
    } else {
        std::string key = "PORTPREFIX";
        std::string prefix = where + "/";
        if (VIZER_SetPortPara(0, key.data(), prefix.data()) != 0) return 3;
        char number[] = "1";
        port = VIZER_OpenPort(number);
        fd = vktesting::descriptorOpenOn(where + "/0");
        if (!throughReader) {
            std::string nubo = "USENUBO";
            std::string on = "1";
            VIZER_SetPortPara(port, nubo.data(), on.data());
        }
    }
    if (port <= 0 || fd < 0) return 4;
    const int reader = throughReader ? VKKRN_NewReader(port) : 0;
    if (throughReader && reader <= 0) return 5;

    krnsim::Bytes request = krnsim::buildRequest(krnsim::Form::Standard, 1, kCommand, {});
    std::vector<unsigned char> reply(kReplySize);
    const auto exchange = [&] {
        const int length = static_cast<int>(request.size());
        if (throughReader)
            return VKKRN_SendTransparent(reader, request.data(), length, reply.data(), kReplySize, 0, 0);
        if (tcp) return VKTCP_Transceive(port, request.data(), length, reply.data(), kReplySize);
        return VIZER_Transceive(port, request.data(), length, reply.data(), kReplySize);
    };

    // The first exchange binds what is bound on first use.
    if (!answers(reply, exchange(), kCommand)) return 6;
    const std::vector<unsigned char> first(reply.begin(), reply.begin() + kReplyLength);
    int done = 0;
    vktesting::markSyscallSpan();
    for (int i = 0; i < count; ++i) {
        const int length = exchange();
        if (length == kReplyLength && std::equal(first.begin(), first.end(), reply.begin())) ++done;
    }
    vktesting::markSyscallSpan();

    std::printf("fd %d\ndone %d\n", fd, done);
    std::fflush(stdout);
    if (throughReader) VKKRN_DeleteReader(reader);
    if (tcp)
        VKTCP_DisConnect(port);
    else
        VIZER_ClosePort(port);
    return done == count ? 0 : 1;
}
