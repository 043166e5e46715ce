// SPDX-License-Identifier: Apache-2.0
// The spread of a poll's latencies in fixed memory, however long the poll runs: a histogram of
// bins a hundredth wide on a log scale (1 us up to a day), each bin with the lowest and the
// highest latency it took. Count, minimum and maximum are exact; a quantile is exact when its bin
// took one latency only (or the same one again), and within 1 % of the true value otherwise.
#pragma once

#include <QtGlobal>

#include <array>

namespace krelt::cli {

class LatencySpread
{
public:
    void add(double ms);

    qint64 count() const { return total; }
    double minimum_ms() const { return total ? lowest : 0; }
    double maximum_ms() const { return total ? highest : 0; }
    // The latency of the given rank (from 1) in ascending order, as near as the bins tell it.
    double at_rank_ms(qint64 rank) const;
    // The median (the mean of the two middle ones for an even count) and the 99th percentile
    // (the nearest rank); 0 with no latency.
    double median_ms() const;
    double p99_ms() const;

    static constexpr int bin_count = 2800;  // 1.01^2800 spans more than 10^12: 1 us to 10^9 ms

private:
    struct Bin
    {
        qint64 count = 0;
        double lowest = 0;
        double highest = 0;
    };
    static int bin_of(double ms);

    std::array<Bin, bin_count> bins{};
    qint64 total = 0;
    double lowest = 0;
    double highest = 0;
};

}  // namespace krelt::cli
