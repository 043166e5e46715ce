// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/reply_collector.h"

#include <QDeadlineTimer>

namespace krelt::test {

QByteArray read_bytes(QIODevice &device, int count, int timeout_ms)
{
    QByteArray out;
    QDeadlineTimer deadline(timeout_ms);
    while (count == 0 || out.size() < count) {
        out += device.readAll();
        if ((count && out.size() >= count) || deadline.hasExpired())
            break;
        device.waitForReadyRead(int(qMin<qint64>(50, qMax<qint64>(1, deadline.remainingTime()))));
    }
    out += device.readAll();
    return out;
}

}  // namespace krelt::test
