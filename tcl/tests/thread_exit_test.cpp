// A program ends while an APDU worker is inside its callback, or waits for a
// lock such a callback holds: the library's end at exit waits for no such
// thread. Each case runs the exit program in a process of its own, which must
// end with the case's status within the limit.
#include <vktesting/wait_until.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// A process that ends takes well under a second; only a hang comes near it.
constexpr auto kLimit = 10s;

TEST(ApduExit, AProgramEndsWhileAnApduCallbackRuns) {
    const struct {
        const char* name;
        int status;
    } cases[] = {
        {"exit-from-main-apdu-callback-waits-for-main", 31},
        {"exit-in-apdu-callback", 32},
        {"exit-in-apdu-callback-another-callback-waits-for-its-lock", 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(VKTCL_CALLBACK_EXIT_CHILD, VKTCL_CALLBACK_EXIT_CHILD, c.name,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        const bool ended =
            vktesting::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kLimit, 10ms);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << c.name << " hangs: the process did not end within "
                          << std::chrono::duration_cast<std::chrono::seconds>(kLimit).count() << " s";
        } else if (!WIFEXITED(status)) {
            ADD_FAILURE() << c.name << " ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
        }
    }
}

} // namespace
