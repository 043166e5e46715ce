// SPDX-License-Identifier: Apache-2.0
// The system calls the benchmark's own thread makes while it runs some
// exchanges, counted by strace attached to that thread alone (the responder
// thread beside it is not counted).
#pragma once

#include <functional>

namespace krelt::bench {

// Runs `work` with strace counting the calling thread's system calls, and
// returns their number; -1 when strace is missing or cannot attach (then
// `work` is not run).
long long count_syscalls(const std::function<void()> &work);

}  // namespace krelt::bench
