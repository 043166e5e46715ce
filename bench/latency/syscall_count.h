// SPDX-License-Identifier: Apache-2.0
// The system calls the benchmark's own thread makes while it runs some
// exchanges, counted by strace attached to that thread alone (the responder
// thread beside it is not counted).
#pragma once

#include <QString>

#include <functional>

namespace krelt::bench {

struct SyscallCount
{
    long long calls = -1;  // negative when not counted
    QString why_not;       // then: why (strace missing, not let attach, no summary)
};

// Runs `work` with strace counting the calling thread's system calls. When
// strace is missing or cannot attach, `work` is not run. Every wait on strace
// is bounded: a tracer that does not answer leaves the calls uncounted.
SyscallCount count_syscalls(const std::function<void()> &work);

}  // namespace krelt::bench
