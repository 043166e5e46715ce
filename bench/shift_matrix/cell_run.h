// SPDX-License-Identifier: Apache-2.0
// One cell of the shift matrix run end to end: krelt-sim started with the
// cell's faults (on loopback TCP, or on a socat pty pair at 115200 baud), one
// driver made on its link through the plug-in's factory, and alternating reads
// of the two areas sent through it as a host sends them, each answer sorted by
// what it carries.
#pragma once

#include "bench/shift_matrix/cell_plan.h"
#include "framework/drvlib_entry.h"

#include <QString>

#include <map>
#include <vector>

namespace krelt::bench {

struct CellSettings
{
    CreateDrvlibFunction create = nullptr;
    QString load_file;  // two_areas_load_file() on disk
    int requests = 300;
    int timeout_ms = 100;
    quint64 seed = 1;  // the simulator's: the cell's faults repeat with it
};

struct CellCounts
{
    int ok = 0;                         // status 0 and this request's values
    int wrong = 0;                      // status 0 and other values
    int wrong_neither = 0;              // ... of them values of neither area
    int timeouts = 0;                   // no complete reply within the budget
    int other = 0;                      // any other failure status, or no answer at all
    int unanswered = 0;                 // requests with no answer or more than one (counted in other)
    std::map<int, int> other_statuses;  // each failure status in other, with its count
    int longest_wrong_run = 0;
    double seconds = 0;
    // Each request's time from the host's emit to its answer, in ms, and
    // whether it failed: for the time a request takes after a failure.
    std::vector<double> request_ms;
    std::vector<bool> failed;
    QString error;  // set when the cell could not be run
};

// Runs `cell` in the calling thread, which owns the link and the driver throughout.
CellCounts run_cell(const Cell &cell, const CellSettings &settings);

}  // namespace krelt::bench
