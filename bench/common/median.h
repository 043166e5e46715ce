// SPDX-License-Identifier: Apache-2.0
// The median of a set of timings, in the unit they were taken in.
#pragma once

#include <algorithm>
#include <vector>

namespace krelt::bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + long(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + long(mid));
    return (lower + upper) / 2;
}

}  // namespace krelt::bench
