// SPDX-License-Identifier: Apache-2.0
// The cells of the shift matrix: which link, which read, how the simulated PLC
// misbehaves (a delay band as multiples of the reply timeout, or noise after
// its replies), at which share of requests, and with how many retries.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace krelt::bench {

enum class LinkKind { Tcp, Serial };
enum class ReadKind { Single, Mixed };

struct Cell
{
    LinkKind link = LinkKind::Tcp;
    ReadKind read = ReadKind::Single;
    // Delay of a struck reply, as multiples of the reply timeout; both 0: no delay.
    double delay_low = 0;
    double delay_high = 0;
    int garbage_bytes = 0;  // random bytes after a struck reply (0: none)
    double rate = 0;        // share of requests struck; 0: a healthy PLC
    int retries = 0;

    // Whether a reply can come later than twice the reply timeout; the goal
    // of no wrong answer holds for every other cell.
    bool beyond_twice() const { return delay_high > 2.0; }
    // A rough measure of how long the cell's requests wait, to start the slow cells first.
    double expected_wait() const { return rate * delay_high * (1 + retries); }
    QString link_name() const;
    QString read_name() const;
    QString fault_name() const;  // "none", "0.3-0.7T", "garbage:40"
    // "tcp/single/0.3-0.7T/1.0/r1": what the cell filter matches.
    QString key() const;
    // The simulator's fault options for a reply timeout of `timeout_ms`.
    QStringList sim_fault_arguments(int timeout_ms) const;
};

// Every cell, in the order they are printed.
std::vector<Cell> shift_matrix();

}  // namespace krelt::bench
