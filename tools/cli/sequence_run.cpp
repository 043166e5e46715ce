// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/sequence_run.h"

namespace krelt::cli {

// Counts index up from 0 and sends one step per count; with no steps, finish() follows begin() at
// once.
void SequenceRun::start()
{
    index = 0;
    begin();
    if (step_count() == 0)
        finish();
    else
        send_step(index);
}

void SequenceRun::next_or_finish()
{
    if (++index < step_count()) {
        QMetaObject::invokeMethod(
            this, [this] { send_step(index); }, Qt::QueuedConnection);
        return;
    }
    finish();
}

}  // namespace krelt::cli
