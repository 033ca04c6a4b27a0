// Whether another thread of this process has gone to sleep in the kernel, and
// on what, read from /proc: a test that must act while a call on that thread is
// blocked (in a write that cannot proceed, a wait for input, a wait for a lock
// or a condition of a given object) waits for this first.
#ifndef VKTESTING_THREAD_STATE_H
#define VKTESTING_THREAD_STATE_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vktesting {

// The calling thread's id, as /proc names it.
inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True while thread `tid` of this process sleeps (state S or D): it waits in a
// system call. A thread that runs, or is ready to, gives false.
inline bool threadSleeps(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    // "tid (name) state ...": the name may hold blanks and parentheses.
    const char* close = std::strrchr(line, ')');
    if (close == nullptr || close[1] != ' ') return false;
    return close[2] == 'S' || close[2] == 'D';
}

// True while thread `tid` of this process sleeps in a futex wait on a word
// within the `size` bytes at `object`: it waits for a mutex or a condition
// variable that is part of that object (glibc's waits for both are futex waits
// on a word inside them). A thread that runs, or waits on anything else, gives
// false.
inline bool threadWaitsOnFutexIn(pid_t tid, const void* object, std::size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return false;
    // "number first-argument ..." while in a system call; "running" otherwise.
    long number = -1;
    unsigned long long word = 0;
    const int fields = std::fscanf(file, "%ld %llx", &number, &word);
    std::fclose(file);
    if (fields != 2 || number != SYS_futex || !threadSleeps(tid)) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(object);
    return word >= begin && word < begin + size;
}

} // namespace vktesting

#endif
