// A program ends while an APDU worker is inside its callback, or waits for a
// lock such a callback holds: the library's end at exit waits for no such
// thread. Each case runs the exit program in a process of its own, which must
// end with the case's status within the limit.
#include <vktesting/exit_program.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(ApduExit, AProgramEndsWhileAnApduCallbackRuns) {
    const struct {
        const char* name;
        int status;
    } cases[] = {
        {"exit-from-main-apdu-callback-waits-for-main", 31},
        {"exit-in-apdu-callback", 32},
        {"exit-in-apdu-callback-another-callback-waits-for-its-lock", 33},
    };
    // A process that ends takes well under a second; only a hang comes near it.
    for (const auto& c : cases)
        vktesting::expectProgramEnds(VKTCL_CALLBACK_EXIT_CHILD, c.name, c.status, 10s);
}

} // namespace
