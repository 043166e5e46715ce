// SPDX-License-Identifier: Apache-2.0
// Heap allocations made by the calling thread: the benchmark's executable
// stands in front of the C library's malloc, calloc and realloc (every
// library of the process, Qt and the plug-in included, allocates through
// them) and counts each call of the thread that asks. Not under a
// sanitizer, which brings an allocator of its own.
#pragma once

namespace krelt::bench {

// Whether allocations are counted in this build.
bool allocations_counted();
// Allocations of the calling thread so far.
long long thread_allocations();

}  // namespace krelt::bench
