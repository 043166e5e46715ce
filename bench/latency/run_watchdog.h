// SPDX-License-Identifier: Apache-2.0
// A limit on the benchmark's whole run: a benchmark that waits on something
// forever (a driver that waits in every exchange, a tracer that never lets
// go) says where it was and ends with exit code 1, instead of hanging its
// caller's terminal or script.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace krelt::bench {

class RunWatchdog
{
public:
    // After `limit_s` seconds: says `phase()` on standard error, sends
    // SIGTERM to `child` (when > 0, the simulator the run started) and
    // ends the process with exit code 1.
    RunWatchdog(int limit_s, pid_t child);
    ~RunWatchdog();
    RunWatchdog(const RunWatchdog &) = delete;
    RunWatchdog &operator=(const RunWatchdog &) = delete;

    // What the run is doing now, for the message; a string that lives as long as the program.
    void enter(const char *phase) { phase_.store(phase); }

private:
    void watch();

    const int limit_s_;
    const pid_t child_;
    std::atomic<const char *> phase_{"starting"};
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace krelt::bench
