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
// Single or mixed reads of both areas; or a single-area read of one area
// and a mixed read of the other, by turns (two commands).
enum class ReadKind { Single, Mixed, Both };

struct Cell
{
    LinkKind link = LinkKind::Tcp;
    ReadKind read = ReadKind::Single;
    // Delay of a struck reply, as multiples of the reply timeout; both 0: no delay.
    double delay_low = 0;
    double delay_high = 0;
    int garbage_bytes = 0;  // random bytes after a struck reply (0: none)
    bool silence = false;   // a struck request is not answered at all
    bool foreign = false;   // a struck reply carries the next station's number
    int duplicate_ms = -1;  // a struck reply is sent again this long after it (-1: never)
    // The second area is read shorter than the first: a late reply to the
    // first is longer than the second's answer.
    bool other_lengths = false;
    double rate = 0;  // share of requests struck; 0: a healthy PLC
    int retries = 0;

    // Whether a reply can come later than twice the reply timeout; the goal
    // of no wrong answer holds for every other cell.
    bool beyond_twice() const { return delay_high > 2.0; }
    // Whether an answer may carry another's data without the driver being at
    // fault: none. Duplicates are judged by runs (never two wrong in a row).
    bool duplicates() const { return duplicate_ms >= 0; }
    // A rough measure of how long the cell's requests wait, to start the slow cells first.
    double expected_wait() const { return rate * delay_high * (1 + retries); }
    QString link_name() const;
    QString read_name() const;
    // "none", "0.3-0.7T", "garbage:40", "2.5T+garbage:40", "silence", "foreign", "dup:3"
    QString fault_name() const;
    QString rate_name() const;  // "0.05", "1"
    // "tcp/single/0.3-0.7T/1.0/r1" ("tcp/single<2/..." with reads of other
    // lengths): what the cell filter matches.
    QString key() const;
    // The simulator's fault options for a reply timeout of `timeout_ms`.
    QStringList sim_fault_arguments(int timeout_ms) const;
};

// Every cell, in the order they are printed.
std::vector<Cell> shift_matrix();

}  // namespace krelt::bench
