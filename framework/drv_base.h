// SPDX-License-Identifier: Apache-2.0
// Host framework: the per-link driver settings every link object carries.
// Shared with hosts: the member order is binding, do not reorder or insert.
#pragma once

#include <QtGlobal>

class DrvBase
{
public:
    // The two leading words belong to the host framework; the driver never reads them.
    qint32 host_word_0 = 0;
    qint32 host_word_1 = 0;

    int send_delay_ms = 0;     // wait before each request is sent; 0 or less: none
    int reply_timeout_ms = 0;  // budget for collecting one reply
    int retry_count = 0;       // further attempts after a failed exchange; below 0: no exchange
};
