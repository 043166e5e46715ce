// SPDX-License-Identifier: Apache-2.0
// A run of steps one after another on the session, each begun once the one before it is done:
// the commands of the command line, the stations of a scan.
#pragma once

#include "tools/cli/run.h"

namespace krelt::cli {

class SequenceRun : public SessionRun
{
    Q_OBJECT
public:
    using SessionRun::SessionRun;

    void start() final;

protected:
    virtual void begin() {}  // before the first step
    virtual int step_count() const = 0;
    virtual void send_step(int index) = 0;  // its answer ends in next_or_finish(), or in a finish of its own
    virtual void finish() = 0;              // after the last step

    // The step in hand is done: the next one, from the event loop (not from inside the answer
    // handler of this one), or finish() after the last.
    void next_or_finish();

private:
    int index = 0;
};

}  // namespace krelt::cli
