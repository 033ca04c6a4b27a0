// A program that must end by itself (an exit test's child): run in a process
// of its own with one argument, the case, and given a limit that only a hang
// comes near.
#ifndef VKTESTING_EXIT_PROGRAM_H
#define VKTESTING_EXIT_PROGRAM_H

#include <vktesting/wait_until.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace vktesting {

// Runs `program` with the argument `name` and expects it to end, by itself,
// with `status` within `limit` (killed when it has not).
inline void expectProgramEnds(const char* program, const char* name, int status,
                              std::chrono::milliseconds limit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program, program, name, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int ended = 0;
    if (!waitUntil([&] { return ::waitpid(child, &ended, WNOHANG) == child; }, limit,
                   std::chrono::milliseconds(10))) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &ended, 0);
        ADD_FAILURE() << name << " hangs: the process did not end within "
                      << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
    } else if (!WIFEXITED(ended)) {
        ADD_FAILURE() << name << " ended by signal " << (WIFSIGNALED(ended) ? WTERMSIG(ended) : 0);
    } else {
        EXPECT_EQ(WEXITSTATUS(ended), status) << name;
    }
}

} // namespace vktesting

#endif
