// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/latency_spread.h"

#include <cmath>

namespace krelt::cli {

namespace {
// Files latencies into bins on a log scale and answers rank questions from them without keeping
// the single values. Adding a value picks its bin and updates both that bin and the totals over
// all bins. Median and 99th percentile turn the total into ranks, which a walk up the bins
// resolves.
constexpr double smallest_ms = 0.001;
const double bin_width = std::log(1.01);
}  // namespace

int LatencySpread::bin_of(double ms)
{
    if (!(ms > smallest_ms))  // a NaN too
        return 0;
    // Bin 0 starts at smallest_ms and each further bin at 1.01 times the one before: 1 ms gives
    // floor(6.908 / 0.00995) = 694.
    const double bin = std::floor(std::log(ms / smallest_ms) / bin_width);
    // Compared as a double, since casting a huge or infinite value to int is undefined.
    return bin >= bin_count - 1 ? bin_count - 1 : int(bin);
}

void LatencySpread::add(double ms)
{
    Bin &bin = bins[size_t(bin_of(ms))];
    if (bin.count == 0 || ms < bin.lowest)
        bin.lowest = ms;
    if (bin.count == 0 || ms > bin.highest)
        bin.highest = ms;
    ++bin.count;
    if (total == 0 || ms < lowest)
        lowest = ms;
    if (total == 0 || ms > highest)
        highest = ms;
    ++total;
}

double LatencySpread::at_rank_ms(qint64 rank) const
{
    if (total == 0)
        return 0;
    rank = qBound<qint64>(1, rank, total);
    qint64 below = 0;
    for (const Bin &bin : bins) {
        if (below + bin.count >= rank) {
            if (bin.count == 1 || bin.lowest == bin.highest)
                return bin.lowest;
            // Spread evenly between the bin's lowest and highest: the first rank at the lowest,
            // the last at the highest.
            const double step = (bin.highest - bin.lowest) / double(bin.count - 1);
            return bin.lowest + step * double(rank - below - 1);
        }
        below += bin.count;
    }
    return highest;
}

double LatencySpread::median_ms() const
{
    if (total % 2)
        return at_rank_ms(total / 2 + 1);
    return (at_rank_ms(total / 2) + at_rank_ms(total / 2 + 1)) / 2;
}

double LatencySpread::p99_ms() const
{
    // 150 latencies give ceil(148.5), rank 149.
    return at_rank_ms(qint64(std::ceil(0.99 * double(total))));
}

}  // namespace krelt::cli
