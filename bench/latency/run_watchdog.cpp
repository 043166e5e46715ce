// SPDX-License-Identifier: Apache-2.0
#include "bench/latency/run_watchdog.h"

#include <chrono>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace krelt::bench {

RunWatchdog::RunWatchdog(int limit_s, pid_t child) : limit_s_(limit_s), child_(child), thread_([this] { watch(); }) {}

RunWatchdog::~RunWatchdog()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so the change cannot fall between watch() testing the flag and going
        // to sleep, where the notification would be lost.
        finished_ = true;
    }
    done_.notify_all();
    thread_.join();
}

void RunWatchdog::watch()
{
    std::unique_lock<std::mutex> hold(lock_);
    if (done_.wait_for(hold, std::chrono::seconds(limit_s_), [this] { return finished_; }))
        return;
    fprintf(stderr, "the benchmark did not end within %d s; it was at: %s\n", limit_s_, phase_.load());
    fflush(stdout);
    if (child_ > 0)
        kill(child_, SIGTERM);
    // Ends the process even while another thread is blocked. It runs no destructors and flushes no
    // stdio buffers, hence the flush and the signal to the child above.
    _exit(1);
}

}  // namespace krelt::bench
